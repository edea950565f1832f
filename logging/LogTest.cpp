/*
 * Gives classes their own loggers, decides through switch records whether a logger is on, and
 * counts the calls. The lookup functions find or make a logger in one process-wide registry, and
 * naming a logger attaches the switch record that the settings hold for that name. A sending call
 * checks the switch, hands text and level to the VornLog facade and ends in After(), which moves
 * the counters. Settings and class loggers are reached through registry(), which makes the
 * registry first if need be; message statistics are gathered only once createMsgWatch() has run.
 */
#include "LogTest.h"

#include "LogLink.h"

#include "core/ClassRegistry.h"
#include "core/ExePath.h"
#include "core/TextCodec.h"

#include <QDebug>
#include <QDir>
#include <QHash>

#include <chrono>
#include <shared_mutex>
#include <typeindex>
#include <unordered_map>

namespace vorn {

namespace {

// Unsigned 32-bit, so it wraps to 0 after 4294967295 calls.
std::atomic<uint32_t> g_globalMsgCount{0};

// The registry of class loggers and the settings, made together on first need, never freed.
struct Registry {
    // Guards loggers only; settings is filled in before the registry is published and can be read
    // without it.
    std::shared_mutex lock;
    QHash<QString, tLogTest*> loggers;
    tLogCFG* settings = nullptr;

