/*
 * Saves objects to JSON text and loads them back under a mode and a list of property paths,
 * keeping one item per object with its text. Paths collect in m_slp; json and LoadFromJson call
 * MakeArray, which derives m_slpFinal from them and copies it to Fprops for the persistence. File
 * work goes through a saver that works on the same item list. The mutex is recursive because
 * operations call one another while holding it, as SaveAll does with json and GetSaver.
 */
#include "persistence/tVornJOps.h"

#include "core/ClassRegistry.h"
#include "core/TextCodec.h"
#include "logging/LogTest.h"
#include "persistence/VornPersistence.h"
#include "persistence/tVornJItem.h"
#include "persistence/tVornJSaverVCL.h"
#include "persistence/tVornStr.h"
#include "rtl/TComponent.h"
#include "rtl/TypeKinds.h"

#include <QBuffer>
#include <QMetaProperty>

#include <algorithm>
#include <memory>

namespace vorn {

namespace {

// Inserts s into a list sorted with letter case ignored, unless an equal entry is there.
void addSorted(QStringList& list, const QString& s)
{
    auto less = [](const QString& a, const QString& b) { return a.compare(b, Qt::CaseInsensitive) < 0; };
    // lower_bound finds the first entry not less than s, so an equal one can only sit right there.
    // With "root.Font" held, adding "root.font" changes nothing and the first spelling stays.
    auto it = std::lower_bound(list.begin(), list.end(), s, less);
    if (it != list.end() && it->compare(s, Qt::CaseInsensitive) == 0)
        return;
    list.insert(it, s);
}

QString nameOf(const QObject* object)
{
    // The cast of a null object yields null, so null falls through to the empty name and callers
    // need no check of their own.
    if (auto* component = qobject_cast<const TComponent*>(object))
        return component->name();
    return object ? object->objectName() : QString();
}

} // namespace

tVornJOps::tVornJOps(QObject* aaObject)
    : FaObject(aaObject)
{
    init();
}

tVornJOps::tVornJOps(const QMetaObject* aaClass)
    : FaClass(aaClass)
{
    init();
}

void tVornJOps::init()
{
    FItems = new TGenericObjectList(this); // owns the items
    Flog = new TStringList(this);
    FPropList = new TStringList(this);
}

tVornJOps::~tVornJOps()
{
    // The saver refers to the item list: it goes first.
    delete std::exchange(fSaver, nullptr);
}

// ---- saves and loads

tVornJItem* tVornJOps::json(QObject* aaObject, const QString& aname)
{
    std::lock_guard guard(m_lock);
    QObject* object = aaObject ? aaObject : FaObject;
    if (!object)
        return nullptr;
    QByteArray bytes;
    std::unique_ptr<TStringList> trace;
    // Declared outside the scope below because its property list is still read after the settings
    // are restored.
    VornPersistence facade;
    {
        // The persistence's settings change for this thread only, and only for this save.
        const VornPersistenceScope scope;
        VornPersistence::SetExcludeProperties({});
        MakeArray();
        LogBefore(QStringLiteral("json"));
        QBuffer stream(&bytes);
        stream.open(QIODevice::WriteOnly);
        trace.reset(facade.PelmSaveSettingsToStream(object, Fmode, Fprops, VornJsonLog.load(),
            VornJsonLogOnlyExcluded.load(), VornJsonLogEvents.load(), VornJsonExComps.load(), &stream));
    }
    if (VornJsonLog.load())
        ostel(this)->Send(QStringLiteral("VornJWRITERlog"), trace.get());
    FPropList->assign(facade.proplist());
    fJson = decodeText(bytes);
    // The count is taken before AddItem can append, so the first object saved without a name is
    // called "0".
    const QString name = aname.isEmpty() ? QString::number(FItems->count()) : aname;
    tVornJItem* item = AddItem(fJson, object, name);
    // The item copies both lists, so the facade and the trace can be freed on return.
    item->setProplist(facade.proplist());
    item->setParseLog(trace.get());
    LogAfter(QStringLiteral("json"));
    return item;
}

QString tVornJOps::LoadFromJson(QObject* aaObject, const QString& j)
{
    if (j.isEmpty()) {
        ostel(this)->error(QVariant(QStringLiteral(" tVornJOps.LoadObject - no json")));
        return {};
    }
    std::lock_guard guard(m_lock);
    try {
        // A null object is a failure here; unlike json and LoadObject, this method does not fall
        // back to FaObject.
        if (!aaObject)
            throw Exception(QStringLiteral("No object to read into"));
        {
            // Type key, IO reference, root object, exclude list and exclude-components flag change
            // for this thread only, and are as they were when the scope closes.
            const VornPersistenceScope scope;
            VornPersistence::SetRootObject(aaObject);
            VornPersistence::SetIOReference(aaObject);
            VornPersistence::SetClassTypeVariable(QString());
            // The text is stored before it is read, so the item keeps it even when the load fails.
            // An item created here has only its object and text until AddItem fills in the rest.
            GetItem(aaObject)->setJson(j);
            VornPersistence::SetExcludeProperties({});
            MakeArray();
            VornPersistence::SetGExcludeComponents(false);
            LogBefore(QStringLiteral("LoadFromJson"));
            QByteArray bytes = encodeText(j);
            QBuffer stream(&bytes);
            stream.open(QIODevice::ReadOnly);
            VornPersistence facade;
            std::unique_ptr<TStringList> trace(facade.PelmLoadSettingsFromStream(aaObject, Fmode, Fprops,
                VornJsonLog.load(), VornJsonLogOnlyExcluded.load(), VornJsonLogEvents.load(), VornJsonExComps.load(),
                &stream));
            if (VornJsonLog.load())
                ostel(this)->Send(QStringLiteral("vornjREADERlog"), trace.get());
        }
        LogAfter(QStringLiteral("LoadFromJson"));
        return j;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral(" tVornJOps.LoadObject"), QVariant(exceptionMessage(e)));
        return {};
    }
}

