#pragma once

#include "DefaultLogServer.h"
#include "LinkLogger.h"
#include "LiveWatches.h"
#include "LogTypes.h"
#include "LogVar.h"
#include "Ostel.h"

#include "rtl/Events.h"
#include "rtl/GenericLists.h"
#include "rtl/TStringList.h"
#include "core/ValueTypes.h"
#include "core/VornException.h"

#include <QList>
#include <QObject>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <type_traits>
#include <typeinfo>

namespace vorn {

// The wire level a caller's level is sent at.
TvlLogLevel wireLevel(TLevel level);

// The switch of one class name.
class tLogClassCFG : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool enable READ enable WRITE setEnable)
    Q_PROPERTY(QString OwnerClass READ OwnerClass WRITE setOwnerClass)
    Q_PROPERTY(QString OwnerClassLC READ OwnerClassLC)
    Q_PROPERTY(bool AutoCreated READ AutoCreated)
public:
    Q_INVOKABLE explicit tLogClassCFG(QObject* parent = nullptr);
    ~tLogClassCFG() override;

    bool enable() const { return m_enable.load(std::memory_order_relaxed); }
    void setEnable(bool value) { m_enable.store(value, std::memory_order_relaxed); }
    QString OwnerClass() const;
    void setOwnerClass(const QString& name);
    QString OwnerClassLC() const;
    // True for a record made in memory for a class the settings file did not list.
    bool AutoCreated() const { return m_autoCreated.load(std::memory_order_relaxed); }
    void setAutoCreated(bool value) { m_autoCreated.store(value, std::memory_order_relaxed); }

private:
    std::atomic<bool> m_enable{true};
    std::atomic<bool> m_autoCreated{false};
    mutable std::mutex m_lock;
    QString m_ownerClass;
};

// The switch records as the settings file lists them; does not own them.
class tLogClassCFGList : public TGenericObjectList {
    Q_OBJECT
    Q_CLASSINFO("VornClassName", "TObjectList<liblogtest.tLogClassCFG>")
public:
    Q_INVOKABLE explicit tLogClassCFGList(QObject* parent = nullptr);
    ~tLogClassCFGList() override;
};

// The logging settings: the switch table (class name, letter case counting, to its record) and the
// values the settings file carries. Reading and writing the file are hooks filled by the
// settings-file code.
class tLogCFG : public QObject {
    Q_OBJECT
    Q_CLASSINFO("NotPublished", "folder,fn")
    Q_PROPERTY(QString server READ server WRITE setServer)
    Q_PROPERTY(QString profile READ profile WRITE setProfile)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(bool WatchesEnabled READ WatchesEnabled WRITE setWatchesEnabled)
    Q_PROPERTY(int port READ port WRITE setPort)
    Q_PROPERTY(vorn::tLogClassCFGList* classes READ classesList WRITE setClassesList)
    Q_PROPERTY(bool loaded READ loaded)
    Q_PROPERTY(TMethod onAfterSend READ onAfterSend WRITE setOnAfterSend)
    Q_PROPERTY(QString folder READ folder)
    Q_PROPERTY(QString fn READ fn)
public:
    using LoadHook = std::function<bool(tLogCFG* settings)>;
    using SaveHook = std::function<bool(tLogCFG* settings)>;

    Q_INVOKABLE explicit tLogCFG(QObject* parent = nullptr);
    ~tLogCFG() override;

    // The record under name; a new one (on, AutoCreated) is added when there is none.
    tLogClassCFG* GetClass(const QString& name);
    tLogClassCFG* AddClass(const QString& name) { return GetClass(name); }
    // The record under name, or null.
    tLogClassCFG* findClass(const QString& name) const;
    // Adds a record under its OwnerClass; false (nothing added) when the name is taken.
    bool insertClass(tLogClassCFG* record);
    // Empties the switch table; the records stay alive.
    void clearClasses();
    // The records in the table.
    QList<tLogClassCFG*> classes() const;

