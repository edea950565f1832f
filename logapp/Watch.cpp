/*
 * Polls chosen properties of registered objects on a thread of its own and keeps them as text
 * lines that other threads can copy. AddObject and AddClass fill the tables; Execute repeats pass
 * and callOnUpdate, and pass turns each value into text with Valstr and stores it with setLine.
 * One recursive mutex guards the tables, while the working flag is atomic, so clear can poll it
 * without the lock. A new watch stays disabled until setenabled(true) starts its thread, which
 * happens once. wm builds the process-wide instance and offers its lines to the live-watch source.
 */
#include "Watch.h"

#include "core/ClassRegistry.h"
#include "core/DateTimeText.h"
#include "core/FloatText.h"
#include "core/FormatSettings.h"
#include "core/MainThreadCall.h"
#include "core/Properties.h"
#include "logging/LogTest.h"
#include "rtl/TStringList.h"

#include <QCoreApplication>
#include <QMetaEnum>
#include <QMetaProperty>
#include <QThread>

#include <cmath>

namespace vorn {

namespace {

// The time of day of a date-time value in the long time format.
QString timeOfDayText(double days)
{
    const FormatSettings& fs = formatSettings();
    return FormatDateTime(fs.longTimeFormat, days, fs);
}

// Bool is left out on purpose of the callers' branches: Valstr writes it as True or False, and
// ResetVal refuses it.
bool isIntegerType(int id)
{
    switch (id) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

} // namespace

TWatch::TWatch(QObject* parent) : TThread(parent)
{
    registerValueTypes();
    m_ex.append(QStringLiteral("tIPCHecker"));
    // Set directly rather than through setenabled, so the first setenabled(true) finds a change of
    // state and starts the thread.
    setStopReason(kDisabled, true);
    ostel(this)->Send(QVariant(QStringLiteral("Watches created")), vornNormal);
}

TWatch::~TWatch()
{
    // The thread runs this class's Execute on this class's tables, so it must be joined before the
    // members are destroyed.
    TWatch::stopAndJoin();
}

void TWatch::setKill(bool value)
{
    setStopReason(kKilled, value);
}

void TWatch::stopAndJoin()
{
    // The kill flag goes first: it ends the loop and also the wait in callOnUpdate, which the main
    // thread could not serve while it is blocked in the join.
    setKill(true);
    TThread::stopAndJoin();
}

void TWatch::setenabled(bool Value)
{
    ostel(this)->Send(QStringLiteral("Watches"), Value, vornNormal);
    // The result is taken as the flag's earlier state, so a call that changes nothing stops here,
    // after it has been logged.
    if (setStopReason(kDisabled, !Value) == !Value)
        return;
    if (Value && !started())
        start(); // once: a thread that ended is not started again
}

void TWatch::AddObject(QObject* aobject)
{
    if (!aobject)
        return;
    try {
        if (m_ex.contains(vornClassName(aobject), Qt::CaseInsensitive))
            return;
        // The class is collected before the object is listed, so a pass that finds the entry also
        // finds its property names.
        AddClass(aobject);
        std::lock_guard lock(m_lock);
        for (const Entry& e : m_objects)
            if (e.key == aobject)
                return;
        // The plain address serves for comparison even after the object is gone; the QPointer
        // turns null at that moment and tells pass not to read it.
        m_objects.append(Entry{aobject, QPointer<QObject>(aobject), {}});
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("twatch.addobject exception"), exceptionMessage(e), vornError);
    }
}

void TWatch::AddClass(QObject* aobject)
{
    if (!aobject)
        return;
    const QString className = vornClassName(aobject);
    std::lock_guard lock(m_lock);
    if (m_classes.contains(className))
        return;
    const QMetaObject* meta = aobject->metaObject();
    const QStringList marked = attributeTargets(meta, "TW");
    QStringList names;
    // Names follow the order of the published properties, and a marked name that is not published
    // is dropped. A class without marked properties is stored with an empty list, so it is not
    // scanned again.
    for (const QMetaProperty& p : publishedProperties(meta)) {
        const QString name = QString::fromLatin1(p.name());
        for (const QString& m : marked)
            if (m == name)
                names.append(name);
    }
    m_classes.insert(className, names);
}

bool TWatch::RemoveObject(QObject* aobject)
{
    // Only addresses are compared, so the object may already be destroyed. Its rows in m_allvalues
    // stay until clear.
    std::lock_guard lock(m_lock);
    for (qsizetype i = 0; i < m_objects.size(); ++i) {
        if (m_objects.at(i).key == aobject) {
            m_objects.removeAt(i);
            return true;
        }
    }
    return false;
}

bool TWatch::SetVal(QObject* aobject, const QString& aprop, const QVariant& aval)
{
    try {
        if (!aobject)
            throw Exception(QStringLiteral("no object"));
        const QMetaProperty p = findProperty(aobject->metaObject(), aprop);
        if (!p.isValid())
            throw Exception(QStringLiteral("Unknown property ") + aprop);
        // A copy is converted to the property's own type before the write, so the text "12" can
        // set an int property to 12. A failed conversion or write ends in the catch block as a
        // logged error and false.
        QVariant v = aval;
        if (!v.convert(p.metaType()) || !p.write(aobject, v))
            throw Exception(QStringLiteral("Invalid property value"));
        return true;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("Cannot set val for ") + aprop, exceptionMessage(e), vornError);
        return false;
    }
}

