/*
 * Builds, once per class, the table of properties that the JSON walker loops over, and decodes the
 * attributes attached to a class as Qt class info. classTable asks propertyAttributes about each
 * property and folds the answers into its entry, together with the kind, the output name and the
 * flags. Finished tables stay in a process-wide map behind a mutex and are never freed, so a
 * returned reference stays valid.
 */
#include "serializer/SerializerSupport.h"

#include "core/ClassRegistry.h"
#include "core/Properties.h"

#include <QMetaClassInfo>

#include <mutex>

namespace vorn {

namespace serializer_internal {

// ---- per-class property tables

QString unqualified(const char* name)
{
    QString s = QString::fromLatin1(name);
    // "vorn::TPoint" -> "TPoint"; template arguments keep their own qualification.
    const qsizetype angle = s.indexOf(u'<');
    // The search runs backwards from the angle bracket. In "ns::TList<ns::TItem>" the bracket is
    // at 9, the last "::" before it at 2, and the result is "TList<ns::TItem>".
    const qsizetype colons = s.lastIndexOf(QLatin1String("::"), angle < 0 ? -1 : angle);
    return colons < 0 ? s : s.mid(colons + 2);
}

const ClassTable& classTable(const QMetaObject* meta)
{
    static std::mutex lock;
    // The tables live to the end of the process.
    static auto* const tables = new QHash<const QMetaObject*, const ClassTable*>;
    // Held while a table is being built as well, so two threads asking for the same class cannot
    // both build it.
    std::lock_guard guard(lock);
    if (const ClassTable* t = tables->value(meta))
        return *t;
    auto* t = new ClassTable;
    const QStringList hidden = attributeTargets(meta, "NotPublished");
    // Begins after QObject's own properties, which keeps objectName out of the table. Inherited
    // properties come before the class's own.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        PropEntry e;
        e.p = meta->property(i);
        e.name = QString::fromLatin1(e.p.name());
        e.outName = e.name;
        e.published = !hidden.contains(e.name, Qt::CaseInsensitive);
        e.isList = e.name == QLatin1String("List");
        e.writable = e.p.isWritable();
        // Both answers are stored, index 0 for an ordinary object and 1 for a list, because the
        // refused names differ between them.
        e.allowedName[0] = TRttiJsonWalker::isAllowedName(false, e.name);
        e.allowedName[1] = TRttiJsonWalker::isAllowedName(true, e.name);
        // A QUuid is treated as a record here whatever propertyKind says; DeserializeProperty
        // repeats this rule and must stay in step.
        e.kind = e.p.metaType().id() == QMetaType::QUuid ? tkRecord : propertyKind(e.p);
        if (e.p.isEnumType() || e.p.isFlagType())
            e.enumeration = e.p.enumerator();
        e.vornArray = e.kind == tkRecord && unqualified(e.p.metaType().name()).startsWith(QLatin1String("TVornArray"));
        // When an attribute occurs twice for a property, the later one wins.
        for (const auto& a : propertyAttributes(meta, e.name)) {
            if (dynamic_cast<const TNotSerializableProperty*>(a.get())) {
                e.notSerializable = true;
            } else if (auto* c = dynamic_cast<const TCommentProperty*>(a.get())) {
                e.comment = c->Comment();
                e.hasComment = true;
            } else if (auto* n = dynamic_cast<const TCustomNameProperty*>(a.get())) {
                e.outName = n->Name();
            }
        }
        e.type = e.p.metaType();
        e.index = e.p.propertyIndex();
        // Has to follow the attribute loop, since a custom name replaces outName there.
        e.outKey = nameKey(e.outName);
        t->props.push_back(std::move(e));
    }
    const QString className = vornClassName(meta);
    t->genericList = startsWithCS(className, "TObjectList") || startsWithCS(className, "TList")
        || startsWithCS(className, "TVornList");
    tables->insert(meta, t);
    return *t;
}

} // namespace serializer_internal

// ---- attributes

TCustomAttribute::~TCustomAttribute() = default;

// Class info comes in two shapes: the key "TNotSerializableProperty" with a comma-separated list
// of properties as its value, or a key such as "TCustomNameProperty:Width" whose value is the
// attribute's text. Property names match without regard to case. The count includes base classes,
// whose entries come first, so a derived class's custom name overrides an inherited one in
// classTable.
std::vector<std::unique_ptr<TCustomAttribute>> propertyAttributes(const QMetaObject* meta, const QString& aProperty)
{
    std::vector<std::unique_ptr<TCustomAttribute>> out;
    for (int i = 0; i < meta->classInfoCount(); ++i) {
        const QMetaClassInfo info = meta->classInfo(i);
        const QString key = QString::fromLatin1(info.name());
        const QString value = QString::fromUtf8(info.value());
        if (key == QLatin1String("TNotSerializableProperty")) {
            for (const QString& part : value.split(u','))
                if (part.trimmed().compare(aProperty, Qt::CaseInsensitive) == 0)
                    out.push_back(std::make_unique<TNotSerializableProperty>());
            continue;
        }
        const qsizetype colon = key.indexOf(u':');
        if (colon < 0 || key.mid(colon + 1).compare(aProperty, Qt::CaseInsensitive) != 0)
            continue;
        const QStringView attribute = QStringView(key).left(colon);
        if (attribute == QLatin1String("TCommentProperty"))
            out.push_back(std::make_unique<TCommentProperty>(value));
        else if (attribute == QLatin1String("TCustomNameProperty"))
            out.push_back(std::make_unique<TCustomNameProperty>(value));
    }
    return out;
}

} // namespace vorn