    // Guards byType, a shortcut from a C++ type to a logger that loggers also holds.
    std::mutex typeLock;
    std::unordered_map<std::type_index, tLogTest*> byType;
};

// Serialises the making of the registry, the statistics and the global logger. It is not
// recursive, so code holding it must not call createMsgWatch().
std::mutex g_createLock;
std::atomic<Registry*> g_registry{nullptr};
std::atomic<TMsgWatch*> g_msgWatch{nullptr};
std::atomic<tLogTest*> g_ostel{nullptr};

// Guards both hooks below.
std::mutex g_loadHookLock;
tLogCFG::LoadHook g_loadHook;
tLogCFG::SaveHook g_saveHook;

// The logger made last: it gets the logging server's commands on the next transport.
std::atomic<tLogTest*> g_lastCreated{nullptr};

Registry& registry()
{
    createLogList();
    return *g_registry.load(std::memory_order_acquire);
}

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// 0 stands for "no message yet" and gives a default TDateTime instead of the epoch date.
TDateTime msToTDateTime(qint64 ms)
{
    return ms ? TDateTime(fromQDateTime(QDateTime::fromMSecsSinceEpoch(ms))) : TDateTime();
}

} // namespace

TvlLogLevel wireLevel(TLevel level)
{
    switch (level) {
    case vornError:
        return TvlLogLevel::Error;
    case vornWarn:
        return TvlLogLevel::Warning;
    // Any level other than vornError and vornWarn, vornNormal included, travels as Info.
    default:
        return TvlLogLevel::Info;
    }
}

// ---- tLogClassCFG

tLogClassCFG::tLogClassCFG(QObject* parent) : QObject(parent) {}
tLogClassCFG::~tLogClassCFG() = default;

QString tLogClassCFG::OwnerClass() const
{
    std::lock_guard lock(m_lock);
    return m_ownerClass;
}

void tLogClassCFG::setOwnerClass(const QString& name)
{
    std::lock_guard lock(m_lock);
    m_ownerClass = name;
}

// Takes the name through OwnerClass(), which locks m_lock, so it must not be called with m_lock
// held.
QString tLogClassCFG::OwnerClassLC() const
{
    return OwnerClass().toLower();
}

// ---- tLogCFG

struct tLogCFG::Impl {
    // Guards both containers, which must change together: dic finds a record by name, order keeps
    // the sequence of insertion that a QHash does not.
    mutable std::shared_mutex lock;
    QHash<QString, tLogClassCFG*> dic;
    QList<tLogClassCFG*> order;
};

tLogClassCFGList::tLogClassCFGList(QObject* parent) : TGenericObjectList(parent)
{
    setOwnsObjects(false);
}

tLogClassCFGList::~tLogClassCFGList() = default;

// m_fn is built from m_folder, and members are initialised in the order of their declaration, so
// m_folder has to stay declared before m_fn.
tLogCFG::tLogCFG(QObject* parent)
    : QObject(parent),
      d(std::make_unique<Impl>()),
      m_classesList(new tLogClassCFGList(this)),
      m_folder(joinPath(exeDir(), QStringLiteral("ostel"))),
      m_fn(joinPath(m_folder, QStringLiteral("ostel.json")))
{
    // The folder is there whether or not a settings file will ever be.
    QDir().mkpath(m_folder);
    // The settings reader makes the records by class name.
    ClassRegistry::instance().registerClass<tLogClassCFG>();
}

// Defined here because unique_ptr needs the complete Impl to delete it, and the header only
// declares that type.
tLogCFG::~tLogCFG() = default;

void tLogCFG::setClassesList(tLogClassCFGList* list)
{
    // Handing in the own list must stop here: the clear() below would empty the source before it
    // is copied.
    if (!list || list == m_classesList)
        return;
    m_classesList->clear();
    for (QObject* item : list->items())
        m_classesList->add(item);
}

tLogClassCFG* tLogCFG::findClass(const QString& name) const
{
    std::shared_lock lock(d->lock);
    return d->dic.value(name);
}

// Looks under the shared lock first, as most calls should find their record. Between that lock and
// the exclusive one another thread may add the same name, so the slot is tested again; operator[]
// leaves a null slot for a new name.
tLogClassCFG* tLogCFG::GetClass(const QString& name)
{
    if (tLogClassCFG* found = findClass(name))
        return found;
    std::unique_lock lock(d->lock);
    tLogClassCFG*& slot = d->dic[name];
    if (!slot) {
        slot = new tLogClassCFG; // lives to the end of the process
        slot->setOwnerClass(name);
        slot->setEnable(true);
        slot->setAutoCreated(true);
        d->order.append(slot);
    }
    return slot;
}

// The key is the record's name at this moment. Renaming the record later changes its text but not
// the name it is found under.
bool tLogCFG::insertClass(tLogClassCFG* record)
{
    std::unique_lock lock(d->lock);
    const QString name = record->OwnerClass();
    if (d->dic.contains(name))
        return false;
    d->dic.insert(name, record);
    d->order.append(record);
    return true;
}

// Loggers already attached keep pointing at their old records, so the records must outlive their
// place in the table.
void tLogCFG::clearClasses()
{
    std::unique_lock lock(d->lock);
    d->dic.clear();
    d->order.clear();
}

QList<tLogClassCFG*> tLogCFG::classes() const
{
    std::shared_lock lock(d->lock);
    return d->order;
}

bool tLogCFG::Load()
{
    // The hook is copied under the lock and called outside it, so a hook may itself call
    // setLoadHook() or Save() without blocking on g_loadHookLock.
    LoadHook hook;
    {
        std::lock_guard lock(g_loadHookLock);
        hook = g_loadHook;
    }
    return hook ? hook(this) : false;
}

void tLogCFG::setLoadHook(LoadHook hook)
{
    std::lock_guard lock(g_loadHookLock);
    g_loadHook = std::move(hook);
}

bool tLogCFG::Save()
{
    SaveHook hook;
    {
        std::lock_guard lock(g_loadHookLock);
        hook = g_saveHook;
    }
    return hook ? hook(this) : false;
}

void tLogCFG::setSaveHook(SaveHook hook)
{
    std::lock_guard lock(g_loadHookLock);
    g_saveHook = std::move(hook);
}

// ---- TMsgWatch

TMsgWatch::TMsgWatch(QObject* parent) : QObject(parent) {}
TMsgWatch::~TMsgWatch() = default;

// When several threads bring the first message at once, the exchange from 0 lets just one of them
// set the first time. m_doneFirst then spares later calls the attempt.
void TMsgWatch::msg()
{
    const qint64 now = nowMs();
    if (!m_doneFirst.load(std::memory_order_acquire)) {
        qint64 expected = 0;
        m_firstMs.compare_exchange_strong(expected, now);
        m_doneFirst.store(true, std::memory_order_release);
    }
    m_lastMs.store(now, std::memory_order_relaxed);
    m_count.fetch_add(1, std::memory_order_relaxed);
}

TDateTime TMsgWatch::connected() const
{
    return TDateTime(m_connected.load());
}

void TMsgWatch::setConnected(TDateTime value)
{
    // Stored as the raw double inside TDateTime, which fits an atomic where the class itself might
    // not.
    m_connected.store(value.value);
}

TDateTime TMsgWatch::FirstMsg() const
{
    return msToTDateTime(m_firstMs.load());
}

TDateTime TMsgWatch::LastMsg() const
{
    return msToTDateTime(m_lastMs.load());
}

// ---- tLogTest

tLogTest::tLogTest(bool aenabled, QObject* parent)
    : QObject(parent), m_enabled(aenabled)
{
    // An empty text is put in place at once, because ownerClassText() dereferences m_ownerClass
    // without a null test.
    m_ownerClassTexts.append(new QString);
    m_ownerClass.store(m_ownerClassTexts.last(), std::memory_order_release);
    m_watches = new TStringList(this);
    m_lc = new TStringList(this);
    m_dev = new TStringList(this);
    g_lastCreated.store(this, std::memory_order_release);
}

// Clears g_lastCreated only if it still points here; a logger made later stays in place. The bus
// subscription has to go before the object does, since its lambda holds this.
tLogTest::~tLogTest()
{
    tLogTest* self = this;
    g_lastCreated.compare_exchange_strong(self, nullptr);
    releaseHooks();
    if (m_watchSubscription)
        LogMessageBus::instance().unsubscribe(m_watchSubscription);
    qDeleteAll(m_ownerClassTexts);
}

// An attached record decides alone, so switching one record acts at once on every logger attached
// to it.
bool tLogTest::Enabled() const
{
    if (const tLogClassCFG* record = m_myCFG.load(std::memory_order_acquire))
        return record->enable();
    return m_enabled.load(std::memory_order_relaxed);
}

// Has no effect on Enabled() while a record is attached; the value counts again after
// setMyCFG(nullptr).
void tLogTest::setEnabled(bool value)
{
    m_enabled.store(value, std::memory_order_relaxed);
}

QString tLogTest::OwnerClass() const
{
    return ownerClassText();
}

// The new text is added and then published, while the old one stays in the list until the
// destructor, so a reference from ownerClassText() survives a rename. Each rename therefore adds
// one string. m_lock is released before the settings are asked for the record, which keeps the two
// locks from nesting.
void tLogTest::setOwnerClass(const QString& name)
{
    {
        std::lock_guard lock(m_lock);
        m_ownerClassTexts.append(new QString(name));
        m_ownerClass.store(m_ownerClassTexts.last(), std::memory_order_release);
    }
    setMyCFG(name.isEmpty() ? nullptr : oLog()->GetClass(name));
}

// The copied switch is what remains after a detach. If the record was on when attached and is
// turned off later, a logger detached after that is on again, unless setEnabled() was called in
// between.
void tLogTest::setMyCFG(tLogClassCFG* record)
{
    if (record)
        m_enabled.store(record->enable(), std::memory_order_relaxed);
    m_myCFG.store(record, std::memory_order_release);
}

QString tLogTest::server() const
{
    std::lock_guard lock(m_lock);
    return m_server;
}

void tLogTest::setServer(const QString& value)
{
    std::lock_guard lock(m_lock);
    m_server = value;
}

QString tLogTest::service() const
{
    std::lock_guard lock(m_lock);
    return m_service;
}

void tLogTest::setService(const QString& value)
{
    std::lock_guard lock(m_lock);
    m_service = value;
}

QString tLogTest::LogURI() const
{
    std::lock_guard lock(m_lock);
    return m_logURI;
}

void tLogTest::setLogURI(const QString& value)
{
    std::lock_guard lock(m_lock);
    m_logURI = value;
}

double tLogTest::Clientid() const
{
    return VornLog::GetClientID();
}

bool tLogTest::Connected() const
{
    return bool(VornLog::Logger());
}

TMethod tLogTest::OnENabledChange() const
{
    std::lock_guard lock(m_lock);
    return m_onEnabledChange;
}

void tLogTest::setOnENabledChange(const TMethod& handler)
{
    std::lock_guard lock(m_lock);
    m_onEnabledChange = handler;
}

TZMQState tLogTest::State() const
{
    // Fetched once, so the null test and the call use the same pointer.
    TvlLinkLogger* logger = VornLog::Logger();
    return logger ? logger->state() : TZMQState::Idle;
}

// Counts calls that got past the switch, not records sent: a message held back by its level still
// arrives here. The shared statistics are skipped until createMsgWatch() has made them.
void tLogTest::After()
{
    m_msgcount.fetch_add(1, std::memory_order_relaxed);
    g_globalMsgCount.fetch_add(1, std::memory_order_relaxed);
    if (TMsgWatch* watch = g_msgWatch.load(std::memory_order_acquire))
        watch->msg();
}

void tLogTest::Send(const QVariant& v, TLevel level)
{
    if (!Enabled())
        return;
    const TvlLogLevel wl = wireLevel(level);
    // Tested before the text is built, so a level that does not pass costs no conversion.
    if (VornLog::passes(wl))
        VornLog::Send(variantPlainText(v), wl, QString(), LogFormat::LOG_FORMAT_NONE, QByteArray(), ownerClassText(),
                      QByteArray());
    After();
}

void tLogTest::sendObject(const QVariant& v, const QObject* aobject, TMemberVisibility visibility, int nesting,
                          TvlLogLevel level)
{
    VornLog::Send(variantPlainText(v), aobject, visibility, nesting, level, QString(), ownerClassText());
}

void tLogTest::Send(const QVariant& v, const QObject* aobject, TLevel level)
{
    if (!Enabled())
        return;
    // An ordinary object dump stops at published members and nesting 5; SendBig() goes to private
    // members and nesting 10.
    sendObject(v, aobject, TMemberVisibility::mvPublished, 5, wireLevel(level));
    After();
}

void tLogTest::Send(const QString& s, const QVariant& v, TLevel level)
{
    if (!Enabled())
        return;
    const TvlLogLevel wl = wireLevel(level);
    if (VornLog::passes(wl))
        VornLog::Send(s + QLatin1String(" = ") + VariantToStr(v, false), wl, QString(), LogFormat::LOG_FORMAT_NONE,
                      QByteArray(), ownerClassText(), QByteArray());
    After();
}

// For "names" and a list of three the message is "names (3)", with the entries as encoded comma
// text in the data part. It goes out only when the facade's level is exactly Info. A null list
// sends nothing but is still counted.
void tLogTest::Send(const QString& s, const TStrings* list)
{
    if (!Enabled())
        return;
    if (list && VornLog::LogLevel() == TvlLogLevel::Info)
        VornLog::Send(s + QLatin1String(" (") + QString::number(list->count()) + u')', TvlLogLevel::Info, QString(),
                      LogFormat::LOG_FORMAT_TSTRINGS, encodeText(list->commaText()), ownerClassText(),
                      QByteArray());
    After();
}

void tLogTest::SendBig(const QVariant& v, const QObject* aobject)
{
    if (!Enabled())
        return;
    sendObject(v, aobject, TMemberVisibility::mvPrivate, 10, TvlLogLevel::Info);
    After();
}

// Send() runs After() itself and this method runs it once more, so one call adds 2 to msgcount, to
// the global count and to the statistics.
void tLogTest::error(const QVariant& v, TLevel level)
{
    if (!Enabled())
        return;
    Send(v, level);
    After();
}

void tLogTest::error(const QVariant& v, const QObject* aobject, TLevel level)
{
    if (!Enabled())
        return;
    Send(v, aobject, level);
    After();
}

void tLogTest::error(const QString& s, const QVariant& v, TLevel level)
{
    if (!Enabled())
        return;
    Send(s, v, level);
    After();
}

void tLogTest::warn(const QVariant& v, TLevel level)
{
    error(v, level);
}

void tLogTest::warn(const QVariant& v, const QObject* aobject, TLevel level)
{
    error(v, aobject, level);
}

void tLogTest::warn(const QString& s, const QVariant& v, TLevel level)
{
    error(s, v, level);
}

// A null object is neither sent nor counted.
void tLogTest::vo(const QObject* aobject)
{
    if (aobject)
        SendBig(vornClassName(aobject), aobject);
}

// Server and debug output are independent: the level test holds back only the server record. With
// "a" and "b" the server gets "a = b" and qDebug gets "a b". The colour must match in lower case,
// so "Red" goes out as Info.
void tLogTest::Log(const QString& adesc, const QVariant& aval, const QString& acol, const QObject* aobject)
{
    Q_UNUSED(aobject);
    if (!Enabled())
        return;
    const QString value = variantPlainText(aval);
    if (logtoserver()) {
        TvlLogLevel level = TvlLogLevel::Info;
        bool send;
        if (acol == QLatin1String("red")) {
            level = TvlLogLevel::Error;
            send = VornLog::passes(level);
        } else if (acol == QLatin1String("blue")) {
            level = TvlLogLevel::Warning;
            send = VornLog::passes(level);
        } else {
            send = VornLog::LogLevel() == TvlLogLevel::Info;
        }
        if (send)
            VornLog::Send(adesc + QLatin1String(" = ") + value, level, QString(), LogFormat::LOG_FORMAT_NONE,
                          QByteArray(), ownerClassText(), QByteArray());
    }
    if (logtodebug())
        qDebug().noquote() << adesc + u' ' + value;
}

// ---- live watches

namespace {
std::mutex g_watchSourceLock;
WatchLinesSource g_watchSource;
} // namespace

void setWatchLinesSource(WatchLinesSource source)
{
    std::lock_guard lock(g_watchSourceLock);
    g_watchSource = std::move(source);
}

// A subscription id of 0 means not subscribed. Testing it makes a repeated call with the same
// value harmless, with no second subscription to the bus.
void tLogTest::setEnableWatches(bool value)
{
    std::lock_guard lock(m_lock);
    m_enableWatches = value;
    if (value && !m_watchSubscription)
        m_watchSubscription =
            LogMessageBus::instance().subscribe([this](TvlLiveWatchesMessage& m) { HandleLiveWatches(m); });
    else if (!value && m_watchSubscription) {
        LogMessageBus::instance().unsubscribe(m_watchSubscription);
        m_watchSubscription = 0;
    }
}

void tLogTest::HandleLiveWatches(TvlLiveWatchesMessage& message)
{
    if (!Enabled())
        return;
    WatchLinesSource source;
    {
        // Copied out so that the source runs without the lock held. With no source, or one that
        // answers false, the message is left as it came and onWatches is not called.
        std::lock_guard lock(g_watchSourceLock);
        source = g_watchSource;
    }
    QStringList lines;
    if (!source || !source(lines))
        return;
    if (onWatches)
        onWatches(m_watches);
    for (const QString& line : lines) {
        // Splits at the first "=" only: "Main.state=a=b" gives the name "Main.state" and the value
        // "a=b". A line without "=" becomes a name with an empty value.
        const qsizetype eq = line.indexOf(u'=');
        message.Add(eq < 0 ? line : line.left(eq), eq < 0 ? QString() : line.mid(eq + 1), TvlWatchAlign::Left);
    }
}

// ---- registry

void createLogList()
{
    if (g_registry.load(std::memory_order_acquire))
        return;
    tLogCFG* settings = nullptr;
    {
        std::lock_guard lock(g_createLock);
        // Asked again under the lock, as another thread may have made the registry while this one
        // waited.
        if (g_registry.load(std::memory_order_acquire))
            return;
        auto* r = new Registry; // lives to the end of the process
        r->settings = new tLogCFG;
        settings = r->settings;
        g_registry.store(r, std::memory_order_release);
    }
    // Loading comes after the registry is published and the lock released, so a load hook can call
    // oLog() or createMsgWatch() without deadlock or recursion.
    settings->Load();
}

void createostel()
{
    createLogList();
    // Each transport made from now on sends its commands to the logger made last before it.
    static std::once_flag hookOnce;
    std::call_once(hookOnce, [] {
        VornLog::setOnLoggerCreate([](QObject* sender, TvlLinkLogger* logger) {
            if (tLogTest* last = g_lastCreated.load(std::memory_order_acquire))
                last->AfterLoggerCreate(sender, logger);
        });
    });
    // Must come before the lock below, because it takes g_createLock itself.
    createMsgWatch();
    std::lock_guard lock(g_createLock);
    // The global logger gets no class name and thus no switch record, so its own switch, on from
    // the start, decides.
    if (!g_ostel.load(std::memory_order_acquire))
        g_ostel.store(new tLogTest(true), std::memory_order_release);
}

TMsgWatch* createMsgWatch()
{
    std::lock_guard lock(g_createLock);
    if (!g_msgWatch.load(std::memory_order_acquire))
        g_msgWatch.store(new TMsgWatch, std::memory_order_release);
    return g_msgWatch.load(std::memory_order_acquire);
}

tLogCFG* oLog()
{
    return registry().settings;
}

TMsgWatch* msgWatch()
{
    return g_msgWatch.load(std::memory_order_acquire);
}

uint32_t OstelGlobalMsgCount()
{
    return g_globalMsgCount.load(std::memory_order_relaxed);
}

// Finds the logger under the shared lock or makes it under the exclusive one, testing the slot
// again in case another thread was faster. Names differing in letter case get separate loggers.
tLogTest* ostelCFG(const QString& className)
{
    Registry& r = registry();
    {
        std::shared_lock lock(r.lock);
        if (tLogTest* found = r.loggers.value(className))
            return found;
    }
    tLogTest* logger = nullptr;
    {
        std::unique_lock lock(r.lock);
        tLogTest*& slot = r.loggers[className];
        if (slot)
            return slot;
        // Starts off, but setOwnerClass() attaches the name's record and takes over its switch,
        // which is on for a newly made record. An empty name brings no record, so that logger
        // stays off until setEnabled(true).
        logger = new tLogTest(false); // lives to the end of the process
        logger->setOwnerClass(className);
        slot = logger;
    }
    return logger;
}

tLogTest* ostel(const QObject* object)
{
    return ostelCFG(vornClassName(object));
}

// A null logger is accepted and the message dropped, so callers need no test of their own.
void ostelSend(tLogTest* logger, const QString& s, const QVariant& v, TLevel level)
{
    if (logger)
        logger->Send(s, v, level);
}

void ostelError(tLogTest* logger, const QString& s, const QVariant& v, TLevel level)
{
    if (logger)
        logger->error(s, v, level);
}

// Remembers the logger per type so that the name is worked out only on a miss. typeLock is not
// held during ostelCFG(); two threads missing together get the same logger from it, and emplace()
// keeps the first entry. Types with the same unqualified name share one logger.
tLogTest* ostelForType(const std::type_info& type)
{
    Registry& r = registry();
    {
        std::lock_guard lock(r.typeLock);
        auto it = r.byType.find(std::type_index(type));
        if (it != r.byType.end())
            return it->second;
    }
    tLogTest* logger = ostelCFG(unqualifiedTypeName(type));
    std::lock_guard lock(r.typeLock);
    r.byType.emplace(std::type_index(type), logger);
    return logger;
}

// The first call may set up everything through createostel(); later ones cost a single atomic
// read.
tLogTest* globalOstel()
{
    if (tLogTest* logger = g_ostel.load(std::memory_order_acquire))
        return logger;
    createostel();
    return g_ostel.load(std::memory_order_acquire);
}

} // namespace vorn