bool TWatch::ResetVal(QObject* aobject, const QString& aprop)
{
    try {
        if (!aobject)
            throw Exception(QStringLiteral("no object"));
        const QMetaProperty p = findProperty(aobject->metaObject(), aprop);
        if (!p.isValid())
            throw Exception(QStringLiteral("Unknown property ") + aprop);
        const int id = p.metaType().id();
        if (isIntegerType(id))
            return SetVal(aobject, aprop, QVariant(0));
        // The double 0.0 reaches the date and time types through the conversion in SetVal, which
        // needs a converter registered with QMetaType.
        if (id == QMetaType::Double || id == QMetaType::Float || id == qMetaTypeId<TDateTime>()
            || id == qMetaTypeId<TDate>() || id == qMetaTypeId<TTime>())
            return SetVal(aobject, aprop, QVariant(0.0));
        if (id == QMetaType::QString)
            return SetVal(aobject, aprop, QVariant(QString()));
        return false;
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("Cannot reset val for ") + aprop, exceptionMessage(e), vornError);
        return false;
    }
}

QString TWatch::Valstr(const QVariant& v, const QString& atype)
{
    QString text;
    const int id = v.metaType().id();
    if (!v.isValid() || v.isNull()) {
        text.clear();
    } else if (id == QMetaType::QString) {
        text = v.toString();
    } else if (id == QMetaType::QStringList) {
        // The last line gets a line end too: the list a, b gives "a\r\nb\r\n", and an empty list
        // gives an empty text.
        for (const QString& line : v.toStringList())
            text += line + QLatin1String("\r\n");
    } else if (v.metaType().flags().testFlag(QMetaType::PointerToQObject)) {
        QObject* o = v.value<QObject*>();
        if (auto* list = qobject_cast<TStrings*>(o))
            text = list->text();
        else if (o)
            text = u'<' + vornClassName(o) + u'>';
    } else if (isIntegerType(id)) {
        text = v.toString();
    } else if (id == QMetaType::Bool) {
        text = v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    } else if (v.metaType().flags().testFlag(QMetaType::IsEnumeration)) {
        const QMetaObject* scope = v.metaType().metaObject();
        QString name;
        if (scope) {
            // indexOfEnumerator wants the name without its scope: in "Qt::AlignmentFlag" the last
            // colon is at 3, so the part from 4 on, "AlignmentFlag", is looked up. A value without
            // a key is written as its number.
            QByteArray enumName = v.metaType().name();
            const qsizetype colon = enumName.lastIndexOf(':');
            if (colon >= 0)
                enumName = enumName.mid(colon + 1);
            const int index = scope->indexOfEnumerator(enumName.constData());
            if (index >= 0)
                name = QString::fromLatin1(scope->enumerator(index).valueToKey(v.toInt()));
        }
        text = name.isEmpty() ? QString::number(v.toInt()) : name;
    } else if (id == QMetaType::Double || id == QMetaType::Float) {
        text = floatToText(v.toDouble());
    } else if (id == qMetaTypeId<TDateTime>()) {
        text = floatToText(v.value<TDateTime>().value);
    } else if (id == qMetaTypeId<TDate>()) {
        text = floatToText(v.value<TDate>().value);
    } else if (id == qMetaTypeId<TTime>()) {
        text = floatToText(v.value<TTime>().value);
    } else {
        text = v.toString();
    }
    // Without a type name the text stays raw, and an empty value stays empty. With one, a
    // date-time shows only its time of day, so 45000.75 gives 18:00 in the long time format; the
    // test is case-sensitive, hence the lower-case name.
    if (!atype.isEmpty()) {
        if (atype.contains(QLatin1String("tdatetime"))) {
            double days = 0;
            if (id == qMetaTypeId<TDateTime>())
                days = v.value<TDateTime>().value;
            else
                days = v.toDouble();
            text = timeOfDayText(days);
        }
        if (text.isEmpty())
            text = QStringLiteral("(blank)");
    }
    return text;
}