    // Reads the settings through the load hook; false without a hook.
    bool Load();
    static void setLoadHook(LoadHook hook);
    // Writes the settings through the save hook; false without a hook.
    bool Save();
    static void setSaveHook(SaveHook hook);

    // The records as the settings file lists them (not owned by the list).
    tLogClassCFGList* classesList() const { return m_classesList; }
    // Takes over the records of another list.
    void setClassesList(tLogClassCFGList* list);
    TMethod onAfterSend() const { return m_onAfterSend; }
    void setOnAfterSend(const TMethod& handler) { m_onAfterSend = handler; }
    // The folder "ostel" beside the executable, and the settings file in it.
    QString folder() const { return m_folder; }
    QString fn() const { return m_fn; }

    QString server() const { return m_server; }
    void setServer(const QString& v) { m_server = v; }
    QString profile() const { return m_profile; }
    void setProfile(const QString& v) { m_profile = v; }
    bool Enabled() const { return m_enabled; }
    void setEnabled(bool v) { m_enabled = v; }
    bool WatchesEnabled() const { return m_watchesEnabled; }
    void setWatchesEnabled(bool v) { m_watchesEnabled = v; }
    int port() const { return m_port; }
    void setPort(int v) { m_port = v; }
    bool loaded() const { return m_loaded.load(); }
    void setLoaded(bool v) { m_loaded.store(v); }

private:
    struct Impl;
    std::unique_ptr<Impl> d;
    QString m_server;
    QString m_profile;
    bool m_enabled = false;
    bool m_watchesEnabled = false;
    int m_port = 0;
    std::atomic<bool> m_loaded{false};
    tLogClassCFGList* m_classesList;
    TMethod m_onAfterSend;
    QString m_folder;
    QString m_fn;
};

// Process-wide message statistics.
class TMsgWatch : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TW", "connected,FirstMsg,LastMsg,count")
    Q_PROPERTY(TDateTime connected READ connected WRITE setConnected)
    Q_PROPERTY(TDateTime FirstMsg READ FirstMsg)
    Q_PROPERTY(TDateTime LastMsg READ LastMsg)
    Q_PROPERTY(qint64 count READ count)
public:
    Q_INVOKABLE explicit TMsgWatch(QObject* parent = nullptr);
    ~TMsgWatch() override;

    // Counts one call: the first sets FirstMsg; each sets LastMsg.
    void msg();

    TDateTime connected() const;
    void setConnected(TDateTime value);
    TDateTime FirstMsg() const;
    TDateTime LastMsg() const;
    qint64 count() const { return m_count.load(std::memory_order_relaxed); }
    bool donefirst() const { return m_doneFirst.load(std::memory_order_acquire); }

private:
    std::atomic<qint64> m_count{0};
    std::atomic<bool> m_doneFirst{false};
    std::atomic<qint64> m_firstMs{0};
    std::atomic<qint64> m_lastMs{0};
    std::atomic<double> m_connected{0};
};

// What a logger's connection takes from the layers above the logging library: the machine
// description and the user's screen.
class tLogTestHost {
public:
    virtual ~tLogTestHost() = default;
    // The machine description's lines (name "=" value, each ended by CR LF), gathered on first need.
    virtual QString infoLines() = 0;
    // The machine description gathered again, as object JSON.
    virtual QString freshInfoJson() = 0;
    // Shows the text in a modal message box; false when the program has no user interface.
    virtual bool showMessage(const QString& text) = 0;
};

