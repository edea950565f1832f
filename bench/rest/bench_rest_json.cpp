// The REST layer's own JSON text (answers: JsonTextWriter; bodies: readJsonMembers) beside the JSON
// layer's writer, reader and document model on the same work: a file list answer of 1,000 records,
// and a body of three parameters among 1,000 other members.
#include "json/JSONDocument.h"
#include "json/VornJSONReader.h"
#include "json/VornJSONWriter.h"
#include "server/rest/JsonBodyReader.h"
#include "server/rest/RestJson.h"

#include <benchmark/benchmark.h>

namespace {

// Sets both the records in an answer and the unwanted members in a body.
constexpr int kRecords = 1000;

// The two letters outside ASCII make the writers encode more than one byte per character. Both
// answer benchmarks call this inside the timed loop, so its cost weighs on them alike.
QString nameOf(int i)
{
    return QStringLiteral("report-%1 f\u00fcr M\u00e4rz.txt").arg(i);
}

// Builds the whole answer anew in each iteration. Its members and values must stay the same as in
// BM_AnswerVornJSONWriter, or the two times no longer compare the same work.
void BM_AnswerRestWriter(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        vorn::rest::JsonTextWriter w;
        w.beginObject();
        w.name(u"Files");
        w.beginArray();
        for (int i = 0; i < kRecords; ++i) {
            w.beginObject();
            // The comma operator runs the left call first, so the name is written before its
            // value.
            w.name(u"$id"), w.value(qint64(i + 1));
            w.name(u"Name"), w.value(nameOf(i));
            w.name(u"Folder"), w.value(QStringView(u"/srv/data/reports"));
            w.name(u"Size"), w.value(qint64(i) * 4096);
            w.name(u"Attr"), w.value(qint64(32));
            w.name(u"WriteTime"), w.value(QStringView(u"2026-12-17T13:45:12.345"));
            // Sevenths mostly have no short decimal form, so the number formatting has many digits
            // to produce.
            w.name(u"Ratio"), w.value(i / 7.0);
            w.name(u"IsDir"), w.value(false);
            w.endObject();
        }
        w.endArray();
        w.endObject();
        const QByteArray out = w.take();
        bytes = out.size();
        benchmark::DoNotOptimize(out.data());
    }
    // Every iteration gives the same text, so the last size times the iterations is the total.
    // Each writer is credited with its own text length; where the lengths differ, compare time per
    // iteration instead.
    state.SetBytesProcessed(state.iterations() * bytes);
}

void BM_AnswerVornJSONWriter(benchmark::State& state)
{
    qint64 bytes = 0;
    for (auto _ : state) {
        QByteArray out;
        vorn::VornJSONWriter w(&out);
        w.SetIndentLength(4);
        w.WriteBeginObject();
        w.WriteName(QStringLiteral("Files"));
        w.WriteBeginArray();
        for (int i = 0; i < kRecords; ++i) {
            w.WriteBeginObject();
            w.WriteName(QStringLiteral("$id")).WriteInteger(i + 1);
            w.WriteName(QStringLiteral("Name")).WriteString(nameOf(i));
            w.WriteName(QStringLiteral("Folder")).WriteString(u"/srv/data/reports");
            w.WriteName(QStringLiteral("Size")).WriteInteger(qint64(i) * 4096);
            w.WriteName(QStringLiteral("Attr")).WriteInteger(32);
            w.WriteName(QStringLiteral("WriteTime")).WriteString(u"2026-12-17T13:45:12.345");
            w.WriteName(QStringLiteral("Ratio")).WriteDouble(i / 7.0);
            w.WriteName(QStringLiteral("IsDir")).WriteBoolean(false);
            w.WriteEndObject();
        }
        w.WriteEndArray();
        w.WriteEndObject();
        w.Close();
        const QByteArray text = w.Text();
        bytes = text.size();
        benchmark::DoNotOptimize(text.data());
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}

QByteArray body()
{
    QByteArray b = "{";
    for (int i = 0; i < kRecords; ++i)
        b += "\"other" + QByteArray::number(i) + "\":{\"x\":[1,2.5,\"t\\u00e9xt\"],\"y\":null},";
    b += "\"apath\":\"/srv/data/r\\u00e9ports\",\"amask\":\"*.txt\",\"recurse\":true}";
    return b;
}

// Must be lower case, because BM_BodyVornJSONReader lowers each name before looking it up here.
const QStringList kWanted{QStringLiteral("apath"), QStringLiteral("amask"), QStringLiteral("recurse")};

void BM_BodyRestMembers(benchmark::State& state)
{
    const QByteArray b = body();
    for (auto _ : state) {
        QHash<QString, QJsonValue> out;
        // The hash is new in each iteration, so a size of 3 proves that this pass found every
        // wanted member.
        if (!vorn::rest::readJsonMembers(b, kWanted, out) || out.size() != 3)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * b.size());
}

// Pulls one member at a time and keeps the wanted ones as text, booleans included.
void BM_BodyVornJSONReader(benchmark::State& state)
{
    const QByteArray b = body();
    for (auto _ : state) {
        vorn::VornJSONReader r(b);
        QHash<QString, QString> out;
        r.ReadBeginObject();
        while (r.HasNext()) {
            const QString name = r.ReadName().toLower();
            // The kind is peeked before reading. A wanted name with a value of another kind falls
            // through to SkipValue, which shows up below as fewer than 3 entries.
            if (kWanted.contains(name) && r.Peek() == vorn::jstoText)
                out.insert(name, r.ReadString());
            else if (kWanted.contains(name) && r.Peek() == vorn::jstoBoolean)
                out.insert(name, r.ReadBoolean() ? QStringLiteral("true") : QStringLiteral("false"));
            else
                r.SkipValue();
        }
        r.ReadEndObject();
        if (out.size() != 3)
            state.SkipWithError("not read");
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(state.iterations() * b.size());
}

// Times parsing the whole body into a tree, and releasing it at the end of the iteration, without
// looking up the wanted members.
void BM_BodyDocumentModel(benchmark::State& state)
{
    const QByteArray b = body();
    for (auto _ : state) {
        auto v = vorn::TJSONValue::ParseJSONValue(b);
        if (!v)
            state.SkipWithError("not parsed");
        benchmark::DoNotOptimize(v.get());
    }
    state.SetBytesProcessed(state.iterations() * b.size());
}

} // namespace

BENCHMARK(BM_AnswerRestWriter);
BENCHMARK(BM_AnswerVornJSONWriter);
BENCHMARK(BM_BodyRestMembers);
BENCHMARK(BM_BodyVornJSONReader);
BENCHMARK(BM_BodyDocumentModel);
BENCHMARK_MAIN();
