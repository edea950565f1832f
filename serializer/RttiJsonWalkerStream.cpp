// Reading a JSON object into an object straight from the pull reader, without a document tree.
//
// The members of one JSON object are taken in one pass: names, scalar values as text, and the
// place of each nested object or array, which is skipped (its strings checked as the document
// model checks them). The properties are then visited in their own order, each finding its pair
// as the document-model path does, so the values set, the errors and their order are the same.
// The root's pass reads and checks the whole text before any property is set; lists are read in
// place; the rare shapes (records, dynamic arrays, nested non-list objects) are handed to the
// document-model code with just their own value parsed.
#include "serializer/SerializerSupport.h"

#include "core/ClassRegistry.h"
#include "core/TextCodec.h"
#include "json/JSONReadFastPaths.h"
#include "json/VornJSONReader.h"
#include "json/VornJSONUnescape.h"
#include "persistence/PropertyAccess.h"
#include "rtl/GenericLists.h"
#include "serializer/LibVorn.h"

#include <algorithm>
#include <cstring>

namespace vorn {

using namespace serializer_internal;

namespace serializer_internal {

// A member of a JSON object as the pull reader met it.
struct JsonMember {
    QString name;        // unescaped
    std::uint64_t key = 0; // nameKey(name)
    TJSONKind kind = TJSONKind::Null;
    QString text;        // a string's content or a number's text
    qsizetype begin = 0; // an object's or array's bytes: [begin, end)
    qsizetype end = 0;
};

// One JSON object's members, in order.
class MemberScan {
public:
    using Member = JsonMember;

    // Reads the object at the reader (its "{" next) through its "}".
    void Read(VornJSONReader& r)
    {
        // The members of an earlier object are reused, with their texts' storage.
        count = 0;
        r.ReadBeginObject();
        while (r.HasNext()) {
            if (count == members.size())
                members.emplace_back();
            Member& m = members[count++];
            QString name = r.ReadName();
            // The reader hands out one string per recent name: the same one as this member's in
            // the last object is the same name, already checked and keyed.
            if (name.constData() != m.name.constData() || name.size() != m.name.size()) {
                m.name = std::move(name);
                if (std::find(m.name.cbegin(), m.name.cend(), u'\\') != m.name.cend()) // short: no call
                    m.name = unescapeJSONString(std::move(m.name));
                m.key = nameKey(m.name);
            }
            switch (r.Peek()) {
            case jstoBeginObject:
            case jstoBeginArray:
                m.kind = r.Peek() == jstoBeginObject ? TJSONKind::Object : TJSONKind::Array;
                m.begin = r.Position() - 1; // the bracket, taken by the peek
                r.SkipValue();
                m.end = r.Position();
                // Its escapes are checked as the document model's unescaping checks them.
                if (std::memchr(r.Data() + m.begin, '\\', size_t(m.end - m.begin))) {
                    VornJSONReader again(r.Bytes(), m.begin);
                    SkipChecked(again);
                }
                break;
            case jstoText:
                m.kind = TJSONKind::String;
                r.ReadString(m.text);
                break;
            case jstoNumber:
                m.kind = TJSONKind::Number;
                r.ReadString(m.text);
                break;
            case jstoBoolean:
                m.kind = r.ReadBoolean() ? TJSONKind::True : TJSONKind::False;
                break;
            case jstoNull:
                r.ReadNull();
                m.kind = TJSONKind::Null;
                break;
            default:
                throw EInvalidCast();
            }
        }
        r.ReadEndObject();
    }

    // Takes the value at the reader whole, unescaping its names and strings to check them.
    static void SkipChecked(VornJSONReader& r)
    {
        int depth = 0;
        QString scratch;
        do {
            switch (r.Peek()) {
            case jstoBeginObject:
                r.ReadBeginObject();
                ++depth;
                break;
            case jstoBeginArray:
                r.ReadBeginArray();
                ++depth;
                break;
            case jstoEndObject:
                r.ReadEndObject();
                --depth;
                break;
            case jstoEndArray:
                r.ReadEndArray();
                --depth;
                break;
            case jstoName: {
                const QString& name = r.ReadNameRef();
                if (name.contains(u'\\'))
                    unescapeJSONString(name);
                break;
            }
            case jstoText:
                r.ReadString(scratch);
                break;
            case jstoEOF:
                throw EInvalidCast();
            default:
                r.SkipValue(); // a number or a keyword, already taken by the peek
                break;
            }
        } while (depth > 0);
    }

