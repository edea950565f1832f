// Saves and loads a graph of 10,000 collection items (a dozen properties of mixed kinds and a
// nested object each) through VornPersistence and through a plain generic serializer over
// QJsonDocument and QMetaObject, and prints objects per second both ways and the ratios; then
// makes and frees named objects on several threads.

#include "BenchModel.h"
#include "NamedObjectsBench.h"

#include "core/ClassRegistry.h"
#include "core/Properties.h"
#include "persistence/VornPersistence.h"

#include <QBuffer>
#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaProperty>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using namespace pbench;

namespace {

// Also the index base for the check after loading, which looks at item kItems - 1.
constexpr int kItems = 10000;

// Every value comes from the index alone, so the graph is the same in each program run and the
// check in main can recompute what the last item must hold.
void fill(TBenchRoot& root)
{
    root.Title = QStringLiteral("bench");
    for (int i = 0; i < kItems; ++i) {
        // The cast result is used unchecked, so the root's collection must create TBenchItem
        // objects.
        auto* item = qobject_cast<TBenchItem*>(root.Items->add());
        item->Id = i;
        // Needs the LL suffix, being past 32 bits, yet stays below 2^53, so a JSON number read as
        // a double still holds it exactly.
        item->Stamp = 1700000000000LL + i;
        item->Price = 19.99 + i * 0.01;
        item->Active = i % 2 == 0;
        item->Name = QStringLiteral("Item number %1").arg(i);
        item->Note = QStringLiteral("A short note about the item, with \"quotes\" and caf\u00E9");
        // One minute more per item, 1440 to the day: item 9999 gets about 45006.94, which the
        // check in main relies on being above 45000.
        item->Made = TDateTime(45000.0 + i / 1440.0);
        item->Colour = TColor(0x102030 + i);
        item->State = TBenchItem::TState(i % 3);
        // Multiplies before taking the remainder: item 9999 gives 69993 % 1000 = 993.
        item->Quantity = i * 7 % 1000;
        item->Discount = 0.05 * (i % 10);
        item->Detail->Street = QStringLiteral("Main Street");
        item->Detail->Number = i % 500;
        item->Detail->Latitude = 52.5 + i * 1e-5;
    }
}

// ---- The baseline: a generic QJsonDocument serializer over QMetaObject.

QJsonValue toJsonValue(const QVariant& v);

// Recurses with toJsonValue through nested objects and collections. The object must not be null,
// and the graph must be a tree, since a property pointing back to an ancestor would recurse
// without end.
QJsonObject toJsonObject(const QObject* object)
{
    QJsonObject out;
    out.insert(QStringLiteral("$type"), QString::fromLatin1(object->metaObject()->className()));
    const QMetaObject* meta = object->metaObject();
    // Starting past QObject's own properties leaves out objectName but keeps those inherited from
    // classes in between.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        out.insert(QString::fromLatin1(p.name()), toJsonValue(p.read(object)));
    }
    return out;
}

QJsonValue toJsonValue(const QVariant& v)
{
    const QMetaType type = v.metaType();
    if (type.flags() & QMetaType::PointerToQObject) {
        const QObject* o = v.value<QObject*>();
        if (!o)
            return QJsonValue();
        // Tested before the plain object case, which would write the collection's properties but
        // not its items.
        if (auto* c = qobject_cast<const vorn::TCollection*>(o)) {
            QJsonArray items;
            for (const vorn::TCollectionItem* item : c->items())
                items.append(toJsonObject(item));
            return items;
        }
        return toJsonObject(o);
    }
    // The two wrapper types are reduced to their bare number here because QJsonValue::fromVariant
    // does not know them; fromJsonValue wraps the number again.
    if (type == QMetaType::fromType<TDateTime>())
        return v.value<TDateTime>().value;
    if (type == QMetaType::fromType<TColor>())
        return v.value<TColor>().value;
    if (type.flags() & QMetaType::IsEnumeration)
        return v.toInt();
    return QJsonValue::fromVariant(v);
}

void fromJsonObject(QObject* object, const QJsonObject& json);

// Object properties are filled in place and their pointers never written. A null target is passed
// over, and a JSON null for an existing object becomes an empty object that changes nothing.
void fromJsonValue(QObject* object, const QMetaProperty& p, const QJsonValue& value)
{
    const QMetaType type = p.metaType();
    if (type.flags() & QMetaType::PointerToQObject) {
        QObject* target = p.read(object).value<QObject*>();
        if (auto* c = qobject_cast<vorn::TCollection*>(target)) {
            // The target is reused in every timed round, so without this the items would pile up,
            // to 50,000 after five rounds, and main's count check would fail.
            c->clear();
            for (const QJsonValue& item : value.toArray())
                fromJsonObject(c->add(), item.toObject());
        } else if (target) {
            fromJsonObject(target, value.toObject());
        }
        return;
    }
    if (type == QMetaType::fromType<TDateTime>()) {
        p.write(object, QVariant::fromValue(TDateTime(value.toDouble())));
        return;
    }
    if (type == QMetaType::fromType<TColor>()) {
        p.write(object, QVariant::fromValue(TColor(value.toInt())));
        return;
    }
    // Enumerations arrive here as plain numbers, and QMetaProperty::write converts them to the
    // property's type.
    p.write(object, value.toVariant());
}