QString TWatch::GetObjName(QObject* aobject)
{
    if (!aobject)
        return QString();
    try {
        const QMetaProperty p = findProperty(aobject->metaObject(), u"name");
        if (p.isValid()) {
            const QString name = p.read(aobject).toString();
            if (!name.isEmpty())
                return name;
        }
    } catch (const std::exception& e) {
        ostel(this)->error(QStringLiteral("Watches get name"), exceptionMessage(e), vornError);
    }
    const QString className = vornClassName(aobject);
    std::lock_guard lock(m_lock);
    // Objects without a name are numbered by class in the order they are met: TFoo, TFoo1, TFoo2.
    // Each call advances the counter, so pass clears the counters first to give the same names
    // again while the list is unchanged.
    int& n = m_counts[className.toLower()];
    ++n;
    return n == 1 ? className : className + QString::number(n - 1);
}

void TWatch::setLine(QStringList& lines, const QString& name, const QString& text, qsizetype* at)
{
    const QString prefix = name + u'=';
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines.at(i).startsWith(prefix, Qt::CaseInsensitive)) {
            lines[i] = prefix + text;
            if (at)
                *at = i;
            return;
        }
    }
    lines.append(prefix + text);
    if (at)
        *at = lines.size() - 1;
}

void TWatch::pass()
{
    m_working.store(true, std::memory_order_release);
    // Failing objects are gathered here and removed after the loop, since removing an entry inside
    // it would upset the iteration over m_objects.
    QList<QObject*> removals;
    {
        // Held for the whole loop, property reads included; GetObjName locks again on the same
        // thread, so the mutex must be recursive.
        std::lock_guard lock(m_lock);
        m_counts.clear();
        for (Entry& e : m_objects) {
            QObject* o = e.object.data();
            if (!o) {
                // A destroyed object keeps its entry and is counted on every pass: two of them
                // over three passes add 6.
                m_nilcount.fetch_add(1);
                continue;
            }
            try {
                const QString name = GetObjName(o);
                if (name.isEmpty())
                    continue;
                const QStringList props = m_classes.value(vornClassName(o));
                for (const QString& p : props) {
                    const QMetaProperty mp = findProperty(o->metaObject(), p);
                    if (!mp.isValid())
                        throw Exception(QStringLiteral("Unknown property ") + p);
                    const QString text = Valstr(mp.read(o), QString::fromLatin1(mp.typeName()).toLower());
                    setLine(e.lines, p, text);
                    qsizetype at = 0;
                    setLine(m_allvalues, name + u'.' + p, text, &at);
                    // Keeps the object list as long as the line list, so index at is valid in
                    // both. Objects with equal names share a line, and the last one read owns it.
                    while (m_allvaluesObjects.size() < m_allvalues.size())
                        m_allvaluesObjects.append(nullptr);
                    m_allvaluesObjects[at] = o;
                }
            } catch (const std::exception& ex) {
                ostel(this)->error(QStringLiteral("twatche.execute"), exceptionMessage(ex), vornError);
                // One failing property ends the watching of the whole object; lines stored before
                // the failure remain.
                removals.append(e.key);
            }
        }
    }
    if (!removals.isEmpty()) {
        ostel(this)->Send(QStringLiteral("Removals"), int(removals.size()), vornNormal);
        for (QObject* o : removals)
            RemoveObject(o);
        ostel(this)->Send(QVariant(QStringLiteral("Done Removals")), vornNormal);
    }
    m_lastUpdate.store(nowDays(), std::memory_order_relaxed);
    // Released last, so a thread that sees this store also sees the tables and the update time of
    // the finished pass.
    m_working.store(false, std::memory_order_release);
}

void TWatch::callOnUpdate()
{
    // Works on a copy, and m_lock is free during the call, so a handler on the main thread can
    // call allvalues without a deadlock.
    const TMethod method = onUpdateMethod();
    if (!onUpdate && !method.assigned())
        return;
    runOnMainThread([this, method] { raiseNotify(onUpdate, method, this); },
                    [this] { return kill() || Terminated(); }, kUpdateTimeoutMs);
}

void TWatch::Execute()
{
    // A terminate request ends the body like kill: the wait below ends at once on it, so a loop
    // that went on would spin.
    while (Enabled()) {
        if (kill() || Terminated())
            return;
        bool any;
        {
            std::lock_guard lock(m_lock);
            any = !m_objects.isEmpty();
        }
        // With nothing registered the pass is skipped and LastUpdate stands still, but onUpdate is
        // still called.
        if (any)
            pass();
        if (kill() || Terminated())
            return;
        callOnUpdate();
        // Read anew on every turn, so a change counts from the next wait on. Zero or less means no
        // wait at all.
        const int ms = interval();
        if (ms > 0 && waitFor(std::chrono::milliseconds(ms)))
            return;
    }
}

