#pragma once

#include "VornThread.h"

#include "core/ValueTypes.h"
#include "logging/LogTest.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <mutex>

namespace vorn {

// Reads the watched (TW) properties of registered objects on every pass and keeps their values as
// lines of object name, ".", property, "=" and text. Made suspended; Enabled starts it once.
class TWatch : public TThread {
    Q_OBJECT
    Q_PROPERTY(QObjectList objects READ objects)
    Q_PROPERTY(QVariantMap classes READ classesMap)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setenabled)
    Q_PROPERTY(int interval READ interval WRITE setinverval)
    Q_PROPERTY(QStringList allvalues READ allvalues)
    Q_PROPERTY(TDateTime LastUpdate READ LastUpdate)
    Q_PROPERTY(QVariantMap counts READ countsMap)
    Q_PROPERTY(int nilcount READ nilcount)
    Q_PROPERTY(QStringList ex READ ex)
    Q_PROPERTY(bool working READ working)
    Q_PROPERTY(TMethod onUpdate READ onUpdateMethod WRITE setOnUpdateMethod)
    Q_PROPERTY(vorn::TMsgWatch* msgwatch READ msgwatch WRITE setMsgwatch)
    Q_PROPERTY(QObject* tv MEMBER tv)
    Q_PROPERTY(bool EnableTV MEMBER EnableTV)
    Q_PROPERTY(bool CatTV MEMBER CatTV)
public:
    explicit TWatch(QObject* parent = nullptr);
    ~TWatch() override;

    bool Enabled() const { return !stopReason(kDisabled); }
    // Logs "Watches" with the value; true starts the thread the first time.
    void setenabled(bool Value);
    int interval() const { return m_interval.load(std::memory_order_relaxed); }
    void setinverval(int Value) { m_interval.store(Value, std::memory_order_relaxed); }
    TDateTime LastUpdate() const { return TDateTime(m_lastUpdate.load(std::memory_order_relaxed)); }
    int nilcount() const { return m_nilcount.load(std::memory_order_relaxed); }
    bool working() const { return m_working.load(std::memory_order_acquire); }
    TMsgWatch* msgwatch() const { return m_msgwatch.load(std::memory_order_acquire); }
    void setMsgwatch(TMsgWatch* value) { m_msgwatch.store(value, std::memory_order_release); }
    bool kill() const { return stopReason(kKilled); }
    // Ends the body at the top of the next pass; ends a sleep at once.
    void setKill(bool value);

    // Registers an object for watching, unless its class is in ex.
    void AddObject(QObject* aobject);
    // Collects the watched property names of the object's class, once per class name.
    void AddClass(QObject* aobject);
    // Removes the object and its lines table; false when it was not registered.
    bool RemoveObject(QObject* aobject);
    bool SetVal(QObject* aobject, const QString& aprop, const QVariant& aval);
    // Sets the property to its type's zero: 0 for numbers and date-times, '' for texts.
    bool ResetVal(QObject* aobject, const QString& aprop);
    // Text of a property value; atype is the lower-case name of the property's type.
    static QString Valstr(const QVariant& v, const QString& atype);
    // The name under which an object's lines appear.
    QString GetObjName(QObject* aobject);
    // Empties the tables once a running pass has ended (waits up to 3 s); adisable disables first.
    void clear(bool adisable);

    // All lines, in order.
    QStringList allvalues() const;
    // The object attached to each line of allvalues.
    QList<QObject*> allvaluesObjects() const;
    // The registered objects, in order (null for one that was destroyed).
    QList<QObject*> objects() const;
    // The lines table (property "=" text) of a registered object.
    QStringList objectLines(QObject* aobject) const;
    // The watched property names of a class, as collected.
    QStringList classes(const QString& className) const;
    // Class names never watched.
    QStringList ex() const;
    // Every class name collected, with its watched property names (QStringList values).
    QVariantMap classesMap() const;
    // The naming counters of the last pass, by lower-case class name.
    QVariantMap countsMap() const;
    TMethod onUpdateMethod() const;
    void setOnUpdateMethod(const TMethod& value);

    void stopAndJoin() override;

    // Called on the main thread after every turn of the loop, the pass waiting for it; so is the
    // method of the onUpdate property.
    TNotifyEvent onUpdate;

    // A tree view to show the lines in; nothing reads it.
    QObject* tv = nullptr;
    bool EnableTV = false;
    bool CatTV = false;

    // How long a turn waits for onUpdate on the main thread before going on.
    static constexpr int kUpdateTimeoutMs = 2000;

protected:
    void Execute() override;
    // Reasons to stop besides a terminate request.
    static constexpr unsigned kKilled = 1;
    static constexpr unsigned kDisabled = 2;

private:
    struct Entry {
        QObject* key = nullptr;
        QPointer<QObject> object;
        QStringList lines; // property "=" text
    };
    void pass();
    void callOnUpdate();
    static void setLine(QStringList& lines, const QString& name, const QString& text, qsizetype* at = nullptr);

    mutable std::recursive_mutex m_lock; // the tables below
    QList<Entry> m_objects;
    QHash<QString, QStringList> m_classes;
    QStringList m_allvalues;
    QList<QObject*> m_allvaluesObjects;
    QHash<QString, int> m_counts;
    QStringList m_ex;
    TMethod m_onUpdate;

    std::atomic<bool> m_working{false};
    std::atomic<int> m_interval{4000};
    std::atomic<int> m_nilcount{0};
    std::atomic<double> m_lastUpdate{0};
    std::atomic<TMsgWatch*> m_msgwatch{nullptr};
};

// The process's watch thread, made suspended on first use with the process's message statistics
// registered; it also answers the loggers' live-watch requests. The start-up makes it before the
// global logger (createostel).
TWatch* wm();
// Stops and joins the watch thread if it was made.
void stopWatchThread();

} // namespace vorn
