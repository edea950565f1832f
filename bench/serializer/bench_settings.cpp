// Writes and reads a settings object with 10,000 list entries through TJSerial, and the same object
// through QJsonDocument with hand-written code, and prints objects per second both ways and the
// ratios.

#include "BenchSettingsModel.h"

#include "core/ClassRegistry.h"
#include "core/DayNumber.h"
#include "core/TextCodec.h"
#include "serializer/TJSerial.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <chrono>
#include <cstdio>
#include <functional>

using namespace sbench;

namespace {

constexpr int kEntries = 10000;
constexpr int kRuns = 7;

// Expects an empty list, since it only adds; the read checks in main count on exactly kEntries
// entries.
void fill(TSettings& s)
{
    s.server = QStringLiteral("logs.example");
    s.port = 7337;
    for (int i = 0; i < kEntries; ++i) {
        auto* e = new TSettingsEntry;
        e->name = QStringLiteral("TClassNumber%1").arg(i);
        // Off for every third entry, the same ones that get lvLow below: 0, 3, 6 and so on.
        e->enable = i % 3 != 0;
        e->port = 1000 + i;
        e->weight = 0.5 + i * 0.25;
        // One minute apart, so entry 1440 lands on 45001.0, a full day after entry 0.
        e->changed = TDateTime(45000.0 + i / 1440.0);
        e->level = TSettingsEntry::TLevel(i % 3);
        s.entries()->add(e);
    }
}

// ---- the QJsonDocument baseline, by hand

QString isoDate(double days)
{
    // A day number that cannot be converted counts as 0 ms, giving day zero itself. Working in UTC
    // keeps daylight saving shifts out of the sum.
    const QDateTime dt = QDateTime(vorn::dateOfDay(0), QTime(0, 0), Qt::UTC).addMSecs(vorn::msSinceDayZero(days).value_or(0));
    // The Z is copied as a literal letter, which is right only because the time is in UTC; it
    // makes fromIso read the text back as UTC.
    return dt.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

// Reverses isoDate by counting milliseconds from the same day zero in UTC. For text that is no
// date, msecsTo returns 0.
double fromIso(const QString& text)
{
    const QDateTime dt = QDateTime::fromString(text, Qt::ISODateWithMs);
    return vorn::dayNumberFromMs(QDateTime(vorn::dateOfDay(0), QTime(0, 0), Qt::UTC).msecsTo(dt));
}

// Indexed by the enum value, so the order must follow TLevel: lvMid is 1 and picks the second
// name.
const char* const kLevels[] = {"lvLow", "lvMid", "lvHigh"};

QByteArray writeByHand(const TSettings& s)
{
    QJsonObject root;
    root.insert(QStringLiteral("server"), s.server);
    root.insert(QStringLiteral("port"), s.port);
    QJsonArray entries;
    for (QObject* o : s.entries()->items()) {
        // Unchecked cast: the list may hold nothing but TSettingsEntry objects, which is what fill
        // and readByHand add.
        const auto* e = static_cast<const TSettingsEntry*>(o);
        QJsonObject j;
        j.insert(QStringLiteral("name"), e->name);
        j.insert(QStringLiteral("enable"), e->enable);
        j.insert(QStringLiteral("port"), e->port);
        j.insert(QStringLiteral("weight"), e->weight);
        j.insert(QStringLiteral("changed"), isoDate(e->changed.value));
        j.insert(QStringLiteral("level"), QLatin1String(kLevels[e->level]));
        entries.append(j);
    }
    // Inserted only after the loop, because the object stores its own copy of the array and later
    // appends would not reach it.
    root.insert(QStringLiteral("entries"), entries);
    return QJsonDocument(root).toJson(QJsonDocument::Compact);
}

// Missing keys fall back to Qt's defaults, such as 0 or empty text. Bytes that do not parse give
// an empty root and so an empty list, which the count check in main turns into an abort.
void readByHand(TSettings& s, const QByteArray& bytes)
{
    const QJsonObject root = QJsonDocument::fromJson(bytes).object();
    s.server = root.value(QStringLiteral("server")).toString();
    s.port = root.value(QStringLiteral("port")).toInt();
    const QJsonArray entries = root.value(QStringLiteral("entries")).toArray();
    s.entries()->clear();
    for (const QJsonValue& v : entries) {
        const QJsonObject j = v.toObject();
        auto* e = new TSettingsEntry;
        e->name = j.value(QStringLiteral("name")).toString();
        e->enable = j.value(QStringLiteral("enable")).toBool();
        e->port = j.value(QStringLiteral("port")).toInt();
        e->weight = j.value(QStringLiteral("weight")).toDouble();
        e->changed = TDateTime(fromIso(j.value(QStringLiteral("changed")).toString()));
        const QString level = j.value(QStringLiteral("level")).toString();
        // Any name other than lvHigh or lvMid, a missing one included, becomes lvLow.
        e->level = level == QLatin1String("lvHigh") ? TSettingsEntry::lvHigh
            : level == QLatin1String("lvMid")       ? TSettingsEntry::lvMid
                                                    : TSettingsEntry::lvLow;
        s.entries()->add(e);
    }
}

// Best time of kRuns, in seconds.
double best(const std::function<void()>& f)
{
    // Far above any real run, so the first of the kRuns times replaces it.
    double bestSeconds = 1e9;
    for (int i = 0; i < kRuns; ++i) {
        const auto t0 = std::chrono::steady_clock::now();
        f();
        const double s = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
        bestSeconds = std::min(bestSeconds, s);
    }
    return bestSeconds;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vorn::ClassRegistry::instance().registerClass<TSettingsEntry>();
    TSettings source;
    fill(source);

    // Settings-file bytes, as SaveObject writes them and Loadobject reads them.
    QByteArray ours;
    QByteArray theirs;
    // The conversion to UTF-8 is timed too, because writeByHand also ends in bytes.
    const double ourWrite = best([&] { ours = vorn::GSZ()->GetJSRaw(&source).toUtf8(); });
    const double theirWrite = best([&] { theirs = writeByHand(source); });
    // Each run makes and destroys its own target inside the timed function, as the baseline read
    // does, so no run starts from a filled list and both sides carry that cost.
    const double ourRead = best([&] {
        TSettings target;
        // Decoding the bytes belongs to the measurement, since QJsonDocument::fromJson also starts
        // from bytes.
        vorn::GSZ()->LoadobjectJS(&target, vorn::decodeText(ours));
        if (target.entries()->count() != kEntries)
            std::abort();
    });
    const double theirRead = best([&] {
        TSettings target;
        readByHand(target, theirs);
        if (target.entries()->count() != kEntries)
            std::abort();
    });

    const auto perSecond = [](double seconds) { return double(kEntries) / seconds; };
    std::printf("settings object with %d list entries (%lld bytes of JSON), best of %d runs\n", kEntries,
                static_cast<long long>(ours.size()), kRuns);
    std::printf("write  TJSerial      %10.0f objects/s\n", perSecond(ourWrite));
    std::printf("write  QJsonDocument %10.0f objects/s\n", perSecond(theirWrite));
    // Rates are the inverse of times, so TJSerial's rate over the baseline's is the baseline's
    // time over TJSerial's: 20 ms against 10 ms prints 2.00, and above 1 means TJSerial is faster.
    std::printf("write  ratio (TJSerial / QJsonDocument) %.2f\n", theirWrite / ourWrite);
    std::printf("read   TJSerial      %10.0f objects/s\n", perSecond(ourRead));
    std::printf("read   QJsonDocument %10.0f objects/s\n", perSecond(theirRead));
    std::printf("read   ratio (TJSerial / QJsonDocument) %.2f\n", theirRead / ourRead);
    return 0;
}