QString tVornJOps::SaveObject(QObject* aaObject, const QString& afn, const QString& aname)
{
    std::lock_guard guard(m_lock);
    // Without an object json answers null, and nothing is written.
    if (tVornJItem* item = json(aaObject, aname))
        GetSaver()->SaveItemToFile(item, afn, aname);
    return {};
}

void tVornJOps::SaveAll(const QString& afn)
{
    std::lock_guard guard(m_lock);
    // Loops over a copy because json can append to FItems: an item with a null object makes it
    // save FaObject, which may not have an item yet.
    const QList<QObject*> items = FItems->items();
    for (QObject* o : items) {
        auto* item = static_cast<tVornJItem*>(o);
        // Handing the name back keeps it; for an empty one json would use the item count.
        json(item->aObject(), item->name());
    }
    if (afn.isEmpty())
        GetSaver()->SaveAllToFiles();
    else
        GetSaver()->SaveAllToSingleFile(afn);
}

QString tVornJOps::LoadObject(QObject* aaObject, const QString& afn, const QString& aname)
{
    std::lock_guard guard(m_lock);
    try {
        const QString text = GetSaver()->LoadItemFromFile(afn, aname);
        // Returns before GetItem, so an empty text neither creates an item nor replaces the text
        // of an existing one.
        if (text.isEmpty()) {
            ostel(this)->error(QVariant(QStringLiteral(" tVornJOps.LoadObject - no json")));
            return {};
        }
        QObject* object = aaObject ? aaObject : FaObject;
        if (!object)
            throw Exception(QStringLiteral("No object to read into"));
        GetItem(object)->setJson(text);
        QByteArray bytes = encodeText(text);
        QBuffer stream(&bytes);
        stream.open(QIODevice::ReadOnly);
        VornPersistence::LoadSettingsFromStream(object, &stream);
        return text;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral(" tVornJOps.LoadObject"), QVariant(exceptionMessage(e)));
        return {};
    }
}

int tVornJOps::LoadMeta(const QString& afn)
{
    std::lock_guard guard(m_lock);
    return GetSaver()->LoadMeta(afn);
}

// ---- paths

QString tVornJOps::checkProp(const QString& aPropName) const
{
    // The prefix is matched with letter case ignored, dot included: "Font" becomes "root.Font",
    // "ROOT.Font" stays as it is, and a bare "root" becomes "root.root".
    if (aPropName.toLower().startsWith(QLatin1String("root.")))
        return aPropName;
    return QStringLiteral("root.") + aPropName;
}

void tVornJOps::ap(const QString& aPropName)
{
    std::lock_guard guard(m_lock);
    addSorted(m_slp, checkProp(aPropName));
}

void tVornJOps::apo(const QString& aPropName)
{
    // The wildcard follows the name directly, so "Font" is stored as "root.Font*".
    ap(aPropName + u'*');
}

int tVornJOps::apd()
{
    std::lock_guard guard(m_lock);
    if (!FaObject)
        return 0;
    const QMetaObject* meta = FaObject->metaObject();
    int count = 0;
    // Starts behind QObject's own properties, which leaves out objectName but keeps those
    // inherited from classes in between.
    for (int i = QObject::staticMetaObject.propertyCount(); i < meta->propertyCount(); ++i) {
        const QMetaProperty p = meta->property(i);
        if (propertyKind(p) == tkMethod)
            continue;
        ap(QString::fromLatin1(p.name()));
        // Counts the properties visited, including those whose path was already in the list.
        ++count;
    }
    return count;
}

