// Writes and reads the same documents with VornJSONWriter/VornJSONReader, RapidJSON's Writer and
// Reader, and QJsonDocument, and prints MB/s (10^6 bytes per second) for each and the time ratios;
// then ours and RapidJSON on one document written and read 40 times in a row.
#include "json/VornJSONReader.h"
#include "json/VornJSONWriter.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <rapidjson/reader.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

using namespace vorn;

namespace {

// Strings are held twice, as QString and as UTF-8, so that the writers that take QString and
// RapidJSON's writer, which takes bytes, each get their own form and no conversion falls inside a
// timed run.
struct Item {
    std::int64_t id;
    QString name;
    std::string nameU8;
    double price;
    bool active;
    QString tags[2];
    std::string tagsU8[2];
    std::int64_t x;
    double y;
    QString label;
    std::string labelU8;
};

// Fills the items from the index alone, so the same arguments give the same document each time.
// For i = 1 with ASCII words: id 1000001, name "bravo item 1", price 0.35, active true, tags
// "charlie" and "delta" plus a quoted word, x -1, y 1/7, and a label starting "echo / foxtrot".
std::vector<Item> makeItems(int count, bool nonAscii)
{
    static const char16_t* const kWords[] = {u"alpha", u"bravo", u"charlie", u"delta", u"echo", u"foxtrot"};
    static const char16_t* const kWide[] = {u"Grüße", u"Äpfel", u"naïve café", u"Ελληνικά", u"日本語テキスト", u"€ 12,50"};
    std::vector<Item> items(static_cast<size_t>(count));
    for (int i = 0; i < count; ++i) {
        Item& it = items[size_t(i)];
        // The index wraps at 6, the length of both word tables; a table of another length would
        // need this divisor changed too.
        const auto word = [&](int k) {
            return QString::fromUtf16(nonAscii ? kWide[k % 6] : kWords[k % 6]);
        };
        it.id = 1000000 + i;
        it.name = word(i) + QStringLiteral(" item ") + QString::number(i);
        it.price = i * 0.25 + 0.1;
        // False for 0, 3, 6 and so on, so both boolean literals occur in the text, true twice as
        // often as false.
        it.active = i % 3 != 0;
        it.tags[0] = word(i + 1);
        // The quotation marks inside the value make the writers escape, and the readers unescape,
        // one string in each object; the line feed in the label does the same.
        it.tags[1] = word(i + 2) + QStringLiteral(" \"quoted\"");
        it.x = -i;
        // Unless i is a multiple of 7 the quotient has no short decimal form, so the writers must
        // produce long fractions; price, in steps of 0.25, stays short by comparison.
        it.y = i / 7.0;
        it.label = word(i + 3) + QStringLiteral(" / ") + word(i + 4) + QStringLiteral(" line\n");
        // The UTF-8 copies must be made after the QString fields are complete, since they are
        // snapshots and do not follow later changes.
        it.nameU8 = it.name.toStdString();
        it.tagsU8[0] = it.tags[0].toStdString();
        it.tagsU8[1] = it.tags[1].toStdString();
        it.labelU8 = it.label.toStdString();
    }
    return items;
}

// --- writing --------------------------------------------------------------------------------

const QString kId = QStringLiteral("id"), kName = QStringLiteral("name"), kPrice = QStringLiteral("price"),
              kActive = QStringLiteral("active"), kTags = QStringLiteral("tags"), kChild = QStringLiteral("child"),
              kX = QStringLiteral("x"), kY = QStringLiteral("y"), kLabel = QStringLiteral("label");

// Streams the items straight into a byte array without building a tree. Its result is also the
// input text for all three readers, so a change to the fields here changes what the read figures
// measure.
QByteArray writeOurs(const std::vector<Item>& items)
{
    QByteArray out;
    {
        // The inner block ends the writer's life before out is returned, so whatever the writer
        // still does on destruction is done while out is in place.
        VornJSONWriter w(&out);
        w.WriteBeginArray();
        for (const Item& it : items) {
            w.WriteBeginObject();
            w.WriteName(kId).WriteInteger(it.id);
            w.WriteName(kName).WriteString(it.name);
            w.WriteName(kPrice).WriteDouble(it.price);
            w.WriteName(kActive).WriteBoolean(it.active);
            // The write calls can be chained, so a name and its value, or here a whole array, form
            // one statement; each begin call needs its matching end call.
            w.WriteName(kTags).WriteBeginArray().WriteString(it.tags[0]).WriteString(it.tags[1]).WriteEndArray();
            w.WriteName(kChild).WriteBeginObject();
            w.WriteName(kX).WriteInteger(it.x);
            w.WriteName(kY).WriteDouble(it.y);
            w.WriteName(kLabel).WriteString(it.label);
            w.WriteEndObject();
            w.WriteEndObject();
        }
        w.WriteEndArray();
    }
    return out;
}

// Emits the same fields in the same order as writeOurs, from the UTF-8 copies. The two must be
// kept in step, or the time ratio would compare different documents.
std::string writeRapid(const std::vector<Item>& items)
{
    rapidjson::StringBuffer sb;
    rapidjson::Writer<rapidjson::StringBuffer> w(sb);
    w.StartArray();
    for (const Item& it : items) {
        w.StartObject();
        // The second argument is the key's length in bytes and must match the literal, 2 for "id"
        // and 5 for "price"; passing it saves the library from measuring the string.
        w.Key("id", 2);
        w.Int64(it.id);
        w.Key("name", 4);
        w.String(it.nameU8.data(), rapidjson::SizeType(it.nameU8.size()));
        w.Key("price", 5);
        w.Double(it.price);
        w.Key("active", 6);
        w.Bool(it.active);
        w.Key("tags", 4);
        w.StartArray();
        w.String(it.tagsU8[0].data(), rapidjson::SizeType(it.tagsU8[0].size()));
        w.String(it.tagsU8[1].data(), rapidjson::SizeType(it.tagsU8[1].size()));
        w.EndArray();
        w.Key("child", 5);
        w.StartObject();
        w.Key("x", 1);
        w.Int64(it.x);
        w.Key("y", 1);
        w.Double(it.y);
        w.Key("label", 5);
        w.String(it.labelU8.data(), rapidjson::SizeType(it.labelU8.size()));
        w.EndObject();
        w.EndObject();
    }
    w.EndArray();
    // Copies the finished text out of the buffer, so this copy counts in RapidJSON's write time.
    // The explicit size avoids a search for the terminating zero.
    return std::string(sb.GetString(), sb.GetSize());
}

// QJsonDocument has no streaming writer, so the whole tree is built first and then serialised, and
// the measured time covers both. QJsonObject keeps its keys sorted, so the members come out as
// active, child, id, name, price, tags instead of in the order of insertion.
QByteArray writeQt(const std::vector<Item>& items)
{
    QJsonArray array;
    for (const Item& it : items) {
        QJsonObject child;
        child.insert(kX, qint64(it.x));
        child.insert(kY, it.y);
        child.insert(kLabel, it.label);
        QJsonObject o;
        o.insert(kId, qint64(it.id));
        o.insert(kName, it.name);
        o.insert(kPrice, it.price);
        o.insert(kActive, it.active);
        o.insert(kTags, QJsonArray{it.tags[0], it.tags[1]});
        o.insert(kChild, child);
        array.append(o);
    }
    // The compact form leaves out indentation and line breaks, which would otherwise inflate the
    // size that the throughput is computed from.
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// --- reading: every reader takes every value ------------------------------------------------

struct Sink {
    // Totals that a reader can only produce by converting every value. The unit of chars depends
    // on the reader: UTF-16 code units for ours and Qt, UTF-8 bytes for RapidJSON, so "Grüße"
    // counts 5 in the first two and 7 in the last.
    double numbers = 0;
    qsizetype chars = 0;
    int bools = 0;
};

// Names by reference and texts into one reused string, as RapidJSON's handler takes them.
Sink readOurs(const QByteArray& text)
{
    Sink s;
    QString str;
    VornJSONReader r(text);
    // Peek names the kind of the next token and the matching case consumes it, which moves the
    // loop on; nesting needs no stack here. The only way out is the end of the text.
    for (;;) {
        switch (r.Peek()) {
        case jstoBeginObject: r.ReadBeginObject(); break;
        case jstoEndObject: r.ReadEndObject(); break;
        case jstoBeginArray: r.ReadBeginArray(); break;
        case jstoEndArray: r.ReadEndArray(); break;
        case jstoName: s.chars += r.ReadNameRef().size(); break;
        // str lives outside the loop so that its storage can serve again for the next text; a
        // string declared here would start empty for each value.
        case jstoText: r.ReadString(str); s.chars += str.size(); break;
        // Integers and fractions both go through ReadDouble, so id and x are added to the same sum
        // as price and y.
        case jstoNumber: s.numbers += r.ReadDouble(); break;
        case jstoBoolean: s.bools += r.ReadBoolean(); break;
        case jstoNull: r.ReadNull(); break;
        case jstoEOF: return s;
        }
    }
}

// The parser pushes events into these methods while readOurs pulls tokens. Each returns true
// because false would tell the parser to stop. The sums match those in readOurs, field for field,
// apart from the unit of chars.
struct RapidHandler : rapidjson::BaseReaderHandler<rapidjson::UTF8<>, RapidHandler> {
    Sink s;
    std::string str;
    bool Null() { return true; }
    bool Bool(bool b) { s.bools += b; return true; }
    // The parser picks the callback by the value: a non-negative integer such as id 1000001
    // arrives in Uint, a negative one such as x = -1 in Int, larger ones in the 64-bit forms, and
    // fractions in Double. All of them must add to numbers, or the sum would miss some fields.
    bool Int(int i) { s.numbers += i; return true; }
    bool Uint(unsigned u) { s.numbers += u; return true; }
    bool Int64(std::int64_t i) { s.numbers += double(i); return true; }
    bool Uint64(std::uint64_t u) { s.numbers += double(u); return true; }
    bool Double(double d) { s.numbers += d; return true; }
    // The text is copied into a reused string so that this reader also delivers a string of its
    // own instead of only looking at the parser's buffer.
    bool String(const char* p, rapidjson::SizeType n, bool) { str.assign(p, n); s.chars += qsizetype(str.size()); return true; }
    bool Key(const char* p, rapidjson::SizeType n, bool) { str.assign(p, n); s.chars += qsizetype(str.size()); return true; }
    bool StartObject() { return true; }
    bool EndObject(rapidjson::SizeType) { return true; }
    bool StartArray() { return true; }
    bool EndArray(rapidjson::SizeType) { return true; }
};

Sink readRapid(const QByteArray& text)
{
    RapidHandler h;
    rapidjson::Reader reader;
    // StringStream takes no length and reads up to a zero byte, so the text must be
    // zero-terminated, as the data of a QByteArray that owns its bytes is.
    rapidjson::StringStream ss(text.constData());
    // An error is only reported; the totals gathered up to that point are still returned.
    if (reader.Parse(ss, h).IsError())
        std::fprintf(stderr, "RapidJSON parse error\n");
    return h.s;
}

// Adds up a finished tree depth first, calling itself for each array element and each member
// value. The recursion goes as deep as the document is nested, which is three levels of containers
// here.
void walkQt(const QJsonValue& v, Sink& s)
{
    switch (v.type()) {
    case QJsonValue::Array:
        for (const QJsonValue& e : v.toArray())
            walkQt(e, s);
        break;
    case QJsonValue::Object: {
        const QJsonObject o = v.toObject();
        for (auto it = o.begin(); it != o.end(); ++it) {
            // Keys count towards chars as they do in the other two readers; without this the
            // comparison with readOurs in benchDocument would fail.
            s.chars += it.key().size();
            walkQt(it.value(), s);
        }
        break;
    }
    case QJsonValue::String: s.chars += v.toString().size(); break;
    case QJsonValue::Double: s.numbers += v.toDouble(); break;
    case QJsonValue::Bool: s.bools += v.toBool(); break;
    // Null and undefined add nothing to any total.
    default: break;
    }
}

// Parses the entire text into a tree before the walk, so the time covers both. If the text does
// not parse or its root is not an array, array() is empty and all totals stay zero.
Sink readQt(const QByteArray& text)
{
    Sink s;
    const QJsonDocument doc = QJsonDocument::fromJson(text);
    walkQt(doc.array(), s);
    return s;
}

// Best time of each task over repeated rounds; the tasks take turns, so a busy machine slows
// all of them alike. At least 5 rounds and about 1.5 seconds in all.
std::vector<double> bestSeconds(const std::vector<std::function<void()>>& tasks)
{
    using clock = std::chrono::steady_clock;
    // The start value of 1e9 seconds is longer than any run, so the first timed round replaces it.
    std::vector<double> best(tasks.size(), 1e9);
    for (const auto& task : tasks)
        task(); // warm-up
    const auto start = clock::now();
    // The elapsed time is checked only between rounds, so each task has run equally often. With
    // rounds of 0.4 s the fifth ends at 2.0 s and the loop stops; with rounds of 0.1 s it goes on
    // until 1.5 s have passed.
    for (int round = 0; round < 5 || std::chrono::duration<double>(clock::now() - start).count() < 1.5; ++round) {
        for (size_t i = 0; i < tasks.size(); ++i) {
            const auto t0 = clock::now();
            tasks[i]();
            best[i] = std::min(best[i], std::chrono::duration<double>(clock::now() - t0).count());
        }
    }
    return best;
}

// Each timed task stores a result here. A write to a volatile object may not be dropped by the
// compiler, so the work leading to the stored value has a use.
volatile double gSink;

// Produces the three texts once for their sizes and for the readers' input, then times writing and
// reading as separate groups, and finally checks that the readers agree.
void benchDocument(const char* title, int count, bool nonAscii)
{
    const std::vector<Item> items = makeItems(count, nonAscii);
    const QByteArray ours = writeOurs(items);
    const std::string rapid = writeRapid(items);
    const QByteArray qt = writeQt(items);

    // The position in this list is the index in the result: 0 is ours, 1 is RapidJSON, 2 is
    // QJsonDocument. The same order holds for the readers and for the unpacking below.
    const std::vector<double> w = bestSeconds({
        [&] { gSink = double(writeOurs(items).size()); },
        [&] { gSink = double(writeRapid(items).size()); },
        [&] { gSink = double(writeQt(items).size()); },
    });
    // All readers read the same text: the one our writer produced.
    const std::vector<double> r = bestSeconds({
        [&] { gSink = readOurs(ours).numbers; },
        [&] { gSink = readRapid(ours).numbers; },
        [&] { gSink = readQt(ours).numbers; },
    });
    const double wOurs = w[0], wRapid = w[1], wQt = w[2];
    const double rOurs = r[0], rRapid = r[1], rQt = r[2];

    // For example, 10,000,000 bytes in 0.02 s give 500 MB/s.
    const auto mbs = [](qsizetype bytes, double s) { return double(bytes) / s / 1e6; };
    std::printf("%s: %d objects; text: ours %.2f MB, RapidJSON %.2f MB, QJsonDocument %.2f MB\n", title, count,
                ours.size() / 1e6, rapid.size() / 1e6, qt.size() / 1e6);
    std::printf("  write  ours %8.1f MB/s  RapidJSON %8.1f MB/s  QJsonDocument %8.1f MB/s  "
                "time ours/RapidJSON %.2f  ours/QJsonDocument %.2f\n",
                mbs(ours.size(), wOurs), mbs(qsizetype(rapid.size()), wRapid), mbs(qt.size(), wQt), wOurs / wRapid,
                wOurs / wQt);
    // All three read figures divide the size of our text, since that is what each reader was
    // given; the write figures use each library's own output size.
    std::printf("  read   ours %8.1f MB/s  RapidJSON %8.1f MB/s  QJsonDocument %8.1f MB/s  "
                "time ours/RapidJSON %.2f  ours/QJsonDocument %.2f\n",
                mbs(ours.size(), rOurs), mbs(ours.size(), rRapid), mbs(ours.size(), rQt), rOurs / rRapid,
                rOurs / rQt);
    // The character totals are compared only between ours and Qt, which count the same unit;
    // RapidJSON's byte count is larger for non-ASCII text. The boolean totals must match in all
    // three.
    const Sink a = readOurs(ours), b = readRapid(ours), c = readQt(ours);
    if (a.chars != c.chars || a.bools != b.bools || a.bools != c.bools)
        std::printf("  (readers disagree: chars %lld/%lld/%lld)\n", (long long)a.chars, (long long)b.chars,
                    (long long)c.chars);
}

// The same document written 40 times in a row, then read 40 times in a row, by each library; each
// figure is a whole run's throughput, so every document pays for its own buffers. The runs of the
// two libraries take turns, three rounds, and each keeps its best round: a busy machine slows both
// alike.
void benchBackToBack(const char* title, int count, int times)
{
    using clock = std::chrono::steady_clock;
    const std::vector<Item> items = makeItems(count, false);
    const QByteArray ours = writeOurs(items);
    const std::string rapid = writeRapid(items);
    // Times the whole loop with one pair of clock readings, so allocating and freeing each
    // document's buffers is part of the figure.
    const auto run = [times](const std::function<void()>& task) {
        const auto t0 = clock::now();
        for (int i = 0; i < times; ++i)
            task();
        return std::chrono::duration<double>(clock::now() - t0).count();
    };
    double wOurs = 1e9, wRapid = 1e9, rOurs = 1e9, rRapid = 1e9;
    for (int round = 0; round < 3; ++round) {
        wOurs = std::min(wOurs, run([&] { gSink = double(writeOurs(items).size()); }));
        wRapid = std::min(wRapid, run([&] { gSink = double(writeRapid(items).size()); }));
    }
    for (int round = 0; round < 3; ++round) {
        rOurs = std::min(rOurs, run([&] { gSink = readOurs(ours).numbers; }));
        rRapid = std::min(rRapid, run([&] { gSink = readRapid(ours).numbers; }));
    }

    // A run handles the document several times, so the bytes are multiplied: 10 MB written 40
    // times in 0.8 s gives 500 MB/s.
    const auto mbs = [times](qsizetype bytes, double s) { return double(bytes) * times / s / 1e6; };
    std::printf("%s: %d objects written %d times in a row, then read %d times in a row\n", title, count, times, times);
    std::printf("  write  ours %8.1f MB/s  RapidJSON %8.1f MB/s  time ours/RapidJSON %.2f\n", mbs(ours.size(), wOurs),
                mbs(qsizetype(rapid.size()), wRapid), wOurs / wRapid);
    std::printf("  read   ours %8.1f MB/s  RapidJSON %8.1f MB/s  time ours/RapidJSON %.2f\n", mbs(ours.size(), rOurs),
                mbs(ours.size(), rRapid), rOurs / rRapid);
}

// Objects needed for about the given size of our text.
int countFor(double megabytes, bool nonAscii)
{
    // Measures 1000 objects and scales by their mean size. If the sample came to 200,000 bytes, an
    // object would take 200 and 1 MB would need 5000 objects. The result is approximate, because
    // higher indexes have more digits.
    const QByteArray sample = writeOurs(makeItems(1000, nonAscii));
    return int(megabytes * 1e6 / (double(sample.size()) / 1000.0));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // "bench_json write|read|rapid-write|rapid-read[-wide] [MB [runs]]": one library over and over, for a
    // profiler; "-wide" takes the non-ASCII strings.
    if (argc > 1) {
        const std::string mode = argv[1];
        const double mb = argc > 2 ? std::atof(argv[2]) : 10.0;
        // By default the runs handle about 400 MB in all: 40 runs at 10 MB, 400 runs at 1 MB.
        const int runs = argc > 3 ? std::atoi(argv[3]) : int(400 / mb);
        // The size test comes first because size() - 5 is unsigned and would wrap round for a
        // shorter mode such as "read".
        const bool wide = mode.size() > 5 && mode.compare(mode.size() - 5, 5, "-wide") == 0;
        const std::vector<Item> items = makeItems(countFor(mb, wide), wide);
        // Prepared before the loop in every mode, so the read modes spend the loop on reading
        // alone.
        const QByteArray text = writeOurs(items);
        for (int i = 0; i < runs; ++i) {
            // rfind with position 0 tests for a prefix, so "write-wide" matches here while
            // "rapid-write" does not. A mode that matches none of the three tests runs the
            // RapidJSON reader.
            if (mode.rfind("write", 0) == 0)
                gSink = double(writeOurs(items).size());
            else if (mode.rfind("read", 0) == 0)
                gSink = readOurs(text).numbers;
            else if (mode.rfind("rapid-write", 0) == 0)
                gSink = double(writeRapid(items).size());
            else
                gSink = readRapid(text).numbers;
        }
        return 0;
    }
    std::printf("bench_json: best of repeated runs, then back to back; ratios < 1 mean ours is faster\n");
    benchDocument("1 MB array of small objects", countFor(1, false), false);
    benchDocument("10 MB array of small objects", countFor(10, false), false);
    // countFor gets the same flag as the document, because the non-ASCII words take more bytes and
    // fewer objects fill 1 MB.
    benchDocument("1 MB of non-ASCII strings", countFor(1, true), true);
    benchBackToBack("10 MB array of small objects, back to back", countFor(10, false), 40);
    return 0;
}