// The logger of one class: switched per class name, turns values into record text.
class tLogTest : public QObject {
    Q_OBJECT
    Q_CLASSINFO("TW", "OwnerClass")
    Q_PROPERTY(bool EnableWatches READ EnableWatches WRITE setEnableWatches)
    Q_PROPERTY(QString server READ server WRITE setServer)
    Q_PROPERTY(QString service READ service WRITE setService)
    Q_PROPERTY(vorn::TStringList* watches READ watches WRITE setWatches)
    Q_PROPERTY(bool Enabled READ Enabled WRITE setEnabled)
    Q_PROPERTY(bool logtoserver READ logtoserver WRITE setLogtoserver)
    Q_PROPERTY(bool loglocal READ loglocal WRITE setLoglocal)
    Q_PROPERTY(bool logtodebug READ logtodebug WRITE setLogtodebug)
    Q_PROPERTY(QString LogURI READ LogURI WRITE setLogURI)
    Q_PROPERTY(QString cpu READ cpu)
    Q_PROPERTY(vorn::TStringList* Dev READ Dev WRITE setDev)
    Q_PROPERTY(bool isDev READ isDev)
    Q_PROPERTY(TMethod OnENabledChange READ OnENabledChange WRITE setOnENabledChange)
    Q_PROPERTY(QString OwnerClass READ OwnerClass WRITE setOwnerClass)
    Q_PROPERTY(qint64 msgcount READ msgcount WRITE setMsgcount)
    Q_PROPERTY(vorn::tLogClassCFG* MyCFG READ MyCFG WRITE setMyCFG)
    Q_PROPERTY(vorn::TStringList* IPs READ IPs WRITE setIPs)
    Q_PROPERTY(QString InfoStr READ InfoStr WRITE setInfoStr)
    Q_PROPERTY(bool EnableST READ EnableST WRITE setEnableST)
    Q_PROPERTY(bool EnableFullSTSend READ EnableFullSTSend WRITE setEnableFullSTSend)
    Q_PROPERTY(double Clientid READ Clientid)
    Q_PROPERTY(bool Connected READ Connected)
    Q_PROPERTY(vorn::linkstate::TZMQState State READ State)
    Q_PROPERTY(QString AppVer READ AppVer)
public:
    explicit tLogTest(bool aenabled, QObject* parent = nullptr);
    ~tLogTest() override;

    // Send (v, level) / Send (v, aobject, level) / Send (s, v, level) / Send (s, list)
    void Send(const QVariant& v, TLevel level = vornNormal);
    void Send(const QVariant& v, const QObject* aobject, TLevel level = vornNormal);
    void Send(const QString& s, const QVariant& v, TLevel level); // s + " = " + VariantToStr(v)
    void Send(const QString& s, const TStrings* list);           // s + " (" + count + ")", list as comma text
    // Object dump of every member up to nesting 10, at Info.
    void SendBig(const QVariant& v, const QObject* aobject);
    // As Send, counted twice.
    void error(const QVariant& v, TLevel level = vornError);
    void error(const QVariant& v, const QObject* aobject, TLevel level = vornError);
    void error(const QString& s, const QVariant& v, TLevel level = vornError);
    // As error, at the caller's level.
    void warn(const QVariant& v, TLevel level = vornWarn);
    void warn(const QVariant& v, const QObject* aobject, TLevel level = vornWarn);
    void warn(const QString& s, const QVariant& v, TLevel level = vornWarn);
    void vs(const QVariant& v) { Send(v, vornNormal); }
    // Sends the object's class name with the object dumped.
    void vo(const QObject* aobject);
    // adesc + " = " + aval; acol "red" at Error, "blue" at Warning, else at Info. Not counted.
    void Log(const QString& adesc, const QVariant& aval, const QString& acol = {}, const QObject* aobject = nullptr);

    // The declared name of an enumeration value.
    template <class T>
    static QString Enum(T value)
    {
        return tVornC<T>::EnumerationToString(value);
    }

    // The record's switch when one is attached, the own switch otherwise.
    bool Enabled() const;
    // Sets the own switch only.
    void setEnabled(bool value);

    QString OwnerClass() const;
    // Stores the name and attaches the name's switch record (none for an empty name).
    void setOwnerClass(const QString& name);
    tLogClassCFG* MyCFG() const { return m_myCFG.load(std::memory_order_acquire); }
    // Attaches a record and copies its switch into the own one.
    void setMyCFG(tLogClassCFG* record);

    qint64 msgcount() const { return m_msgcount.load(std::memory_order_relaxed); }
    void setMsgcount(qint64 value) { m_msgcount.store(value, std::memory_order_relaxed); }

