/*
 * Describes a class for the persistence: its shape, and its published properties sorted by name
 * with their kinds, flags and indexes. vornClassInfo asks a cache, handing it build as the way to
 * make a description, and find looks a property up in the two name maps that build fills. The maps
 * hold positions in the sorted list, so the list must not be reordered afterwards.
 */
#include "persistence/VornPersistence.h"

#include "core/ClassRegistry.h"
#include "core/PerClassCache.h"
#include "core/Properties.h"

#include <algorithm>
#include <memory>

namespace vorn {

namespace {

// The name with ASCII letters in lower case and every other character as it is.
QString asciiLower(QStringView name)
{
    QString out = name.toString();
    for (QChar& c : out) {
        if (c >= u'A' && c <= u'Z')
            c = QChar(c.unicode() + 32);
    }
    return out;
}

bool isAscii(QStringView s)
{
    for (QChar c : s) {
        if (c.unicode() >= 0x80)
            return false;
    }
    return true;
}

// Names compared character by character with ASCII letters folded to upper case; a name with a
// non-ASCII character by the case-insensitive comparison.
bool nameLess(const QString& a, const QString& b)
{
    if (!isAscii(a) || !isAscii(b))
        return a.compare(b, Qt::CaseInsensitive) < 0;
    const qsizetype n = std::min(a.size(), b.size());
    for (qsizetype i = 0; i < n; ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        // Folding to upper case settles where "_" (95) falls: "AB" comes before "A_" because B is
        // 66, whereas a lower-case b, 98, would come after it.
        if (x >= u'a' && x <= u'z')
            x = char16_t(x - 32);
        if (y >= u'a' && y <= u'z')
            y = char16_t(y - 32);
        if (x != y)
            return x < y;
    }
    // After an equal start the shorter name comes first: "Font" before "FontSize".
    return a.size() < b.size();
}

std::unique_ptr<VornClassInfo> build(const QMetaObject* meta)
{
    auto info = std::make_unique<VornClassInfo>();
    info->meta = meta;
    info->className = vornClassName(meta);
    // The first match wins, so the order matters: lists of strings, integers and doubles are tried
    // before the general generic list test, which stands for object lists.
    if (VornPersistence::IsGenericList(meta, QStringLiteral("String")))
        info->shape = VornClassInfo::shGenericStringList;
    else if (VornPersistence::IsGenericList(meta, QStringLiteral("Integer")))
        info->shape = VornClassInfo::shGenericIntegerList;
    else if (VornPersistence::IsGenericList(meta, QStringLiteral("Double")))
        info->shape = VornClassInfo::shGenericDoubleList;
    else if (VornPersistence::IsGenericList(meta))
        info->shape = VornClassInfo::shGenericObjectList;
    else if (VornPersistence::IsGenericDictionary(meta))
        info->shape = VornClassInfo::shGenericDictionary;
    else if (VornPersistence::IsList(meta))
        info->shape = VornClassInfo::shList;
    else if (VornPersistence::IsCollection(meta))
        info->shape = VornClassInfo::shCollection;
    else if (VornPersistence::IsBitmap(meta))
        info->shape = VornClassInfo::shBitmap;
    else if (VornPersistence::IsDescendingClass(meta, {QStringLiteral("TStrings")}))
        info->shape = VornClassInfo::shStrings;
    // Reading tests "Double" before "Integer".
    info->readShape = info->shape;
    // The two shapes differ only for a class that passes both tests: shape stays the integer list
    // and readShape becomes the double list.
    if (info->shape == VornClassInfo::shGenericIntegerList && VornPersistence::IsGenericList(meta, QStringLiteral("Double")))
        info->readShape = VornClassInfo::shGenericDoubleList;
    info->isComponent = VornPersistence::IsComponent(meta);
    info->isFont = VornPersistence::IsDescendingClass(meta, {QStringLiteral("TFont")});

    for (const QMetaProperty& p : publishedProperties(meta)) {
        VornPropInfo pi;
        pi.property = p;
        pi.name = QString::fromLatin1(p.name());
        pi.typeName = QByteArray(p.typeName());
        pi.kind = propertyKind(p);
        pi.readable = p.isReadable();
        pi.writable = p.isWritable();
        // The typed property access rests on this id and the index below: readOrdinal and its
        // siblings pick the C++ type by the id, and metacall finds the property by the index.
        pi.metaTypeId = p.metaType().id();
        pi.index = p.propertyIndex();
        pi.isColor = pi.kind == tkInteger && VornPersistence::IsColor(QString::fromLatin1(pi.typeName));
        pi.isBoolean = pi.kind == tkEnumeration && pi.metaTypeId == QMetaType::Bool;
        pi.isFontSize = info->isFont && pi.name == QLatin1StringView("Size");
        if (pi.kind == tkClass)
            pi.declaredClass = p.metaType().metaObject();
        info->properties.append(std::move(pi));
    }
    // Stable, so names that nameLess finds equal, such as "Tag" and "TAG", keep the order
    // publishedProperties gave them. The sort comes before the maps are filled because they store
    // positions.
    std::stable_sort(info->properties.begin(), info->properties.end(),
        [](const VornPropInfo& a, const VornPropInfo& b) { return nameLess(a.name, b.name); });
    for (int i = 0; i < info->properties.size(); ++i) {
        info->byName.insert(info->properties[i].name, i);
        // Of names that differ only in ASCII case, the last in sorted order answers the folded
        // lookup; the others are still found by their exact spelling.
        info->byFoldedName.insert(asciiLower(info->properties[i].name), i);
    }
    return info;
}

PerClassCache<VornClassInfo>& cache()
{
    static auto* c = new PerClassCache<VornClassInfo>; // lives until the process ends: references stay valid
    return *c;
}

} // namespace

// An exact spelling wins over one that differs in ASCII case. The pointer leads into properties,
// so it is valid as long as this description is; null means no such property.
const VornPropInfo* VornClassInfo::find(const QString& name) const
{
    auto it = byName.constFind(name);
    if (it == byName.constEnd()) {
        it = byFoldedName.constFind(asciiLower(name));
        if (it == byFoldedName.constEnd())
            return nullptr;
    }
    return &properties.at(*it);
}

const VornClassInfo& vornClassInfo(const QMetaObject* meta)
{
    return cache().get(meta, build);
}

} // namespace vorn
