/*
 * Lists the property names of an object's class and turns a single property into text. The
 * recursive listing walks class descriptions rather than live objects: below a property of a class
 * type it follows the declared type, so a nested property that is null at run time still
 * contributes its paths. GetPropsR handles the top level itself and hands nested classes to
 * walkType, which calls itself with a longer prefix. The two share one set of classes, the current
 * path, which stops a class that refers to itself from recursing for ever.
 */
#include "serializer/LibRTTI.h"

#include "core/Properties.h"
#include "logging/LogTest.h"
#include "rtl/TypeKinds.h"

#include <QMetaEnum>
#include <QMetaProperty>

#include <QSet>

namespace vorn {

namespace {

// Qt numbers properties from the root class, so objectName is index 0 of QObject. A gadget's first
// property has index 0 as well, which is why the declaring class is compared too.
bool isObjectName(const QMetaProperty& p)
{
    return p.propertyIndex() == 0 && p.enclosingMetaObject() == &QObject::staticMetaObject;
}

bool isPublished(const QMetaObject* meta, const QMetaProperty& p)
{
    return !hasAttribute(meta, "NotPublished", QString::fromLatin1(p.name()));
}

bool isMethodKind(TTypeKind k)
{
    return k == tkMethod || k == tkProcedure;
}

// The properties of meta, its own first, then those of each ancestor.
QList<QMetaProperty> ownFirst(const QMetaObject* meta)
{
    QList<QMetaProperty> out;
    // Each class contributes only the range from its own offset to its count. With a base holding
    // indexes 1 and 2 and a derived class holding 3 and 4, the result is 3, 4, 1, 2.
    for (const QMetaObject* m = meta; m; m = m->superClass())
        for (int i = m->propertyOffset(); i < m->propertyCount(); ++i) {
            const QMetaProperty p = m->property(i);
            if (!isObjectName(p))
                out.append(p);
        }
    return out;
}

void walkType(const TaRTTI* lister, const QMetaObject* meta, const QString& prefix, TStringList& out,
              QSet<const QMetaObject*>& path)
{
    // Logged before the path test, so a class that is met again and not expanded still shows in
    // the log.
    ostel(lister)->Send(QStringLiteral("DoType ") + prefix, QString::fromLatin1(meta->className()), vornNormal);
    if (path.contains(meta))
        return; // a class that reaches itself again is listed once per path
    path.insert(meta);
    // Starting at propertyOffset leaves inherited properties out below the top level, whereas
    // GetPropsR includes them for the root class.
    for (int i = meta->propertyOffset(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (isObjectName(p) || !p.isReadable() || !isPublished(meta, p))
            continue;
        const TTypeKind kind = propertyKind(p);
        if (isMethodKind(kind))
            continue;
        const QString name = prefix + u'.' + QString::fromLatin1(p.name());
        out.add(name);
        if (kind == tkClass)
            if (const QMetaObject* nested = p.metaType().metaObject())
                walkType(lister, nested, name, out, path);
    }
    // Taking the class off again keeps the set to the current branch, so two sibling properties of
    // the same class are both expanded.
    path.remove(meta);
}

} // namespace

TaRTTI::TaRTTI(QObject* parent) : TPersistent(parent) {}
TaRTTI::~TaRTTI() = default;

std::unique_ptr<TStringList> TaRTTI::GetProps(const QObject* CheckObject) const
{
    if (!CheckObject || CheckObject == this)
        return nullptr;
    auto list = std::make_unique<TStringList>();
    for (const QMetaProperty& p : ownFirst(CheckObject->metaObject()))
        list->add(QString::fromLatin1(p.name()));
    return list;
}

std::unique_ptr<TStringList> TaRTTI::GetPropsR(const QObject* CheckObject) const
{
    auto list = std::make_unique<TStringList>();
    if (!CheckObject || CheckObject == this)
        return list;
    const QMetaObject* meta = CheckObject->metaObject();
    QSet<const QMetaObject*> path;
    // The root counts as visited from the start: a property of the root's own class is listed by
    // name but not expanded.
    path.insert(meta);
    for (const QMetaProperty& p : ownFirst(meta)) {
        if (!p.isReadable() || !isPublished(meta, p))
            continue;
        const TTypeKind kind = propertyKind(p);
        if (isMethodKind(kind))
            continue;
        const QString name = QString::fromLatin1(p.name());
        list->add(name);
        if (kind == tkClass)
            if (const QMetaObject* nested = p.metaType().metaObject())
                walkType(this, nested, name, *list, path);
    }
    return list;
}

QString TaRTTI::GetPropVal(const QObject* aobject, const QString& aPropname) const
{
    if (!aobject || aobject == this)
        return QString();
    const QMetaObject* meta = aobject->metaObject();
    // The lookup covers inherited properties and objectName, but takes one plain name. A dotted
    // path from GetPropsR matches nothing and gives the empty text.
    const int index = meta->indexOfProperty(aPropname.toLatin1().constData());
    if (index < 0)
        return QString();
    const QMetaProperty p = meta->property(index);
    const QVariant v = p.read(aobject);
    if (p.isEnumType() || p.isFlagType()) {
        const QMetaEnum e = p.enumerator();
        const int ordinal = v.toInt();
        if (p.isFlagType())
            return QString::fromLatin1(e.valueToKeys(ordinal));
        // An ordinal without a key has no name to show, so it comes out as a decimal number.
        const char* key = e.valueToKey(ordinal);
        return key ? QString::fromLatin1(key) : QString::number(ordinal);
    }
    if (v.metaType().id() == QMetaType::Bool)
        return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    if (v.metaType().flags() & QMetaType::PointerToQObject) {
        // The text is the class of the object actually held, which may descend from the declared
        // type.
        const QObject* o = v.value<QObject*>();
        return o ? QString::fromLatin1(o->metaObject()->className()) : QString();
    }
    return v.toString();
}

TaRTTI* aRTTI()
{
    static TaRTTI* const lister = new TaRTTI; // lives to the end of the process
    return lister;
}

} // namespace vorn
