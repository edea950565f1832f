/*
 * Saves objects through VornWriter and loads them through VornReader, and answers questions about
 * their classes, properties and colours. A save or load constructs the writer or reader, copies
 * the current settings into it, switches the separators to "." and "," with a FormatOverride, and
 * only then calls Write or Read. Settings come from the innermost VornPersistenceScope of the
 * calling thread, or from one mutex-guarded process-wide record when no scope is open; the two
 * custom property handlers are process-wide even inside a scope. The filtered Pelm methods also
 * keep a trace and a path list in the instance, which carry over between calls.
 */
#include "persistence/VornPersistence.h"

#include "core/ClassRegistry.h"
#include "core/FormatSettings.h"
#include "core/HexDigit.h"
#include "rtl/TStringList.h"
#include "persistence/VornReader.h"
#include "persistence/VornWriter.h"

#include <QBuffer>
#include <QFile>
#include <QMetaEnum>
#include <QPointer>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <atomic>
#include <mutex>

namespace vorn {

namespace {

// The process-wide settings. Guarded so that threads see whole values; they are still shared.
struct Settings {
    // Guards the members below except excludeComponents, which is atomic and is read and written
    // without it. It is not recursive, so no code holding it may call a getter or setter that
    // locks again.
    std::mutex lock;
    QString classTypeVariable = QStringLiteral("$type");
    // A QPointer turns null when its object is destroyed, so a deleted root or resolver reads as
    // unset instead of dangling.
    QPointer<QObject> rootObject;
    QPointer<QObject> ioReference;
    VornExcludePropertyListArray excludeProperties;
    VornWriterCustomWritePropertyEvent onCustomWriteProperty;
    VornReaderCustomReadPropertyEvent onCustomReadProperty;
    std::atomic<bool> excludeComponents{false};
};

Settings& settings()
{
    // Never deleted, so code that runs during static destruction can still read the settings. The
    // initialisation of a local static is thread-safe.
    static Settings* s = new Settings; // lives until the process ends
    return *s;
}

// The innermost open scope of this thread, or null.
thread_local VornPersistenceScope* t_scope = nullptr;

// True when meta or one of its ancestors has exactly one of the names. Names are compared rather
// than meta-objects, so "TList" does not match "TList<Integer>". A null meta gives false.
bool chainHas(const QMetaObject* meta, std::initializer_list<QLatin1StringView> names)
{
    for (; meta; meta = meta->superClass()) {
        const QString name = vornClassName(meta);
        for (QLatin1StringView n : names) {
            if (name == n)
                return true;
        }
    }
    return false;
}

// Like chainHas, but matches the start of the name and can also demand that the name contains
// type. The prefix is case-sensitive and type is not: "integer" matches "TList<System.Integer>".
// Both tests must hold for the same class in the chain; an empty type accepts whatever follows the
// prefix.
bool chainHasPrefix(const QMetaObject* meta, std::initializer_list<QLatin1StringView> prefixes, const QString& type)
{
    const QString lowerType = type.toLower();
    for (; meta; meta = meta->superClass()) {
        const QString name = vornClassName(meta);
        for (QLatin1StringView p : prefixes) {
            if (name.startsWith(p) && (lowerType.isEmpty() || name.toLower().contains(lowerType)))
                return true;
        }
    }
    return false;
}

// Default values of the system colours, by index.
constexpr quint32 kSystemColors[] = {0xC8C8C8, 0x000000, 0x99B4D1, 0xBFCDDB, 0xF0F0F0, 0xFFFFFF, 0x646464,
    0x000000, 0x000000, 0x000000, 0xB4B4B4, 0xF4F7FC, 0xABABAB, 0x0078D7, 0xFFFFFF, 0xF0F0F0, 0xA0A0A0, 0x6D6D6D,
    0x000000, 0x000000, 0xFFFFFF, 0x696969, 0xE3E3E3, 0x000000, 0xFFFFE1, 0x000000, 0x0066CC, 0xB9D1EA, 0xD7E4F2,
    0x3399FF, 0xF0F0F0};

// A TColor as 0x00BBGGRR, system colours resolved, the high byte dropped.
quint32 resolveColor(qint32 color)
{
    // A negative value marks a system colour whose low byte is the index into kSystemColors. The
    // table holds 0xRRGGBB while the result is 0x00BBGGRR, so red and blue change places:
    // 0xFF00000D has index 13, entry 0x0078D7, and gives 0xD77800. An index past the end of the
    // table gives black.
    if (color < 0) {
        const quint32 index = quint32(color) & 0xFF;
        const quint32 rgb = index < std::size(kSystemColors) ? kSystemColors[index] : 0;
        return ((rgb >> 16) & 0xFF) | (rgb & 0xFF00) | ((rgb & 0xFF) << 16);
    }
    return quint32(color) & 0xFFFFFF;
}

// A digit as HexVal reads it: "a"-"f" and from "A" up as letters, anything else as a decimal digit,
// so text that is no colour gives a number, never an error.
int lenientHexDigit(char16_t c)
{
    // Lower case needs its own branch because the next line subtracts 55, which suits only upper
    // case: "A" is 65 and gives 10. Other characters can leave the range 0 to 15: "G" gives 16 and
    // a space gives -16.
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    return c >= u'A' ? c - 55 : c - 48;
}

} // namespace

// ---- Colours and class names

quint8 GetColorRed(qint32 color)
{
    return quint8(resolveColor(color) & 0xFF);
}

quint8 GetColorGreen(qint32 color)
{
    return quint8((resolveColor(color) >> 8) & 0xFF);
}

quint8 GetColorBlue(qint32 color)
{
    return quint8((resolveColor(color) >> 16) & 0xFF);
}

// Red sits in the lowest byte and is written first, so 0x000080FF becomes "#FF8000". A system
// colour is resolved on the way, so converting the text back gives its plain colour and not the
// original negative value.
QString ColorToHTMLEx(qint32 color)
{
    const quint32 c = resolveColor(color);
    // Uninitialized is fine here because the "#" and the three passes of the loop set all seven
    // characters.
    QString out(7, Qt::Uninitialized);
    out[0] = u'#';
    const quint8 bytes[3] = {quint8(c & 0xFF), quint8((c >> 8) & 0xFF), quint8((c >> 16) & 0xFF)};
    for (int i = 0; i < 3; ++i) {
        out[1 + 2 * i] = QLatin1Char(hexDigitChar(bytes[i] >> 4));
        out[2 + 2 * i] = QLatin1Char(hexDigitChar(bytes[i]));
    }
    return out;
}

int HexVal(QStringView text)
{
    // A missing or cut-off channel counts as 0, which lets HTMLToColorEx accept short text: "#FF8"
    // yields red 255, with green and blue 0.
    if (text.size() < 2)
        return 0;
    return lenientHexDigit(text[0].unicode()) * 16 + lenientHexDigit(text[1].unicode());
}

// The inverse of ColorToHTMLEx for plain colours: "#FF8000" gives 255 + 128 * 256 + 0 * 65536 =
// 33023. The start positions are clamped to the text's length, so short text produces empty
// pieces, which HexVal reads as 0.
qint32 HTMLToColorEx(QStringView text)
{
    const int red = HexVal(text.mid(std::min<qsizetype>(1, text.size()), 2));
    const int green = HexVal(text.mid(std::min<qsizetype>(3, text.size()), 2));
    const int blue = HexVal(text.mid(std::min<qsizetype>(5, text.size()), 2));
    // In 32 bits, wrapping as the colour's integer does: text that is no colour cannot overflow.
    return qint32(quint32(red) + quint32(green) * 256u + quint32(blue) * 65536u);
}

QString pelmCleanClass(const QString& AClassName)
{
    const qsizetype open = AClassName.indexOf(u'<');
    if (open < 0)
        return {};
    // Takes the first ">" after the first "<", so nested generics are cut at the inner end:
    // "TObjectList<TList<A.TItem>>" leaves "TList<A.TItem", and the step after the last dot gives
    // "TItem".
    const qsizetype close = AClassName.indexOf(u'>', open + 1);
    if (close < 0)
        return {};
    const QString inner = AClassName.mid(open + 1, close - open - 1);
    // Without a dot lastIndexOf returns -1, so mid starts at 0 and the whole inner text is
    // returned.
    return inner.mid(inner.lastIndexOf(u'.') + 1);
}

// ---- Type tests and property information

VornPersistence::VornPersistence() = default;
VornPersistence::~VornPersistence() = default;

TTypeKind VornPersistence::GetPropInfoType(const QMetaProperty& APropInfo)
{
    return propertyKind(APropInfo);
}

QString VornPersistence::GetPropInfoName(const QMetaProperty& APropInfo)
{
    return QString::fromLatin1(APropInfo.name());
}

bool VornPersistence::IsWriteOnly(const QMetaProperty& APropInfo)
{
    return !APropInfo.isReadable();
}

bool VornPersistence::IsReadOnly(const QMetaProperty& APropInfo)
{
    return !APropInfo.isWritable();
}

bool VornPersistence::IsAssignableProperty(QObject* AObject, const QMetaProperty& APropInfo)
{
    if (!AObject || propertyKind(APropInfo) != tkClass)
        return false;
    // Reading a write-only property yields an invalid variant, which converts to null, so such a
    // property counts as holding no object.
    QObject* value = APropInfo.read(AObject).value<QObject*>();
    if (gExcludeComponents())
        return !value || IsComponent(value->metaObject());
    return !value;
}

bool VornPersistence::IsColor(const QString& ATypeName)
{
    return ATypeName == QLatin1StringView("TAlphaColor") || ATypeName == QLatin1StringView("TColor")
        || ATypeName == QLatin1StringView("TGraphicsColor");
}

bool VornPersistence::IsStrokeKind(const QString& ATypeName)
{
    return ATypeName == QLatin1StringView("VornGraphicsStrokeKind");
}

bool VornPersistence::IsFillKind(const QString& ATypeName)
{
    return ATypeName == QLatin1StringView("VornGraphicsFillKind");
}

bool VornPersistence::IsDate(const QString& ATypeName)
{
    return ATypeName == QLatin1StringView("TDate");
}

bool VornPersistence::IsDateTime(const QString& ATypeName)
{
    return ATypeName == QLatin1StringView("TDateTime");
}

bool VornPersistence::IsTime(const QString& ATypeName)
{
    return ATypeName == QLatin1StringView("TTime");
}

bool VornPersistence::IsGenericList(const QMetaObject* AClass, const QString& AType)
{
    return chainHasPrefix(AClass, {QLatin1StringView("TList<"), QLatin1StringView("TObjectList<")}, AType);
}

bool VornPersistence::IsGenericDictionary(const QMetaObject* AClass)
{
    return chainHasPrefix(
        AClass, {QLatin1StringView("TDictionary<"), QLatin1StringView("TObjectDictionary<")}, QString());
}

bool VornPersistence::IsCollection(const QMetaObject* AClass)
{
    return chainHas(AClass, {QLatin1StringView("TCollection")});
}

bool VornPersistence::IsComponent(const QMetaObject* AClass)
{
    return chainHas(AClass, {QLatin1StringView("TComponent"), QLatin1StringView("VornCustomComponent")});
}

bool VornPersistence::IsControl(const QMetaObject* AClass)
{
    return chainHas(AClass, {QLatin1StringView("TControl")});
}

bool VornPersistence::IsList(const QMetaObject* AClass)
{
    return chainHas(AClass, {QLatin1StringView("TList")});
}

bool VornPersistence::IsDescendingClass(const QMetaObject* AClass, const QStringList& ANames)
{
    // The class itself is tested before its ancestors, so a class counts as descending from its
    // own name. A null class gives false.
    for (const QMetaObject* meta = AClass; meta; meta = meta->superClass()) {
        if (ANames.contains(vornClassName(meta)))
            return true;
    }
    return false;
}

bool VornPersistence::IsBitmap(const QMetaObject* AClass)
{
    return chainHas(
        AClass, {QLatin1StringView("TBitmap"), QLatin1StringView("TPicture"), QLatin1StringView("VornBitmap")});
}

bool VornPersistence::IsStrings(const QMetaObject* AClass)
{
    return chainHas(AClass, {QLatin1StringView("TStrings")});
}

QString VornPersistence::GetPropInfoTypeName(const QMetaProperty& APropInfo)
{
    return QString::fromLatin1(APropInfo.typeName());
}

const QMetaObject* VornPersistence::GetPropInfoDataTypeInfoClassType(const QMetaProperty& APropInfo)
{
    // For a property typed as a pointer to a QObject class, the meta type supplies the pointed-to
    // class as declared, not the class of the object currently held.
    return propertyKind(APropInfo) == tkClass ? APropInfo.metaType().metaObject() : nullptr;
}

QString VornPersistence::GetEnumName(const QMetaProperty& APropInfo, int AValue)
{
    // Bool is not an enumeration to Qt, so its names are supplied here; GetEnumValues lists the
    // same two.
    if (APropInfo.metaType().id() == QMetaType::Bool)
        return AValue ? QStringLiteral("True") : QStringLiteral("False");
    if (!APropInfo.isEnumType())
        return {};
    // valueToKey returns null for a value without a key of its own, which becomes an empty string.
    // A combination of flags is such a value unless the enumeration names it.
    return QString::fromLatin1(APropInfo.enumerator().valueToKey(AValue));
}

// Appends to AValues without clearing it, so entries already present stay in front. A property
// that is neither bool nor an enumeration adds nothing.
void VornPersistence::GetEnumValues(TStrings* AValues, const QMetaProperty& APropInfo)
{
    if (!AValues)
        return;
    if (APropInfo.metaType().id() == QMetaType::Bool) {
        AValues->add(QStringLiteral("False"));
        AValues->add(QStringLiteral("True"));
        return;
    }
    if (!APropInfo.isEnumType())
        return;
    const QMetaEnum e = APropInfo.enumerator();
    QList<QPair<int, QString>> values;
    for (int i = 0; i < e.keyCount(); ++i)
        values.append({e.value(i), QString::fromLatin1(e.key(i))});
    // Qt lists keys in declaration order, hence the sort by value. It is stable so that two names
    // for one value stay as declared: B=1, A=0, C=1 gives A, B, C.
    std::stable_sort(values.begin(), values.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& v : values)
        AValues->add(v.second);
}

QObject* VornPersistence::CreateObject(const QString& AClassName, const QMetaObject* BaseClass)
{
    ClassRegistry& registry = ClassRegistry::instance();
    // Both checks work on the class description before an object exists, so a rejected name never
    // runs a constructor. BaseClass itself passes, since inherits accepts the same class.
    const QMetaObject* meta = registry.findClass(AClassName);
    if (!meta)
        throw EVornReaderException(QStringLiteral("Type \"%1\" not found").arg(AClassName));
    if (BaseClass && !meta->inherits(BaseClass))
        throw EVornReaderException(
            QStringLiteral("Type \"%1\" does not inherit from %2").arg(AClassName, vornClassName(BaseClass)));
    return registry.createObject(AClassName);
}

// ---- Process-wide settings

VornPersistenceScope::VornPersistenceScope()
    : m_outer(t_scope)
{
    // Seeded with the values in force; the getters still see the outer scope or the process.
    m_classTypeVariable = VornPersistence::ClassTypeVariable();
    // The scope keeps plain pointers, unlike the process-wide QPointers. The root object and the
    // IO reference must therefore outlive the scope or be replaced before they are deleted.
    m_rootObject = VornPersistence::RootObject();
    m_ioReference = VornPersistence::IOReference();
    m_excludeProperties = VornPersistence::ExcludeProperties();
    m_excludeComponents = VornPersistence::gExcludeComponents();
    // Must come last: once t_scope points here, the getters above would read this scope's own
    // unseeded members.
    t_scope = this;
}

VornPersistenceScope::~VornPersistenceScope()
{
    // Drops whatever was set inside the scope and brings back the outer values. Nested scopes must
    // close in reverse order of opening, or t_scope would point at a destroyed one.
    t_scope = m_outer;
}

QString VornPersistence::ClassTypeVariable()
{
    // No lock is needed for the scope, because t_scope is thread-local. The other scoped getters
    // and setters follow the same pattern.
    if (t_scope)
        return t_scope->m_classTypeVariable;
    std::lock_guard lock(settings().lock);
    return settings().classTypeVariable;
}

void VornPersistence::SetClassTypeVariable(const QString& value)
{
    if (t_scope) {
        t_scope->m_classTypeVariable = value;
        return;
    }
    std::lock_guard lock(settings().lock);
    settings().classTypeVariable = value;
}

QObject* VornPersistence::RootObject()
{
    if (t_scope)
        return t_scope->m_rootObject;
    std::lock_guard lock(settings().lock);
    // The lock protects only the reading of the pointer. It does not keep the object alive after
    // the return, so the caller has to ensure that.
    return settings().rootObject.data();
}

void VornPersistence::SetRootObject(QObject* value)
{
    if (t_scope) {
        t_scope->m_rootObject = value;
        return;
    }
    std::lock_guard lock(settings().lock);
    settings().rootObject = value;
}

QObject* VornPersistence::IOReference()
{
    if (t_scope)
        return t_scope->m_ioReference;
    std::lock_guard lock(settings().lock);
    return settings().ioReference.data();
}

void VornPersistence::SetIOReference(QObject* value)
{
    if (t_scope) {
        t_scope->m_ioReference = value;
        return;
    }
    std::lock_guard lock(settings().lock);
    settings().ioReference = value;
}

VornExcludePropertyListArray VornPersistence::ExcludeProperties()
{
    if (t_scope)
        return t_scope->m_excludeProperties;
    std::lock_guard lock(settings().lock);
    return settings().excludeProperties;
}

void VornPersistence::SetExcludeProperties(const VornExcludePropertyListArray& value)
{
    if (t_scope) {
        t_scope->m_excludeProperties = value;
        return;
    }
    std::lock_guard lock(settings().lock);
    settings().excludeProperties = value;
}

VornWriterCustomWritePropertyEvent VornPersistence::OnCustomWriteProperty()
{
    // Handlers have no copy in VornPersistenceScope, so setting one inside a scope affects other
    // threads and remains after the scope closes.
    std::lock_guard lock(settings().lock);
    return settings().onCustomWriteProperty;
}

void VornPersistence::SetOnCustomWriteProperty(VornWriterCustomWritePropertyEvent handler)
{
    std::lock_guard lock(settings().lock);
    settings().onCustomWriteProperty = std::move(handler);
}

VornReaderCustomReadPropertyEvent VornPersistence::OnCustomReadProperty()
{
    std::lock_guard lock(settings().lock);
    return settings().onCustomReadProperty;
}

void VornPersistence::SetOnCustomReadProperty(VornReaderCustomReadPropertyEvent handler)
{
    std::lock_guard lock(settings().lock);
    settings().onCustomReadProperty = std::move(handler);
}

bool VornPersistence::gExcludeComponents()
{
    if (t_scope)
        return t_scope->m_excludeComponents;
    // Relaxed order is enough because the flag stands alone: no other data is published through
    // it.
    return settings().excludeComponents.load(std::memory_order_relaxed);
}

void VornPersistence::SetGExcludeComponents(bool value)
{
    if (t_scope) {
        t_scope->m_excludeComponents = value;
        return;
    }
    settings().excludeComponents.store(value, std::memory_order_relaxed);
}

// ---- Saves and loads

void VornPersistence::DoCustomWriteProperty(QObject* AObject, const QString& APropertyName, TTypeKind APropertyKind,
    VornJSONWriter* AWriter, bool& ACanWrite)
{
    // The handler is copied out and the lock released before the call, so it may use the settings
    // itself without deadlocking, and replacing it meanwhile does not destroy the running copy.
    // Without a handler ACanWrite keeps the caller's value.
    if (const auto handler = OnCustomWriteProperty())
        handler(AObject, APropertyName, APropertyKind, AWriter, ACanWrite);
}

void VornPersistence::DoCustomReadProperty(QObject* AObject, const QString& APropertyName, TTypeKind APropertyKind,
    VornJSONReader* AReader, bool& ACanRead)
{
    if (const auto handler = OnCustomReadProperty())
        handler(AObject, APropertyName, APropertyKind, AReader, ACanRead);
}

namespace {

template <class W>
void setUpWriter(W& writer)
{
    writer.SetIOReference(VornPersistence::IOReference());
    writer.SetRootObject(VornPersistence::RootObject());
    // The forwarder is installed only if a handler is set now, but it looks the handler up again
    // at each call. Replacing the handler during a save takes effect at once; setting the first
    // one does not reach a writer already set up.
    if (VornPersistence::OnCustomWriteProperty())
        writer.OnCustomWriteProperty = &VornPersistence::DoCustomWriteProperty;
}

template <class R>
void setUpReader(R& reader)
{
    reader.SetIOReference(VornPersistence::IOReference());
    reader.SetRootObject(VornPersistence::RootObject());
    if (VornPersistence::OnCustomReadProperty())
        reader.OnCustomReadProperty = &VornPersistence::DoCustomReadProperty;
}

// Loads start at the beginning of a seekable stream, wherever the caller left it, so a stream just
// written can be loaded directly. Sequential devices such as pipes cannot seek and are read from
// where they are. Saves do not rewind.
void rewind(QIODevice* stream)
{
    if (stream && !stream->isSequential())
        stream->seek(0);
}

} // namespace

void VornPersistence::SaveSettingsToStream(QObject* AObject, QIODevice* AStream)
{
    VornWriter writer(AStream);
    setUpWriter(writer);
    // The override lasts as long as this local, so it must stay in the same block as Write and be
    // created before it.
    const FormatOverride separators(u'.', u',');
    writer.Write(AObject);
}

void VornPersistence::SaveSettingsToFile(QObject* AObject, const QString& AFileName)
{
    // The whole text is built in memory before the file is touched, so an exception while writing
    // the object leaves an existing file as it was. The inner block ends the writer and restores
    // the separators before the text is used.
    QByteArray text;
    {
        VornWriter writer(&text);
        setUpWriter(writer);
        const FormatOverride separators(u'.', u',');
        writer.Write(AObject);
    }
    const QFileInfo info(AFileName);
    // Directories are left out of this branch on purpose: they go on to QSaveFile, whose open
    // fails and raises the exception below.
    if (info.exists() && !info.isFile() && !info.isDir()) {
        // A FIFO or a device is written into, not replaced by a file.
        QFile file(AFileName);
        // A short write counts as a failure, just as a failed open does.
        if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
            throw Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
        return;
    }
    // Whole or nothing where the folder takes a new file; written in place where only the file
    // may be written.
    QSaveFile file(AFileName);
    file.setDirectWriteFallback(true);
    // commit is what puts the new content in place of the old file. If an earlier step fails it is
    // skipped, and QSaveFile discards its temporary file, leaving the old one intact.
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit())
        throw Exception(QStringLiteral("Cannot create file \"%1\". %2").arg(AFileName, file.errorString()));
}