void tVornJOps::clear()
{
    std::lock_guard guard(m_lock);
    // The list owns its items, so pointers answered earlier by json or GetItem are invalid after
    // this. The paths stay.
    FItems->clear();
}

void tVornJOps::reset()
{
    std::lock_guard guard(m_lock);
    clear();
    m_slp.clear();
    Fprops.clear();
}

const QStringList& tVornJOps::checklist()
{
    m_slpFinal.clear();
    for (const QString& s : m_slp)
        addSorted(m_slpFinal, s);
    // Include mode also needs the parents of each entry: "root.Font.Size" brings in "root.Font",
    // and "root", which the loop below takes out. addSorted drops parents shared by several
    // entries.
    if (Fmode == vornjInc) {
        TDelimitedStringList entries;
        entries.setDelimiter(dot);
        entries.setItems(m_slpFinal);
        std::unique_ptr<TDelimitedStringList> parents(tVornStr::Spider(&entries));
        for (const QString& s : parents->items())
            addSorted(m_slpFinal, s);
    }
    for (qsizetype i = 0; i < m_slpFinal.size(); ++i) {
        if (m_slpFinal[i].compare(QLatin1String("root"), Qt::CaseInsensitive) == 0) {
            m_slpFinal.removeAt(i);
            // addSorted lets in no duplicates, so there is at most one "root" and the search can
            // stop.
            break;
        }
    }
    return m_slpFinal;
}

void tVornJOps::MakeArray()
{
    checklist();
    // Replaces the whole list, so paths given through setProps last only until the next json or
    // LoadFromJson; lasting ones belong in m_slp.
    Fprops = m_slpFinal;
}

// ---- items

tVornJItem* tVornJOps::GetItem(QObject* aaObject)
{
    // Items are matched by object pointer. This takes no lock itself; json and the load methods
    // call it with m_lock held.
    for (QObject* o : FItems->items()) {
        auto* item = static_cast<tVornJItem*>(o);
        if (item->aObject() == aaObject)
            return item;
    }
    auto* item = new tVornJItem;
    item->setaObject(aaObject);
    FItems->add(item);
    return item;
}

tVornJItem* tVornJOps::AddItem(const QString& aJson, QObject* aObject, const QString& aname)
{
    tVornJItem* item = GetItem(aObject);
    item->setJson(aJson);
    if (!aname.isEmpty())
        item->setName(aname);
    item->setaObject(aObject);
    item->setVornJO(this);
    // aObject must not be null here, although GetItem would accept it.
    const QMetaObject* meta = aObject->metaObject();
    item->setIsComp(VornPersistence::IsControl(meta));
    item->setClassname(vornClassName(meta));
    if (item->IsComp()) {
        const QString name = nameOf(aObject);
        // A name already given wins over the component's own. As json passes a non-empty name,
        // this matters only for direct calls of AddItem.
        if (!name.isEmpty() && item->name().isEmpty())
            item->setName(name);
        // Parent is read by property name, so a class without it gives an invalid variant, hence a
        // null pointer, and ParentName is left alone.
        const QVariant parent = aObject->property("Parent");
        if (QObject* p = parent.value<QObject*>())
            item->setParentName(nameOf(p));
        if (auto* component = qobject_cast<TComponent*>(aObject); component && component->owner())
            item->setOwnerName(component->owner()->name());
    }
    AfterAdd(item);
    return item;
}

void tVornJOps::AfterAdd(tVornJItem*) {}

tVornjSaver* tVornJOps::GetSaver()
{
    std::lock_guard guard(m_lock);
    if (!fSaver) {
        auto* saver = new tVornJSaverVCL;
        // Handing over the list once is enough, because FItems is created in init and afterwards
        // only emptied or filled.
        saver->setItems(FItems);
        fSaver = saver;
        ostel(this)->Send(QVariant(QStringLiteral("Created VCL saver")), static_cast<const QObject*>(fSaver), vornNormal);
    }
    return fSaver;
}

// ---- log lines

void tVornJOps::LogBefore(const QString& ainfo)
{
    tLogTest* log = ostel(this);
    log->Send(QVariant(QStringLiteral("START OPERATION ") + ainfo), vornNormal);
    log->Send(QStringLiteral("mode"), QVariant(tVornJModeName(Fmode)), vornNormal);
    // Callers run MakeArray first, so this shows the paths the operation really uses, parents
    // included.
    log->Send(QStringLiteral("Props"), QVariant(Fprops), vornNormal);
}

void tVornJOps::LogAfter(const QString& ainfo)
{
    // Not reached when the operation throws, so a START line without its END line marks a failed
    // one.
    ostel(this)->Send(QVariant(QStringLiteral("END OPERATION ") + ainfo), vornNormal);
}

} // namespace vorn