    bool empty() const { return count == 0; }
    const Member* begin() const { return members.data(); }
    const Member* end() const { return members.data() + count; }

private:
    std::vector<Member> members;
    size_t count = 0;
};

} // namespace serializer_internal

namespace {

using Member = JsonMember;

bool sameName(const QString& a, const QString& b, bool exact)
{
    if (exact)
        return a == b;
    if (a.size() != b.size())
        return false;
    // Mostly the very same units: a plain pass first.
    if (std::equal(a.cbegin(), a.cend(), b.cbegin()))
        return true;
    for (qsizetype i = 0; i < a.size(); ++i) {
        char16_t x = a[i].unicode();
        char16_t y = b[i].unicode();
        if (x >= u'a' && x <= u'z')
            x -= 32;
        if (y >= u'a' && y <= u'z')
            y -= 32;
        if (x != y)
            return false;
    }
    return true;
}

// The value as the document model holds it.
std::unique_ptr<TJSONValue> valueOf(const Member& m, const QByteArray& bytes)
{
    switch (m.kind) {
    case TJSONKind::Object:
    case TJSONKind::Array:
        return TJSONValue::ParseJSONValue(bytes.mid(m.begin, m.end - m.begin));
    case TJSONKind::String:
        return std::make_unique<TJSONString>(m.text);
    case TJSONKind::Number:
        return TJSONNumber::fromText(m.text);
    case TJSONKind::True:
    case TJSONKind::False:
        return std::make_unique<TJSONBool>(m.kind == TJSONKind::True);
    case TJSONKind::Null:
        break;
    }
    return std::make_unique<TJSONNull>();
}

// The value text (TJSONValue::Value) and the escaped text of a scalar (escapedText).
QString valueText(const Member& m)
{
    switch (m.kind) {
    case TJSONKind::String:
    case TJSONKind::Number:
        return m.text;
    case TJSONKind::True:
        return QStringLiteral("true");
    case TJSONKind::False:
        return QStringLiteral("false");
    case TJSONKind::Null:
        return QStringLiteral("null");
    default:
        return QString();
    }
}

QString escapedTextOf(const Member& m, const QByteArray& bytes)
{
    if (m.kind == TJSONKind::String || m.kind == TJSONKind::Object || m.kind == TJSONKind::Array)
        return valueOf(m, bytes)->ToJSON();
    return valueText(m);
}

// A text that the escaped form writes as it stands: its quoted form, dequoted, is the text itself.
bool plainText(const QString& text)
{
    return jsonfast::plainJsonText(reinterpret_cast<const char16_t*>(text.constData()), text.size());
}

// Kinds whose value is never empty and needs nothing of the current one.
bool plainScalar(TTypeKind kind)
{
    switch (kind) {
    case tkInteger:
    case tkInt64:
    case tkChar:
    case tkWChar:
    case tkString:
    case tkLString:
    case tkWString:
    case tkUString:
    case tkEnumeration:
    case tkSet:
    case tkFloat:
        return true;
    default:
        return false;
    }
}

bool isStringKind(TTypeKind kind)
{
    return kind == tkString || kind == tkLString || kind == tkWString || kind == tkUString;
}

} // namespace

const JsonMember* TRttiJsonWalker::findMember(const MemberScan& scan, const QString& aName,
                                                                      bool exact) const
{
    return findMember(scan, aName, nameKey(aName), exact);
}

// The first member whose name is aName (letter case ignored unless exact); key is nameKey(aName).
const JsonMember* TRttiJsonWalker::findMember(const MemberScan& scan, const QString& aName, std::uint64_t key,
                                              bool exact) const
{
    for (const Member& m : scan)
        if (m.key == key && sameName(m.name, aName, exact || fUseJsonCaseSense))
            return &m;
    return nullptr;
}

// vornIsAllowed; its answer for a property whose value is no object depends only on the options,
// which stay as they are for a run, so it is kept for the run (unless it is being logged).
bool TRttiJsonWalker::allowedToRead(QObject* aObject, const PropEntry& e, bool info, signed char& known)
{
    if (info || e.kind == tkClass)
        return vornIsAllowed(aObject, e.name, e.p, QString(), e.kind);
    if (known == 0)
        known = vornIsAllowed(aObject, e.name, e.p, QString(), e.kind) ? 1 : -1;
    return known > 0;
}

void TRttiJsonWalker::DeserializeObjectText(QObject* aObject, const QByteArray& bytes)
{
    fAllowed.clear();
    fTableMeta = nullptr;
    fTable = nullptr;
    MemberScan root;
    try {
        VornJSONReader r(bytes);
        root.Read(r);
        if (!r.Eof())
            throw EInvalidCast();
    } catch (...) {
        throw EJsonDeserializeError(QStringLiteral("Not a valid Json"));
    }
    fillObject(aObject, root, bytes);
}

void TRttiJsonWalker::fillObject(QObject* aObject, const MemberScan& scan, const QByteArray& bytes)
{
    if (!aObject || scan.empty())
        return;
    try {
        const ClassTable& table = streamTable(aObject->metaObject());
        if (table.genericList)
            streamList(aObject, QStringLiteral("List"), &scan, nullptr, bytes);
        else
            streamProperties(aObject, table, scan, bytes);
    } catch (const std::exception& e) {
        throw EJsonDeserializeError(QStringLiteral("Deserialize error for object \"%1\" : %2")
                                        .arg(vornClassName(aObject), exceptionMessage(e)));
    }
}

// As deserializeProperties, with the pairs from the scan.
void TRttiJsonWalker::streamProperties(QObject* aObject, const ClassTable& table, const MemberScan& scan,
                                       const QByteArray& bytes)
{
    const bool info = logInfo();
    const bool isList = table.genericList;
    std::vector<signed char>& allowed = fAllowed[&table];
    allowed.resize(table.props.size());
    signed char* known = allowed.data();
    for (const PropEntry& e : table.props) {
        signed char& allowedKnown = *known++;
        if (fSerializeLevel == slPublicProperty) {
            if (!e.p.metaType().isValid())
                continue;
        } else if (!e.published && !e.isList) {
            continue;
        }
        if (!e.writable && !e.isList)
            continue;
        if (!e.allowedName[isList] || !allowedToRead(aObject, e, info, allowedKnown))
            continue;
        if (info)
            LogI(vornClassName(aObject), e.name);
        const QString& name = e.outName;
        if (plainScalar(e.kind) && !e.isList) {
            // A value of its own: nothing of the property's current value is needed.
            const QMetaEnum& enumeration = e.enumeration.isValid() || (e.kind != tkEnumeration && e.kind != tkSet)
                ? e.enumeration
                : enumOfType(e.p.metaType());
            streamProperty(aObject, findMember(scan, name, e.outKey, false), e, enumeration, bytes);
            continue;
        }
        const TValue current = currentValue(aObject, e);
        if (e.isList) {
            streamList(aObject, name, &scan, nullptr, bytes);
        } else if (current.kind == tkClass || (current.IsEmpty() && current.kind != tkDynArray)) {
            QObject* target = nestedTarget(aObject, e, current);
            if (target && classTable(target->metaObject()).genericList)
                streamList(target, QStringLiteral("List"), nullptr, findMember(scan, name, true), bytes);
            else
                streamProperty(aObject, findMember(scan, name, false), e, current.enumeration, bytes);
        } else if (e.vornArray) {
            TJSONObject pair;
            if (const Member* m = findMember(scan, name, false))
                pair.AddPair(m->name, valueOf(*m, bytes));
            DeserializeVornArray(aObject, current, e.p, name, &pair);
        } else {
            streamProperty(aObject, findMember(scan, name, false), e, current.enumeration, bytes);
        }
    }
}

// As deserializeProperty: scalars from their text, other shapes through the document model.
void TRttiJsonWalker::streamProperty(QObject* aObject, const Member* m, const PropEntry& e,
                                     const QMetaEnum& enumeration, const QByteArray& bytes)
{
    if (!m)
        return;
    if (e.kind == tkClass || e.kind == tkRecord || e.kind == tkDynArray) {
        const auto value = valueOf(*m, bytes);
        deserializePropertyValue(aObject, e.p, e.kind, e.enumeration, value.get());
        return;
    }
    // DeserializeType dequotes the escaped text of a string; a plain text is that already.
    const bool asText = isStringKind(e.kind) || (m->kind == TJSONKind::String && plainText(m->text));
    QVariant v = DeserializeType(aObject, e.kind, e.type, enumeration, asText ? valueText(*m) : escapedTextOf(*m, bytes));
    if (v.isValid())
        writeStreamed(aObject, e, v);
}

// As assignProperty. A value already of the property's type goes straight to the class's generated
// write, as QMetaProperty::write passes it after its checks and conversions.
void TRttiJsonWalker::writeStreamed(QObject* aObject, const PropEntry& e, QVariant& v)
{
    if (!e.writable || v.metaType() != e.type || e.type == QMetaType::fromType<QVariant>()) {
        assignProperty(aObject, e.p, v);
        return;
    }
    int status = -1;
    int flags = 0;
    // v is this call's own variant, never shared: its data is written only by the copy made from it.
    void* argv[] = {const_cast<void*>(v.constData()), &v, &status, &flags};
    QMetaObject::metacall(aObject, QMetaObject::WriteProperty, e.index, argv);
    if (status == 0)
        throw EInvalidCast();
}

const ClassTable& TRttiJsonWalker::streamTable(const QMetaObject* meta)
{
    if (meta != fTableMeta) {
        fTable = &classTable(meta);
        fTableMeta = meta;
    }
    return *fTable;
}

// As CreateInstance (createInstance); a class once found registered stays so (a class cannot leave the registry),
// so the list asks only until it is, and then keeps the registry's way of making it.
QObject* TRttiJsonWalker::makeItem(const QMetaObject* aClass, ClassRegistry::Maker& maker)
{
    if (maker)
        return maker();
    ClassRegistry& registry = ClassRegistry::instance();
    if (registry.isRegistered(aClass)) {
        maker = registry.makerOf(vornClassName(aClass));
        return maker();
    }
    return createInstance(aClass);
}

// As DeserializeList, from the pair aName of a scanned object or from a value; the array is read
// in place.
void TRttiJsonWalker::streamList(QObject* aObject, const QString& aName, const MemberScan* object, const Member* value,
                                 const QByteArray& bytes)
{
    const ListKind listKind = listKindOf(aObject);
    if (listKind == ListKind::None || (!object && (!value || value->kind == TJSONKind::Null)))
        return;
    const Member* array = nullptr;
    MemberScan inner;
    if (!object && value->kind == TJSONKind::Object) {
        VornJSONReader r(bytes, value->begin);
        inner.Read(r);
        object = &inner;
    }
    if (object) {
        const Member* pair = findMember(*object, aName, false);
        array = pair && pair->kind == TJSONKind::Array ? pair : nullptr;
    } else if (value->kind == TJSONKind::Array) {
        array = value;
    }
    if (!array)
        throw EJsonDeserializeError(QStringLiteral("Not valid value for \"%1\" List").arg(aName));

    VornJSONReader r(bytes, array->begin);
    r.ReadBeginArray();
    if (!r.HasNext())
        return;

    const TGenericListType type = GetGenericListType(aObject);
    if (type == gtvornListString) {
        auto* list = static_cast<TVornListString*>(aObject);
        QStringList texts;
        while (r.HasNext()) {
            QString text;
            switch (r.Peek()) {
            case jstoBeginObject:
            case jstoBeginArray:
                r.SkipValue();
                break;
            case jstoBoolean:
                text = r.ReadBoolean() ? QStringLiteral("true") : QStringLiteral("false");
                break;
            case jstoNull:
                r.ReadNull();
                text = QStringLiteral("null");
                break;
            default:
                text = r.ReadString();
                break;
            }
            const QVariant v = DeserializeType(aObject, tkUString, QMetaType::fromType<QString>(), QMetaEnum(), text);
            texts.append(v.toString());
        }
        list->items.clear();
        for (const QString& s : texts)
            list->Add(s);
        return;
    }
    if (listKind != ListKind::Objects)
        throw EInvalidCast();

    auto* list = static_cast<TGenericObjectList*>(aObject);
    const QMetaObject* itemClass = listItemClass(aObject);
    if (!itemClass)
        throw EJsonDeserializeError(
            QStringLiteral("Item class of \"%1\" is not registered").arg(vornClassName(aObject)));
    std::vector<std::unique_ptr<QObject>> items;
    MemberScan element;
    ClassRegistry::Maker itemMaker;
    while (r.HasNext()) {
        if (r.Peek() != jstoBeginObject) {
            r.SkipValue();
            items.emplace_back(nullptr);
            continue;
        }
        // As DeserializeClass: an object without pairs makes no item.
        element.Read(r);
        QObject* created = element.empty() ? nullptr : makeItem(itemClass, itemMaker);
        if (created) {
            try {
                fillObject(created, element, bytes);
            } catch (const std::exception& e) {
                delete created;
                throw EJsonDeserializeError(QStringLiteral("Deserialize error class \"%1\" : %2")
                                                .arg(unqualified(itemClass->className()), exceptionMessage(e)));
            }
        }
        items.emplace_back(created);
    }
    list->clear();
    for (auto& item : items)
        list->add(item.release());
}

} // namespace vorn