void VornPersistence::LoadSettingsFromStream(QObject* AObject, QIODevice* AStream)
{
    rewind(AStream);
    VornReader reader(AStream);
    setUpReader(reader);
    const FormatOverride separators(u'.', u',');
    reader.Read(AObject);
}

void VornPersistence::LoadSettingsFromFile(QObject* AObject, const QString& AFileName)
{
    QFile file(AFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw Exception(QStringLiteral("Cannot open file \"%1\". %2").arg(AFileName, file.errorString()));
    // The file is read completely and closed before the object is loaded, so it is not held open
    // while properties are set and handlers run. The buffer also gives the reader a seekable
    // stream whatever kind of file was opened.
    QByteArray text = file.readAll();
    file.close();
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    LoadSettingsFromStream(AObject, &buffer);
}

void VornPersistence::dolog(const QString& AText)
{
    if (!m_log)
        return;
    // The list is created with the first line, so logtext() stays null until something has been
    // traced.
    if (!m_logtext)
        m_logtext = std::make_unique<TStringList>();
    m_logtext->add(AText);
}

namespace {

// Returns an empty list rather than null when nothing was traced, so callers can use and delete
// the result without a check.
TStringList* copyLines(const TStringList* lines)
{
    auto* out = new TStringList;
    if (lines)
        out->setItems(lines->items());
    return out;
}

} // namespace

TStringList* VornPersistence::PelmSaveSettingsToStream(QObject* AObject, int amode,
    const VornExcludePropertyListArray& aProps, bool aDoLog, bool /*adoLogOnlyEx*/, bool adoEv, bool aExComps,
    QIODevice* AStream)
{
    // Cleared first, so if Write throws, proplist() is empty instead of showing the paths of an
    // earlier save. The trace is not cleared: after a save with 3 lines, a second one with 2
    // returns 5.
    m_proplist.clear();
    VornWriter writer(AStream);
    writer.SetLog(aDoLog);
    writer.SetOnLog([this](const QString& text) { dolog(text); });
    // dolog drops lines while m_log is false, so this must be set before Write. The value stays
    // after the call and replaces an earlier setLog.
    m_log = aDoLog;
    writer.SetLogEvents(adoEv);
    writer.SetMode(amode);
    writer.SetExcludeComponents(aExComps);
    // Set regardless of adoEv, which is passed only to SetLogEvents.
    writer.SetExcludeEvents(true);
    // Mode 1 passes aProps to ExProps and mode 2 passes it to IncProps. With another mode the list
    // is ignored.
    if (amode == 1)
        writer.ExProps() = aProps;
    else if (amode == 2)
        writer.IncProps() = aProps;
    setUpWriter(writer);
    const FormatOverride separators(u'.', u',');
    writer.Write(AObject);
    TStringList* result = copyLines(m_logtext.get());
    // Copied while the writer still exists, because the path list belongs to it.
    m_proplist.assign(writer.PropList());
    return result;
}

// The reading counterpart of PelmSaveSettingsToStream, with the same modes and the same growing
// trace. It ignores adoEv and leaves m_proplist alone, so proplist() still shows the last save.
TStringList* VornPersistence::PelmLoadSettingsFromStream(QObject* AObject, int amode,
    const VornExcludePropertyListArray& aProps, bool aDoLog, bool /*adoLogOnlyEx*/, bool /*adoEv*/, bool aExComps,
    QIODevice* AStream)
{
    rewind(AStream);
    VornReader reader(AStream);
    reader.SetLog(aDoLog);
    m_log = aDoLog;
    reader.SetOnlog([this](const QString& text) { dolog(text); });
    reader.SetMode(amode);
    reader.SetExcludeComponents(aExComps);
    reader.SetExcludeEvents(true);
    if (amode == 1)
        reader.ExProps() = aProps;
    else if (amode == 2)
        reader.IncProps() = aProps;
    setUpReader(reader);
    const FormatOverride separators(u'.', u',');
    reader.Read(AObject);
    // Copies the instance's whole trace, so lines from earlier saves come before those of this
    // load.
    return copyLines(m_logtext.get());
}

} // namespace vorn