    bool EnableWatches() const { return m_enableWatches; }
    // True subscribes HandleLiveWatches to live-watch requests, false unsubscribes it.
    void setEnableWatches(bool value);
    // Answers a live-watch request with the watch thread's lines, once that thread has started.
    void HandleLiveWatches(TvlLiveWatchesMessage& message);
    // May fill the logger's watch lines before a live-watch answer.
    std::function<void(TStringList* wl)> onWatches;
    QString server() const;
    void setServer(const QString& value);
    QString service() const;
    void setService(const QString& value);
    QString LogURI() const;
    void setLogURI(const QString& value);
    TStringList* watches() const { return m_watches; }
    void setWatches(TStringList* list) { m_watches = list; }
    TStringList* Dev() const { return m_dev; }
    void setDev(TStringList* list) { m_dev = list; }
    TStringList* IPs() const { return m_ips; }
    void setIPs(TStringList* list) { m_ips = list; }
    TStringList* LC() const { return m_lc; }
    bool logtoserver() const { return m_logtoserver.load(std::memory_order_relaxed); }
    void setLogtoserver(bool value) { m_logtoserver.store(value, std::memory_order_relaxed); }
    bool loglocal() const { return m_loglocal; }
    void setLoglocal(bool value) { m_loglocal = value; }
    bool logtodebug() const { return m_logtodebug.load(std::memory_order_relaxed); }
    void setLogtodebug(bool value) { m_logtodebug.store(value, std::memory_order_relaxed); }
    bool EnableST() const { return m_enableST; }
    void setEnableST(bool value) { m_enableST = value; }
    bool EnableFullSTSend() const { return m_enableFullSTSend; }
    void setEnableFullSTSend(bool value) { m_enableFullSTSend = value; }
    // The transport's client id, 0 without one.
    double Clientid() const;
    // A transport exists.
    bool Connected() const;
    // The transport's state, Idle without one.
    TZMQState State() const;
    QString AppVer() const { return QString(); }
    // Declared, never called.
    TMethod OnENabledChange() const;
    void setOnENabledChange(const TMethod& handler);

    // ---- The connection to the logging server, the information text and the server's commands.

    // Handlers told after each record: text, level text ("Info", "Warning", "Error" or empty),
    // service, data format and data; or text and level text only.
    using tLogTestSend = std::function<void(const QString& AMsg, const QString& ALevel, const QString& AService,
                                            int ADataFormat, const QByteArray& AData)>;
    using tLogTestSendSimples = std::function<void(const QString& AMsg, const QString& ALevel)>;

    // The logging server's host that init() uses.
    static QString defaultServer() { return DefaultLogServer::host(); }

    // Connects the facade to tcp://aserver:aport under aservice, lets every level pass, switches
    // this logger on and sends the information text.
    void Init(const QString& aserver, const QString& aservice, int aport);
    void init() { Init(defaultServer(), DefaultLogServer::service(), DefaultLogServer::port); }
    void init(const QString& aserver) { Init(aserver, DefaultLogServer::service(), DefaultLogServer::port); }
    // Frees the transport, forgets a stored information text and switches this logger off.
    void disConnect();

    // The stored text when one is set; otherwise "!n=" computer " (" user ")", cpu=, user=, exe=
    // and the machine description's lines, CR LF after each line, built again on each read. The
    // answer also becomes the answer of the information command.
    QString InfoStr();
    void setInfoStr(const QString& text);
    // Gathers the machine description again and sends it as object JSON.
    void NewInfo();

    // Binds the transport's command hook to this logger.
    void AfterLoggerCreate(QObject* sender, TvlLinkLogger* logger);
    // The command hook: logs the command; "quit" ends every process of this executable's name,
    // "init" sends the information text (letter case ignored). r stays as the transport set it.
    void pelmCmdIn(TvlLinkLogger* sender, const QString& acmd, QString& r);