// The object's properties drive the loop, not the JSON keys: a missing key leaves its property as
// it was, and an extra one such as $type is ignored.
void fromJsonObject(QObject* object, const QJsonObject& json)
{
    const QMetaObject* meta = object->metaObject();
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        const auto it = json.constFind(QLatin1StringView(p.name()));
        if (it != json.constEnd())
            fromJsonValue(object, p, *it);
    }
}

// ---- Timing

double bestSeconds(const std::function<void()>& run, int rounds)
{
    // Larger than any real time, so the first round replaces it; main passes at least one round.
    double best = 1e300;
    for (int i = 0; i < rounds; ++i) {
        const auto start = std::chrono::steady_clock::now();
        run();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        // The minimum is kept because other load on the machine can only lengthen a round.
        best = std::min(best, took.count());
    }
    return best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    vorn::ClassRegistry::instance().registerClass<TBenchItem>();
    vorn::ClassRegistry::instance().registerClass<TBenchDetail>();
    // Text that is not a number makes atoi return 0, which is raised to 1 round; the default of 5
    // applies only without an argument.
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : 5;

    TBenchRoot source;
    fill(source);

    QByteArray vornText;
    const double vornSave = bestSeconds(
        [&] {
            // The buffer writes into vornText itself, so each round starts from an empty text and
            // the last one leaves the text that the load and the size line use.
            vornText.clear();
            QBuffer buffer(&vornText);
            buffer.open(QIODevice::WriteOnly);
            vorn::VornPersistence::SaveSettingsToStream(&source, &buffer);
        },
        rounds);

    QByteArray baseText;
    const double baseSave = bestSeconds(
        [&] { baseText = QJsonDocument(toJsonObject(&source)).toJson(QJsonDocument::Compact); }, rounds);

    // Shared by all rounds, so from the second on a load meets a filled collection, and the count
    // check below also shows that items were replaced, not appended.
    TBenchRoot vornTarget;
    const double vornLoad = bestSeconds(
        [&] {
            QBuffer buffer(&vornText);
            buffer.open(QIODevice::ReadOnly);
            vorn::VornPersistence::LoadSettingsFromStream(&vornTarget, &buffer);
        },
        rounds);

    TBenchRoot baseTarget;
    const double baseLoad
        = bestSeconds([&] { fromJsonObject(&baseTarget, QJsonDocument::fromJson(baseText).object()); }, rounds);

    // Has to come before the item check, which reads index kItems - 1 without testing that it
    // exists.
    if (vornTarget.Items->count() != kItems || baseTarget.Items->count() != kItems) {
        std::fprintf(stderr, "load gave %d and %d items\n", vornTarget.Items->count(), baseTarget.Items->count());
        return 1;
    }
    for (const TBenchRoot* loaded : {&vornTarget, &baseTarget}) {
        const auto* item = qobject_cast<const TBenchItem*>(loaded->Items->item(kItems - 1));
        // Detail number must be 9999 % 500 = 499. The date is only compared with the base value,
        // so rounding in the text does not matter.
        if (item->Id != kItems - 1 || item->Name != QStringLiteral("Item number %1").arg(kItems - 1)
            || item->Detail->Number != (kItems - 1) % 500 || item->Made.value <= 45000.0) {
            std::fprintf(stderr, "a loaded item differs from the saved one\n");
            return 1;
        }
    }

    const double objects = kItems;
    std::printf("bench_persistence: %d collection items (12 properties and a nested object each), best of %d rounds\n",
        kItems, rounds);
    std::printf("  text size: VornPersistence %lld bytes, baseline %lld bytes\n", (long long)vornText.size(),
        (long long)baseText.size());
    std::printf("  %-6s %16s %16s %8s\n", "", "Vorn objects/s", "base objects/s", "ratio");
    // The ratio divides the baseline's time by Vorn's, so above 1 means VornPersistence is faster:
    // 20 ms against 10 ms prints 2.00x.
    std::printf("  %-6s %16.0f %16.0f %7.2fx\n", "save", objects / vornSave, objects / baseSave, baseSave / vornSave);
    std::printf("  %-6s %16.0f %16.0f %7.2fx\n", "load", objects / vornLoad, objects / baseLoad, baseLoad / vornLoad);
    return benchNamedObjects(rounds);
}
