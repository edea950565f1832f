/*
 * Keeps named objects in a process-wide linked list and stores each one as a JSON file.
 * afterConstruction enters the object in the list and registers its class; the destructor takes it
 * out again. Save turns the object into text and writes it to the file that getfn names, Load goes
 * the other way, and both turn a standard exception into a log entry and false. The links live in
 * the objects themselves, so an object can be in one list only.
 */
#include "persistence/TAO.h"

#include "core/ClassRegistry.h"
#include "core/ExePath.h"
#include "logging/LogTest.h"
#include "persistence/TextFiles.h"
#include "persistence/VornJson.h"

#include <QDir>
#include <QFile>

#include <unordered_set>

namespace vorn {

namespace {

// Classes this thread has registered already; spares the registry's lock on every construction.
thread_local std::unordered_set<const QMetaObject*> t_registered;

} // namespace

// ---- TAO

TAO::TAO(QObject* parent)
    : TPersistent(parent)
{
}

// An object whose afterConstruction never ran is not in the list; remove then does nothing.
TAO::~TAO()
{
    AO()->remove(this);
}

// Has to run after the constructors: inside TAO's own constructor metaObject() would still give
// TAO, not the descendant.
void TAO::afterConstruction()
{
    AO()->add(this);
    const QMetaObject* meta = metaObject();
    if (!t_registered.contains(meta)) {
        ClassRegistry& registry = ClassRegistry::instance();
        // The class and each ancestor up to TPersistent that is not registered yet.
        for (const QMetaObject* m = meta; m; m = m->superClass()) {
            if (!registry.isRegistered(m))
                registry.registerClass(m);
            if (m == &TPersistent::staticMetaObject)
                break;
        }
        // Marked after the loop, so a class whose registration raised is tried again at the next
        // construction.
        t_registered.insert(meta);
    }
    AfterCreate();
}

QString TAO::GetAOName() const
{
    if (fAOName.isEmpty())
        return u'(' + vornClassName(this) + u')';
    return fAOName;
}

QString TAO::GetInfo() const
{
    return Finfo.isEmpty() ? QStringLiteral("()") : Finfo;
}

QString TAO::getfn() const
{
    // A file name set through setfn is returned as it is, without the CFG folder and without the
    // check below.
    if (!Ffn.isEmpty())
        return Ffn;
    const QString folder = joinPath(exeDir(), QStringLiteral("CFG"));
    QDir().mkpath(folder);
    QString name = GetAOName();
    if (name.isEmpty())
        name = vornClassName(this);
    name += QLatin1String(".json");
    if (nameLeavesFolder(name)) {
        ostel(this)->error(QStringLiteral("TAO.getfn"),
            QVariant(QStringLiteral("The name \"%1\" leaves the folder %2").arg(name, folder)));
        return {};
    }
    return joinPath(folder, name);
}

bool TAO::Save()
{
    try {
        // The text is complete before the file is touched, so an object that fails to serialize
        // leaves the old file as it was.
        const QString text = vornj(this);
        const QString fn = getfn();
        if (fn.isEmpty())
            return false; // refused and reported by getfn
        writeTextFile(fn, text);
        return QFile::exists(fn);
    } catch (const std::exception& e) {
        ostel(this)->error(QVariant(exceptionMessage(e)));
        return false;
    }
}

bool TAO::Load()
{
    try {
        const QString fn = getfn();
        if (fn.isEmpty() || !QFile::exists(fn))
            return false;
        // True says that no exception escaped the load; errors caught inside it are logged there.
        return vornjtoObject(readTextFile(fn), this);
    } catch (const std::exception& e) {
        ostel(this)->error(QVariant(exceptionMessage(e)));
        return false;
    }
}

void TAO::setAOName(const QString& value)
{
    fAOName = value;
}

QString TAO::AOIcon() const
{
    return FAOIcon;
}

void TAO::setAOIcon(const QString& value)
{
    FAOIcon = value;
}

void TAO::setInfo(const QString& value)
{
    Finfo = value;
}

void TAO::setfn(const QString& value)
{
    Ffn = value;
}

QString TAO::rawAOName() const
{
    return fAOName;
}

QString TAO::rawfn() const
{
    return Ffn;
}

QString TAO::rawInfo() const
{
    return Finfo;
}

// ---- AO

void TAOList::add(TAO* object)
{
    std::lock_guard lock(m_lock);
    // A second call keeps the object's place and the count.
    if (object->m_inAO)
        return;
    object->m_inAO = true;
    object->m_aoPrev = m_last;
    object->m_aoNext = nullptr;
    if (m_last)
        m_last->m_aoNext = object;
    else
        m_first = object;
    m_last = object;
    ++m_count;
}

void TAOList::remove(TAO* object)
{
    std::lock_guard lock(m_lock);
    if (!object->m_inAO)
        return;
    if (object->m_aoPrev)
        object->m_aoPrev->m_aoNext = object->m_aoNext;
    else
        m_first = object->m_aoNext;
    if (object->m_aoNext)
        object->m_aoNext->m_aoPrev = object->m_aoPrev;
    else
        m_last = object->m_aoPrev;
    object->m_aoPrev = object->m_aoNext = nullptr;
    object->m_inAO = false;
    --m_count;
}

int TAOList::count() const
{
    std::lock_guard lock(m_lock);
    return m_count;
}

bool TAOList::contains(const TAO* object) const
{
    std::lock_guard lock(m_lock);
    // Reads the flag in the object instead of walking the list, so the pointer must be null or
    // point to a live object.
    return object && object->m_inAO;
}

QList<TAO*> TAOList::items() const
{
    std::lock_guard lock(m_lock);
    QList<TAO*> out;
    out.reserve(m_count);
    for (TAO* o = m_first; o; o = o->m_aoNext)
        out.append(o);
    return out;
}

TAOList* AO()
{
    // Never destroyed, so TAO destructors that run while the process ends still find it.
    static TAOList* list = new TAOList; // lives until the process ends
    return list;
}

// ---- GetGenericListType

QString GetGenericListType(const QString& S)
{
    const qsizetype p1 = S.indexOf(u'<'); // -1 when none: the text is taken from the start
    // The first ">" counts, even with nesting: in "A<B<C>>" p1 is 1 and p2 is 5, which gives
    // "B<C".
    const qsizetype p2 = S.indexOf(u'>', p1 + 1);
    if (p2 < 0)
        return {};
    QString inner = S.mid(p1 + 1, p2 - p1 - 1);
    const qsizetype dot = inner.indexOf(u'.');
    if (dot >= 0)
        inner.remove(0, dot + 1);
    return inner;
}

} // namespace vorn