    // Setting either handler makes this logger the one the facade tells after each record.
    tLogTestSend onLogSent() const;
    void setonLogSent(tLogTestSend handler);
    tLogTestSendSimples onLogSentSimples() const;
    void setonLogSentSimples(tLogTestSendSimples handler);
    // Tells the handlers about one record. A handler's exception is sent as an error of the
    // class tLogTest; records sent meanwhile on this thread tell no handler.
    void gSent(const QString& AMsg, TvlLogLevel ALevel, const QString& AService, int ADataFormat,
               const QByteArray& AData);

    // Sets the watch line aname "=" aval, replacing the line of that name or appending it.
    void W(const QString& aname, const QString& aval);
    void W(const QString& aname, bool aval);
    void W(const QString& aname, int aval);
    void W(const QString& aname, double aval);

    // Sends "UNHANDLED EXCEPTION " and the exception's message, with "(" class ")" of the sender.
    void EH(QObject* sender, const std::exception& E);
    // Looks for the logging console "ostel.exe" beside the executable, then at c:\ostel\ostel.exe;
    // says "Cannot find client" when neither exists. Starts nothing.
    void RunClient();
    // "Ver: " AppVer " " user " " and the device summary.
    QString GetDeviceInfo();
    void SendDeviceInfo();

    // aObject's class name is this logger's switch record's, letter case ignored.
    bool isMine(const QObject* aObject) const;
    // The computer's name in upper case.
    QString cpu() const;
    // cpu is one of the Dev names, letter case ignored.
    bool isDev() const;

    // The machine description's source; not owned. Without one the information text has no
    // description lines and RunClient logs instead of showing a message.
    static void setHost(tLogTestHost* host);
    static tLogTestHost* host();
    // Handler failures reported by gSent, and failures while reporting them.
    static uint64_t sentHandlerFailures();
    static uint64_t sentReportFailures();

private:
    // Lets go of the facade's after-send hook when it points at this logger.
    void releaseHooks();
    // The counting step after each sending operation.
    void After();
    void sendObject(const QVariant& v, const QObject* aobject, TMemberVisibility visibility, int nesting,
                    TvlLogLevel level);
    const QString& ownerClassText() const { return *m_ownerClass.load(std::memory_order_acquire); }

    std::atomic<bool> m_enabled{false};
    std::atomic<tLogClassCFG*> m_myCFG{nullptr};
    // Owner class texts: a replaced one is kept, as a sender on another thread may still read it.
    std::atomic<const QString*> m_ownerClass{nullptr};
    QList<const QString*> m_ownerClassTexts;
    std::atomic<qint64> m_msgcount{0};
    std::atomic<bool> m_logtoserver{true};
    std::atomic<bool> m_logtodebug{false};
    bool m_loglocal = false;
    bool m_enableWatches = false;
    int m_watchSubscription = 0;
    bool m_enableST = true;
    bool m_enableFullSTSend = true;
    mutable std::mutex m_lock;
    QString m_server;
    QString m_service;
    QString m_logURI;
    TStringList* m_watches = nullptr;
    TStringList* m_dev = nullptr;
    TStringList* m_ips = nullptr;
    TStringList* m_lc = nullptr;
    TMethod m_onEnabledChange;
    QString m_infoStr;
    std::shared_ptr<const tLogTestSend> m_onLogSent;
    std::shared_ptr<const tLogTestSendSimples> m_onLogSentSimples;
};

// The computer's name and the user the process runs under.
QString osComputerName();
QString osUserName();
// The watch thread's lines (name "." property "=" text) for live-watch answers; false while the
// watch thread has not been started. Installed by the layer that makes the watch thread.
using WatchLinesSource = std::function<bool(QStringList& lines)>;
void setWatchLinesSource(WatchLinesSource source);

// Makes the registry and the settings on first need and has the settings load.
void createLogList();
// createLogList, the message statistics and the global logger. The watch thread, when the
// program has one, is made before it, so that the global logger is the one made last.
void createostel();
// The process's message statistics, made on first need.
TMsgWatch* createMsgWatch();

// The process's logging settings.
tLogCFG* oLog();
// The process's message statistics; null until createostel.
TMsgWatch* msgWatch();
// Calls to all loggers.
uint32_t OstelGlobalMsgCount();

} // namespace vorn
