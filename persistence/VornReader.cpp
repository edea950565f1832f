#include "persistence/VornReader.h"

#include "core/HexDigit.h"
#include "core/ClassRegistry.h"
#include "rtl/GenericLists.h"
#include "rtl/Graphics.h"
#include "rtl/TCollection.h"
#include "rtl/TComponent.h"
#include "rtl/TList.h"
#include "persistence/PropertyAccess.h"
#include "json/VornJSONUnescape.h"
#include "logging/LogTest.h"

#include <cmath>

namespace vorn {

namespace {

// Lets the JSON reader take the float words while it lives, when asked to.
class FloatWordsScope {
public:
    FloatWordsScope(VornJSONReader& reader, bool on) : m_reader(reader), m_was(reader.FloatWords())
    {
        if (on)
            reader.SetFloatWords(true);
    }
    ~FloatWordsScope() { m_reader.SetFloatWords(m_was); }
    FloatWordsScope(const FloatWordsScope&) = delete;
    FloatWordsScope& operator=(const FloatWordsScope&) = delete;

private:
    VornJSONReader& m_reader;
    bool m_was;
};

QByteArray hexBytes(const QString& text)
{
    if (text.size() % 2 != 0)
        throw Exception(QStringLiteral("Invalid hexadecimal text"));
    QByteArray out(text.size() / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < out.size(); ++i) {
        const int hi = hexDigitValue(text[2 * i].unicode());
        const int lo = hexDigitValue(text[2 * i + 1].unicode());
        if (hi < 0 || lo < 0)
            throw Exception(QStringLiteral("Invalid hexadecimal text"));
        out[i] = char(hi * 16 + lo);
    }
    return out;
}

// Puts back the list naming of the JSON reader when a list ends, also on an error.
class ListNameGuard {
public:
    explicit ListNameGuard(VornJSONReader& reader)
        : m_reader(reader)
        , m_fullName(reader.fFullName)
    {
    }
    ~ListNameGuard()
    {
        m_reader.fObjName.clear();
        m_reader.fFullName = m_fullName;
    }
    ListNameGuard(const ListNameGuard&) = delete;
    ListNameGuard& operator=(const ListNameGuard&) = delete;

private:
    VornJSONReader& m_reader;
    QString m_fullName;
};

// Keeps an object that is not owned by anything freed with its container.
void adopt(QObject* item, QObject* container)
{
    if (item && !item->parent())
        item->setParent(container);
}

} // namespace

VornObjectReference::VornObjectReference(QObject* AInstance, const QMetaProperty& AProp, const QString& AId)
    : Instance(AInstance)
    , Prop(AProp)
    , Id(AId)
{
}

VornReader::VornReader(QIODevice* AStream)
    : FReader(AStream)
{
}

VornReader::VornReader(const QByteArray& AText)
    : FReader(AText)
{
}

VornReader::~VornReader() = default;

void VornReader::SetIOReference(QObject* value)
{
    FIOReference = value;
    VornPersistence::SetIOReference(value);
}

void VornReader::SetRootObject(QObject* value)
{
    FRootObject = value;
    VornPersistence::SetRootObject(value);
}

void VornReader::SetExcludeProperties(const VornExcludePropertyListArray& value)
{
    FExcludeProperties = value;
    VornPersistence::SetExcludeProperties(value);
}

void VornReader::SetExcludeComponents(bool value)
{
    FExcludeComponents = value;
    VornPersistence::SetGExcludeComponents(value);
    doLog(value ? QStringLiteral("Exclude Components TRUE") : QStringLiteral("Exclude Components FALSE"));
}

void VornReader::Read(QObject* AObject)
{
    m_classTypeVariable = VornPersistence::ClassTypeVariable();
    FExcludeProperties = VornPersistence::ExcludeProperties();
    if (mode() != 0)
        m_filter.GetWildIncs();
    ReadObject(AObject);
}

QObject* VornReader::Read(const QMetaObject* AClass)
{
    m_classTypeVariable = VornPersistence::ClassTypeVariable();
    FExcludeProperties = VornPersistence::ExcludeProperties();
    return ReadSingleObject(AClass);
}

VornObjectArray VornReader::ReadArray(const QString& AName)
{
    m_classTypeVariable = VornPersistence::ClassTypeVariable();
    FExcludeProperties = VornPersistence::ExcludeProperties();
    VornObjectArray out;
    try {
        FReader.ReadBeginObject();
        while (FReader.HasNext()) {
            if (FReader.ReadNameRef() != AName) {
                FReader.SkipValue();
                continue;
            }
            FReader.ReadBeginArray();
            while (FReader.HasNext()) {
                if (FReader.IsNull())
                    FReader.ReadNull();
                else
                    out.append(ReadSingleObject(static_cast<const QMetaObject*>(nullptr)));
            }
            FReader.ReadEndArray();
        }
    } catch (...) {
        qDeleteAll(out);
        throw;
    }
    return out;
}

void VornReader::SolveReferences()
{
    auto* io = dynamic_cast<IVornPersistenceIO*>(FIOReference);
    if (!io)
        return;
    for (const auto& ref : FReferences)
        detail::writeObject(ref->Instance, ref->Prop, io->FindObject(ref->Id));
}

void VornReader::ReadObject(QObject* AObject)
{
    if (!AObject) {
        FReader.ReadNull();
        return;
    }
    ReadShape(AObject, vornClassInfo(AObject->metaObject()).readShape);
}

void VornReader::ReadShape(QObject* AObject, int shape)
{
    switch (shape) {
    case VornClassInfo::shGenericStringList:
        return ReadGenericStringList(AObject);
    case VornClassInfo::shGenericIntegerList:
        return ReadGenericIntegerList(AObject);
    case VornClassInfo::shGenericDoubleList:
        return ReadGenericDoubleList(AObject);
    case VornClassInfo::shGenericObjectList:
        return ReadGenericObjectList(AObject);
    case VornClassInfo::shGenericDictionary:
        return ReadGenericDictionary(AObject);
    case VornClassInfo::shList:
        return ReadList(AObject);
    case VornClassInfo::shCollection:
        return ReadCollection(AObject);
    case VornClassInfo::shBitmap:
        return ReadBitmap(AObject);
    case VornClassInfo::shStrings:
        return ReadStrings(AObject);
    default:
        return ReadSingleObject(AObject);
    }
}

void VornReader::ReadClassMember()
{
    if (m_classTypeVariable.isEmpty())
        return;
    if (FReader.Peek() != jstoName || FReader.ReadNameRef() != m_classTypeVariable)
        throw EVornReaderException(u'"' + m_classTypeVariable + QStringLiteral("\" property not found in Object descriptor."));
}

void VornReader::ReadSingleObject(QObject* AObject)
{
    FReader.ReadBeginObject();
    ReadClassMember();
    if (!m_classTypeVariable.isEmpty())
        FReader.ReadString(m_text);
    ReadProperties(AObject);
    FReader.ReadEndObject();
}

void VornReader::ReadExistingObject(QObject* AObject)
{
    if (!AObject)
        FReader.ReadNull();
    else
        ReadSingleObject(AObject);
}

QObject* VornReader::ReadSingleObject(const QMetaObject* AClass, bool* skipped)
{
    FReader.ReadBeginObject();
    const int depth = FReader.StackSize();
    QString className;
    if (!m_classTypeVariable.isEmpty()) {
        ReadClassMember();
        className = FReader.ReadString();
    } else {
        className = AClass ? vornClassName(AClass) : QStringLiteral("TObject");
    }

    QObject* object = nullptr;
    try {
        if (FIOReference) {
            if (auto* io = dynamic_cast<IVornBasePersistenceIO*>(FIOReference))
                object = io->CreateObject(className, AClass);
        } else {
            object = VornPersistence::CreateObject(className, AClass);
        }
    } catch (const EVornReaderException& e) {
        if (!skipped)
            throw;
        ostel(this)->error(QStringLiteral("ReadSingleObject"), QVariant(e.message()), vornError);
        doLog(QStringLiteral("FAIL ") + FReader.fFullName + QStringLiteral(" (") + e.message()
            + QStringLiteral(")  vornreader.readsingleobject"));
        skipRest(depth - 1, false);
        *skipped = true;
        return nullptr;
    }

    if (!object && AClass) {
        try {
            object = createInstance(AClass);
        } catch (const std::exception& e) {
            ostel(this)->error(QStringLiteral("ReadSingleObject"), QVariant(exceptionMessage(e)), vornError);
        }
    }
    try {
        ReadProperties(object);
        FReader.ReadEndObject();
    } catch (...) {
        delete object;
        throw;
    }
    return object;
}

void VornReader::ReadProperties(QObject* AObject)
{
    const VornClassInfo* info = AObject ? &vornClassInfo(AObject->metaObject()) : nullptr;
    IVornPersistence* veto = AObject && mode() == 0 ? dynamic_cast<IVornPersistence*>(AObject) : nullptr;
    while (FReader.HasNext()) {
        const QString& name = FReader.ReadNameRef();
        const VornPropInfo* prop = info ? info->find(name) : nullptr;
        if (prop)
            ReadProperty(AObject, *prop, veto);
        else
            FReader.SkipValue();
    }
}

void VornReader::skipRest(int depth, bool pendingValue)
{
    while (FReader.StackSize() > depth) {
        switch (FReader.Peek()) {
        case jstoEndObject:
            FReader.ReadEndObject();
            break;
        case jstoEndArray:
            FReader.ReadEndArray();
            break;
        case jstoEOF:
            return;
        default:
            FReader.SkipValue();
            break;
        }
    }
    if (!pendingValue)
        return;
    switch (FReader.Peek()) {
    case jstoName:
    case jstoEndObject:
    case jstoEndArray:
    case jstoEOF:
        break;
    default:
        FReader.SkipValue();
        break;
    }
}

void VornReader::ReadProperty(QObject* AObject, const VornPropInfo& prop, IVornPersistence* veto)
{
    const int depth = FReader.StackSize();
    // A floating value may be one of the words the writer writes for NaN and the infinities.
    const FloatWordsScope words(FReader, prop.kind == tkFloat);
    try {
        bool read;
        if (mode() != 0) {
            read = m_filter.CheckProp(AObject, prop.name, prop.kind == tkMethod, FReader.fFullName, FReader.fObjName);
        } else {
            read = FExcludeProperties.isEmpty() || findPropertyEntry(FExcludeProperties, prop.name) < 0;
            if (veto)
                read = veto->CanLoadProperty(AObject, prop.name, prop.kind);
        }
        if (!read) {
            FReader.SkipValue();
            return;
        }
        if (OnCustomReadProperty) {
            bool canRead = true;
            OnCustomReadProperty(AObject, prop.name, prop.kind, &FReader, canRead);
            if (!canRead)
                return;
        }
        if (prop.kind == tkClass)
            ReadClassProperty(AObject, prop);
        else
            ReadPropInfoValue(AObject, prop);
    } catch (const std::exception& e) {
        doLog(QStringLiteral("FAIL ") + prop.name + QStringLiteral(" (") + exceptionMessage(e)
            + QStringLiteral(")  vornreader.readproperty"));
        skipRest(depth, true);
    }
}

void VornReader::ReadClassProperty(QObject* AObject, const VornPropInfo& prop)
{
    QObject* target = prop.readable ? detail::readObject(AObject, prop) : nullptr;
    const VornClassInfo::Shape shape =
        prop.declaredClass ? vornClassInfo(prop.declaredClass).readShape : VornClassInfo::shObject;
    if (shape != VornClassInfo::shObject) {
        if (!target)
            throw EVornReaderException(QStringLiteral("%1 holds no object to read into").arg(prop.name));
        ReadShape(target, shape);
        return;
    }
    if (FIOReference) {
        if (auto* io = dynamic_cast<IVornPersistenceIO*>(FIOReference);
            io && io->NeedsObjectReference(prop.declaredClass)) {
            if (FReader.IsNull()) {
                FReader.ReadNull();
                detail::writeObject(AObject, prop.property, nullptr);
            } else {
                FReferences.push_back(
                    std::make_unique<VornObjectReference>(AObject, prop.property, FReader.ReadString()));
            }
            return;
        }
    }
    bool assignable = VornPersistence::gExcludeComponents()
        ? (!target || vornClassInfo(target->metaObject()).isComponent)
        : !target;
    if (OnCustomIsAssignableProperty)
        OnCustomIsAssignableProperty(AObject, prop.name, assignable);
    if (!assignable) {
        ReadExistingObject(target);
        return;
    }
    const QString name = FReader.ReadString();
    if (auto* root = qobject_cast<TComponent*>(FRootObject))
        detail::writeObject(AObject, prop.property, root->findComponent(name));
}

void VornReader::ReadPropInfoValue(QObject* AObject, const VornPropInfo& prop)
{
    const int depth = FReader.StackSize();
    try {
        if (!prop.readable || FReader.IsNull()) {
            FReader.ReadNull();
            return;
        }
        switch (prop.kind) {
        case tkInteger: {
            qint64 v;
            if (prop.isColor) {
                const QString text = FReader.ReadString();
                v = text == QLatin1StringView("gcNull") ? -1 : HTMLToColorEx(text);
            } else {
                v = FReader.ReadInteger();
            }
            if (prop.writable)
                detail::writeOrdinal(AObject, prop, v);
            break;
        }
        case tkSet: {
            // Any bits of 32: the writer writes the set unsigned.
            const qint64 v = FReader.ReadInt64();
            if (v < INT32_MIN || v > qint64(UINT32_MAX))
                throw Exception(QStringLiteral("Invalid property value"));
            if (prop.writable)
                detail::writeOrdinal(AObject, prop, qint32(quint32(v)));
            break;
        }
        case tkEnumeration:
            if (prop.isBoolean) {
                const bool b = FReader.ReadBoolean();
                if (prop.writable)
                    detail::writeRaw<bool>(AObject, prop, b);
            } else {
                const qint32 v = FReader.ReadInteger();
                // An enumeration holds only its own values.
                if (!prop.property.enumerator().valueToKey(v))
                    throw Exception(QStringLiteral("Invalid property value"));
                if (prop.writable)
                    detail::writeOrdinal(AObject, prop, v);
            }
            break;
        case tkFloat: {
            const double d = FReader.ReadFloat();
            if (prop.writable)
                detail::writeFloat(AObject, prop, d);
            break;
        }
        case tkInt64: {
            const qint64 v = FReader.ReadInt64();
            if (prop.writable)
                detail::writeOrdinal(AObject, prop, v);
            break;
        }
        case tkUString:
        case tkLString:
        case tkString: {
            QString s = FReader.ReadString();
            if (prop.kind == tkString)
                s.truncate(255);
            if (prop.writable)
                detail::writeText(AObject, prop, s);
            break;
        }
        case tkChar:
        case tkWChar:
            FReader.ReadString(m_text);
            break;
        case tkMethod:
            if (FRootObject) {
                const QString name = FReader.ReadString();
                if (prop.writable) {
                    const QMetaMethod handler = findEventHandler(FRootObject->metaObject(), name);
                    TMethod value;
                    if (handler.isValid())
                        value = TMethod{FRootObject, handler};
                    detail::writeRaw<TMethod>(AObject, prop, value);
                }
            } else {
                FReader.ReadNull();
            }
            break;
        default:
            FReader.ReadNull();
            break;
        }
        if (prop.isFontSize && FReader.HasNext() && FReader.Peek() == jstoName
            && FReader.PeekName() == QLatin1StringView("IsFMX")) {
            FReader.ReadNameRef();
            if (FReader.ReadBoolean()) {
                const double points = double(detail::readOrdinal(AObject, prop)) / 96.0 * 72.0;
                detail::writeOrdinal(AObject, prop, qint64(std::nearbyint(points)));
            }
        }
    } catch (const std::exception& e) {
        doLog(QStringLiteral("SET FAIL ") + prop.name + QStringLiteral(" (") + exceptionMessage(e)
            + QStringLiteral(")  vornreader.readpropinfovalue"));
        skipRest(depth, true);
    }
}

namespace {

// Reads an array of scalars into a generic list's items (or past it when AList is no such list);
// null elements are skipped.
template <class List, class Read>
void readScalarList(VornJSONReader& reader, QObject* AList, Read read)
{
    auto* list = qobject_cast<List*>(AList);
    if (list)
        list->items.clear();
    reader.ReadBeginArray();
    while (reader.HasNext()) {
        if (reader.IsNull()) {
            reader.ReadNull();
            continue;
        }
        auto v = read(reader);
        if (list)
            list->items.append(std::move(v));
    }
    reader.ReadEndArray();
}

} // namespace

void VornReader::ReadGenericStringList(QObject* AList)
{
    readScalarList<TGenericStringList>(FReader, AList, [](VornJSONReader& r) { return r.ReadString(); });
}

void VornReader::ReadGenericIntegerList(QObject* AList)
{
    readScalarList<TGenericIntegerList>(FReader, AList, [](VornJSONReader& r) { return r.ReadInteger(); });
}

void VornReader::ReadGenericDoubleList(QObject* AList)
{
    const FloatWordsScope words(FReader, true);
    readScalarList<TGenericDoubleList>(FReader, AList, [](VornJSONReader& r) { return r.ReadFloat(); });
}

const QMetaObject* VornReader::listItemClass(QObject* AList) const
{
    if (auto* io = dynamic_cast<IVornBaseListIO*>(AList))
        return io->GetItemClass();
    return nullptr;
}

void VornReader::fixOwners(QObject* AObject, QObject* AList)
{
    if (auto* io = dynamic_cast<IVornPersistenceIO*>(FIOReference))
        io->FixOwners(AObject, AList);
}

void VornReader::ReadGenericObjectList(QObject* AList)
{
    const QMetaObject* itemClass = nullptr;
    if (auto* io = dynamic_cast<IVornBaseListIO*>(AList)) {
        itemClass = io->GetItemClass();
    } else {
        const QString name = pelmCleanClass(vornClassName(AList));
        itemClass = ClassRegistry::instance().findClass(name);
        if (!itemClass)
            ostel(this)->error(QStringLiteral("ReadGenericObjectList"),
                QVariant(QStringLiteral("Class %1 not found").arg(name)), vornError);
    }
    auto* list = qobject_cast<TGenericObjectList*>(AList);
    const QString prefix = FReader.fDeferredName + QStringLiteral(".Item");
    ListNameGuard guard(FReader);
    if (list)
        list->clear();
    FReader.ReadBeginArray();
    int n = 0;
    while (FReader.HasNext()) {
        if (FReader.IsNull()) {
            FReader.ReadNull();
            continue;
        }
        FReader.fObjName = prefix + QString::number(++n);
        bool skipped = false;
        QObject* item = ReadSingleObject(itemClass, &skipped);
        if (skipped)
            continue;
        fixOwners(item, AList);
        if (!list) {
            delete item;
            continue;
        }
        list->add(item);
        if (!list->ownsObjects())
            adopt(item, list);
    }
    FReader.ReadEndArray();
}

void VornReader::ReadGenericDictionary(QObject* ADictionary)
{
    const QMetaObject* itemClass = listItemClass(ADictionary);
    auto* dictionary = qobject_cast<TGenericObjectDictionary*>(ADictionary);
    ListNameGuard guard(FReader);
    if (dictionary)
        dictionary->clear();
    FReader.ReadBeginArray();
    while (FReader.HasNext()) {
        if (FReader.IsNull()) {
            FReader.ReadNull();
            continue;
        }
        FReader.ReadBeginObject();
        const QString key = unescapeJSONString(FReader.ReadName());
        bool skipped = false;
        QObject* value = nullptr;
        if (FReader.IsNull())
            FReader.ReadNull(); // a nil value, as the writer writes it
        else
            value = ReadSingleObject(itemClass, &skipped);
        if (!skipped) {
            if (dictionary) {
                dictionary->addOrSetValue(key, value);
                if (!dictionary->ownsValues())
                    adopt(value, dictionary);
            } else {
                delete value;
            }
        }
        FReader.ReadEndObject();
    }
    FReader.ReadEndArray();
}

void VornReader::ReadList(QObject* AList)
{
    const QMetaObject* itemClass = listItemClass(AList);
    auto* list = qobject_cast<TList*>(AList);
    ListNameGuard guard(FReader);
    if (list)
        list->clear();
    FReader.ReadBeginArray();
    while (FReader.HasNext()) {
        if (FReader.IsNull()) {
            FReader.ReadNull();
            continue;
        }
        bool skipped = false;
        QObject* item = ReadSingleObject(itemClass, &skipped);
        if (skipped)
            continue;
        fixOwners(item, AList);
        if (list)
            list->add(item, true);
        else
            delete item;
    }
    FReader.ReadEndArray();
}

void VornReader::ReadCollection(QObject* ACollection)
{
    const QMetaObject* itemClass = listItemClass(ACollection);
    auto* collection = qobject_cast<TCollection*>(ACollection);
    auto* adder = dynamic_cast<IVornBaseCollectionIO*>(ACollection);
    ListNameGuard guard(FReader);
    if (collection)
        collection->clear();
    FReader.ReadBeginArray();
    while (FReader.HasNext()) {
        if (FReader.IsNull()) {
            FReader.ReadNull();
            continue;
        }
        bool skipped = false;
        std::unique_ptr<QObject> read(ReadSingleObject(itemClass, &skipped));
        auto* source = qobject_cast<TPersistent*>(read.get());
        if (!source)
            continue;
        TCollectionItem* item = adder ? adder->AddItem(source) : collection ? collection->add() : nullptr;
        if (item && !item->assign(source))
            throw Exception(QStringLiteral("Cannot assign a %1 to a %2")
                                .arg(vornClassName(source), vornClassName(item)));
    }
    FReader.ReadEndArray();
}

void VornReader::ReadBitmap(QObject* APicture)
{
    if (FReader.IsNull()) {
        FReader.ReadNull();
        return;
    }
    const QString text = FReader.ReadString();
    if (text.isEmpty())
        return;
    const QByteArray bytes = hexBytes(text);
    bool loaded = false;
    if (auto* picture = qobject_cast<TPicture*>(APicture))
        loaded = picture->loadFromBytes(bytes);
    else if (auto* bitmap = qobject_cast<TBitmap*>(APicture))
        loaded = bitmap->loadFromBytes(bytes);
    if (!loaded)
        throw Exception(QStringLiteral("Bitmap image is not valid"));
}

void VornReader::ReadStrings(QObject* AStrings)
{
    auto* strings = qobject_cast<TStrings*>(AStrings);
    if (strings)
        strings->clear();
    FReader.ReadBeginArray();
    while (FReader.HasNext()) {
        if (FReader.IsNull()) {
            FReader.ReadNull();
            continue;
        }
        QString s = FReader.ReadString();
        if (strings)
            strings->add(s);
    }
    FReader.ReadEndArray();
}

} // namespace vorn