void TWatch::clear(bool adisable)
{
    const auto start = std::chrono::steady_clock::now();
    const bool onMain
        = QCoreApplication::instance() && QThread::currentThread() == QCoreApplication::instance()->thread();
    while (working()) {
        // Keeps the main thread's events served during the wait; their handlers may call back into
        // this object, so m_lock must not be held here.
        if (onMain)
            QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (std::chrono::steady_clock::now() - start > std::chrono::seconds(3)) {
            ostel(this)->error(QVariant(QStringLiteral("twatch.clear had to stop waiting")), vornError);
            break;
        }
    }
    // Disabling lets the loop end, and a thread that has ended stays ended when enabled again.
    if (adisable)
        setenabled(false);
    // The lock keeps a pass still running after the time limit from changing the tables meanwhile.
    // Both line lists are emptied together to stay parallel; the collected classes are kept for
    // objects added later.
    std::lock_guard lock(m_lock);
    m_allvalues.clear();
    m_allvaluesObjects.clear();
    m_objects.clear();
}

QStringList TWatch::allvalues() const
{
    std::lock_guard lock(m_lock);
    return m_allvalues;
}

QList<QObject*> TWatch::allvaluesObjects() const
{
    // Matches allvalues row by row only if no pass or clear runs between the two calls. The
    // pointers are not reset when an object is destroyed.
    std::lock_guard lock(m_lock);
    return m_allvaluesObjects;
}

QList<QObject*> TWatch::objects() const
{
    std::lock_guard lock(m_lock);
    QList<QObject*> out;
    for (const Entry& e : m_objects)
        out.append(e.object.data());
    return out;
}

QStringList TWatch::objectLines(QObject* aobject) const
{
    std::lock_guard lock(m_lock);
    for (const Entry& e : m_objects)
        if (e.key == aobject)
            return e.lines;
    return {};
}

QStringList TWatch::classes(const QString& className) const
{
    std::lock_guard lock(m_lock);
    // An unknown class gives an empty list, just like a class without watched properties.
    return m_classes.value(className);
}

QStringList TWatch::ex() const
{
    std::lock_guard lock(m_lock);
    return m_ex;
}

namespace {

template <class T>
QVariantMap variantMap(const QHash<QString, T>& hash)
{
    // The map sorts by key, so the result has a fixed order that the hash does not give.
    QVariantMap out;
    for (auto it = hash.constBegin(); it != hash.constEnd(); ++it)
        out.insert(it.key(), QVariant::fromValue(it.value()));
    return out;
}

} // namespace

QVariantMap TWatch::classesMap() const
{
    std::lock_guard lock(m_lock);
    return variantMap(m_classes);
}

QVariantMap TWatch::countsMap() const
{
    std::lock_guard lock(m_lock);
    return variantMap(m_counts);
}

TMethod TWatch::onUpdateMethod() const
{
    std::lock_guard lock(m_lock);
    return m_onUpdate;
}

void TWatch::setOnUpdateMethod(const TMethod& value)
{
    std::lock_guard lock(m_lock);
    m_onUpdate = value;
}

// ---- the process's watch thread

namespace {
std::mutex g_wmLock;
std::atomic<TWatch*> g_wm{nullptr};
} // namespace

TWatch* wm()
{
    if (TWatch* w = g_wm.load(std::memory_order_acquire))
        return w;
    // Runs before the lock, so several threads may get here at the same time on first use; both
    // calls must bear being repeated.
    createLogList();
    TMsgWatch* stats = createMsgWatch();
    std::lock_guard lock(g_wmLock);
    if (!g_wm.load(std::memory_order_acquire)) {
        auto* w = new TWatch; // lives to the end of the process
        w->setMsgwatch(stats);
        w->AddObject(stats);
        // Published only after the statistics are attached and registered, so a thread that takes
        // the unlocked path above gets a complete watch.
        g_wm.store(w, std::memory_order_release);
        setWatchLinesSource([](QStringList& lines) {
            TWatch* watch = g_wm.load(std::memory_order_acquire);
            // False leaves the caller's lines untouched when the watch was not started.
            if (!watch || !watch->started())
                return false;
            lines = watch->allvalues();
            return true;
        });
    }
    return g_wm.load(std::memory_order_acquire);
}

void stopWatchThread()
{
    // Does not create a watch just to stop it. The object stays in place with its kill flag set,
    // and wm goes on returning it.
    if (TWatch* w = g_wm.load(std::memory_order_acquire))
        w->stopAndJoin();
}

} // namespace vorn
