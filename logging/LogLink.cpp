/*
 * Turns log records of many kinds into one form and hands them to a single transport, made on
 * first use and again after a disconnect. Typed Send overloads test the threshold, turn their
 * value into text or bytes and end in the core Send, which passes on a changed endpoint, hands
 * over the record and then tells the sent handler. Enter, exit and connected records go straight
 * to the core, so the threshold does not stop them. Shared state sits in one Facade, with separate
 * locks for settings, transport, handlers and information text. Shutdown is final: later records
 * are dropped.
 */
#include "LogLink.h"

#include "LiveWatches.h"
#include "ZlibCodec.h"

#include "core/FloatText.h"
#include "rtl/TComponent.h"
#include "rtl/TStringList.h"
#include "core/TextCodec.h"
#include "core/VornException.h"

#include "core/ClassRegistry.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <mutex>
#include <vector>

namespace vorn {

namespace {

// Shared facade state. Never freed, so a record logged while the process ends meets a live state
// that drops it instead of freed memory.
struct Facade {
    std::atomic<uint8_t> level{uint8_t(VornLog::kDefaultLevel)};

    std::mutex settingsLock;
    QString broker = VornLog::defaultBroker();
    QString service = VornLog::defaultService();
    // Counts endpoint changes. It starts at 1 while a new transport starts at 0, so the first
    // record through each transport hands it the endpoint.
    std::atomic<uint64_t> brokerGeneration{1};

    // Drop and failure counts, kept from one transport to the next.
    std::shared_ptr<TvlLinkCounters> counters = std::make_shared<TvlLinkCounters>();

    // A transport with the endpoint generation last handed to it.
    struct Transport {
        Transport(const QString& service, std::shared_ptr<TvlLinkCounters> counters)
            : logger(std::make_unique<TvlLinkLogger>(service, std::move(counters)))
        {
        }
        std::unique_ptr<TvlLinkLogger> logger;
        std::atomic<uint64_t> brokerGeneration{0};
    };

    // The current transport. A transport that is let go is shut down and kept, never freed, so a
    // thread that still holds it meets a closed transport, not freed memory.
    std::mutex loggerLock;
    std::atomic<Transport*> current{nullptr};
    std::vector<std::unique_ptr<Transport>> transports;
    std::atomic<bool> shutDown{false};

    std::mutex handlerLock;
    VornLog::tlogCreateEvent onLoggerCreate;
    std::shared_ptr<const VornLog::tlogsendevent> onSend;
    // Lets Send skip handlerLock when no handler is set.
    std::atomic<bool> hasOnSend{false};

    std::mutex infoLock;
    QString infoStr;
};

Facade& facade()
{
    static Facade* f = new Facade;
    return *f;
}

// Ends the transport when the process ends.
struct ShutdownAtExit {
    ~ShutdownAtExit() { VornLog::Shutdown(); }
} shutdownAtExit;

// Returns the current transport or makes one; null comes back only after Shutdown. The usual case
// is one atomic load. The second look under loggerLock keeps two threads that both found none from
// making two.
Facade::Transport* acquireLogger()
{
    Facade& f = facade();
    if (Facade::Transport* transport = f.current.load(std::memory_order_acquire))
        return transport;
    Facade::Transport* created = nullptr;
    {
        std::lock_guard lock(f.loggerLock);
        if (f.shutDown.load())
            return nullptr;
        if (Facade::Transport* transport = f.current.load(std::memory_order_acquire))
            return transport;
        // Service() takes settingsLock while loggerLock is held, so no code may take the two in
        // the other order.
        f.transports.push_back(std::make_unique<Facade::Transport>(VornLog::Service(), f.counters));
        created = f.transports.back().get();
        f.current.store(created, std::memory_order_release);
    }
    // Only the thread that made the transport gets here, so the handler runs once for each
    // transport. It is copied and then called with no lock held, so it may itself log or replace
    // the handler.
    VornLog::tlogCreateEvent handler;
    {
        std::lock_guard lock(f.handlerLock);
        handler = f.onLoggerCreate;
    }
    if (handler)
        handler(nullptr, created->logger.get());
    return created;
}

// Takes the current transport away and shuts it down.
void releaseLogger(bool forGood)
{
    Facade& f = facade();
    Facade::Transport* old;
    {
        std::lock_guard lock(f.loggerLock);
        // Set under the lock in which acquireLogger tests it; otherwise a thread already past the
        // test could still make a transport after Shutdown.
        if (forGood)
            f.shutDown = true;
        // The exchange gives the old transport to just one caller, so two calls at once do not
        // both shut it down.
        old = f.current.exchange(nullptr, std::memory_order_acq_rel);
    }
    // Runs outside loggerLock, so threads that log meanwhile do not wait for the transport to end.
    if (old)
        old->logger->shutdown();
}


} // namespace

QString LoggerInfoStr()
{
    std::lock_guard lock(facade().infoLock);
    return facade().infoStr;
}

void setLoggerInfoStr(const QString& text)
{
    std::lock_guard lock(facade().infoLock);
    facade().infoStr = text;
}

void VornLog::Send(const QString& text, TvlLogLevel level, const QString& service, int dataFormat,
                   const QByteArray& data, const QString& className, const QByteArray& messageData)
{
    Facade& f = facade();
    Facade::Transport* transport = acquireLogger();
    if (!transport)
        return;
    TvlLinkLogger* logger = transport->logger.get();
    // Read before Broker(). If Connect changes the endpoint in between, the new endpoint is noted
    // under the old number, and the next record merely sets it again.
    const uint64_t generation = f.brokerGeneration.load(std::memory_order_acquire);
    if (transport->brokerGeneration.load(std::memory_order_acquire) != generation) {
        logger->SetBroker(Broker());
        transport->brokerGeneration.store(generation, std::memory_order_release);
    }
    logger->Send(service, text, int(level), dataFormat, data, className, messageData);
    if (f.hasOnSend.load(std::memory_order_acquire)) {
        std::shared_ptr<const tlogsendevent> handler;
        {
            std::lock_guard lock(f.handlerLock);
            handler = f.onSend;
        }
        // The flag was read without the lock, so the handler may have been removed since. It runs
        // in the thread that logged, after the transport was given the record and with no lock
        // held, so it may call setOnSend itself.
        if (handler && *handler)
            (*handler)(text, level, service, dataFormat, data);
    }
}

void VornLog::Send(const QString& text, TvlLogLevel level, const QString& service, const QString& className,
                   const QByteArray& messageData)
{
    if (passes(level))
        Send(text, level, service, LogFormat::LOG_FORMAT_NONE, {}, className, messageData);
}

void VornLog::Send(const QString& text, int value, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    Send(text, qint64(value), level, service, className, messageData);
}

void VornLog::Send(const QString& text, qint64 value, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    // The test comes before the text is built, so a record below the threshold costs no
    // formatting.
    if (passes(level))
        Send(text + QLatin1String(" = ") + QString::number(value), level, service, LogFormat::LOG_FORMAT_NONE, {},
             className, messageData);
}

void VornLog::Send(const QString& text, bool value, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    if (passes(level))
        Send(text + (value ? QLatin1String(" = True") : QLatin1String(" = False")), level, service,
             LogFormat::LOG_FORMAT_NONE, {}, className, messageData);
}

void VornLog::Send(const QString& text, const QString& value, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    if (passes(level))
        Send(text + QLatin1String(" = ") + value, level, service, LogFormat::LOG_FORMAT_NONE, {}, className,
             messageData);
}

// Without this overload a string literal would pick the bool one, since pointer to bool is a
// built-in conversion and ranks above the conversion to QString. The bytes are read as UTF-8.
void VornLog::Send(const QString& text, const char* value, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    Send(text, QString::fromUtf8(value), level, service, className, messageData);
}

void VornLog::Send(const QString& text, double value, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    if (passes(level))
        Send(text + QLatin1String(" = ") + floatToText(value, u'.'), level, service, LogFormat::LOG_FORMAT_NONE,
             {}, className, messageData);
}

void VornLog::Send(const QString& format, const QVariantList& args, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    if (passes(level))
        Send(formatText(format, args), level, service, LogFormat::LOG_FORMAT_NONE, {}, className, messageData);
}

void VornLog::Send(const QString& text, const void* pointer, qsizetype size, TvlLogLevel level,
                   const QString& service, const QString& className, const QByteArray& messageData)
{
    // A null pointer or a size of 0 or less sends nothing, not even the text. The bytes are copied
    // into the QByteArray, so the caller may free its block afterwards.
    if (passes(level) && pointer && size > 0)
        Send(text, level, service, LogFormat::LOG_FORMAT_MEMORY,
             QByteArray(static_cast<const char*>(pointer), size), className, messageData);
}

void VornLog::Send(const QString& text, const QByteArray& bytes, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    if (passes(level))
        Send(text, level, service, LogFormat::LOG_FORMAT_MEMORY, bytes, className, messageData);
}

void VornLog::Send(const QString& text, const TStrings* list, TvlLogLevel level, const QString& service,
                   const QString& className, const QByteArray& messageData)
{
    if (passes(level) && list)
        Send(text, level, service, LogFormat::LOG_FORMAT_TSTRINGS, encodeText(list->commaText()), className,
             messageData);
}

void VornLog::Send(const QString& text, const QObject* object, TMemberVisibility minVisibility, int maxNesting,
                   TvlLogLevel level, const QString& service, const QString& className,
                   const QByteArray& messageData)
{
    if (!passes(level) || !object)
        return;
    const QString dump = ObjectToJson(object, minVisibility, maxNesting);
    Send(text, level, service, LogFormat::LOG_FORMAT_OBJECT, dump.isEmpty() ? QByteArray() : zlibDeflate(encodeText(dump)),
         className, messageData);
}

void VornLog::Connect(const QString& endpoint, const QString& service)
{
    Facade& f = facade();
    {
        std::lock_guard lock(f.settingsLock);
        // The number goes up only when the endpoint really changes, so connecting again to the
        // same one does not make the transport set it anew.
        if (f.broker != endpoint) {
            f.broker = endpoint;
            f.brokerGeneration.fetch_add(1, std::memory_order_acq_rel);
        }
        f.service = service;
    }
    // A transport still to be made takes its service from the settings above; one that exists got
    // its default when it was made and has to be told.
    if (TvlLinkLogger* logger = Logger())
        logger->setDefaultService(service);
    Send(QStringLiteral("connected"), TvlLogLevel::Error, service, LogFormat::LOG_FORMAT_CONNECTED, {}, {}, {});
}

void VornLog::Disconnect()
{
    releaseLogger(false);
}

void VornLog::Shutdown()
{
    releaseLogger(true);
}

bool VornLog::isShutDown()
{
    return facade().shutDown.load();
}

void VornLog::sendMethod(TvlLogLevel level, const QString& text, const QString& service)
{
    Send(text, level, service, LogFormat::LOG_FORMAT_NONE, {}, {}, {});
}

QString VornLog::plainMethodText(const std::type_info& type, bool isNull, const QString& methodName)
{
    if (isNull)
        return methodName;
    return unqualifiedTypeName(type) + u'.' + methodName;
}

static QString methodText(const QObject* instance, const QString& methodName)
{
    if (!instance)
        return methodName;
    // A component also shows its own name: class TForm with the name Main gives
    // "TForm(Main).Show", any other QObject just class and method.
    if (const auto* component = qobject_cast<const TComponent*>(instance))
        return vornClassName(instance) + u'(' + component->name() + QLatin1String(").") + methodName;
    return vornClassName(instance) + u'.' + methodName;
}

void VornLog::EnterMethod(const QString& methodName, const QString& service)
{
    sendMethod(TvlLogLevel::LOG_LEVEL_ENTER_METHOD, methodName, service);
}

void VornLog::EnterMethod(const QObject* instance, const QString& methodName, const QString& service)
{
    sendMethod(TvlLogLevel::LOG_LEVEL_ENTER_METHOD, methodText(instance, methodName), service);
}

void VornLog::ExitMethod(const QString& methodName, const QString& service)
{
    sendMethod(TvlLogLevel::LOG_LEVEL_EXIT_METHOD, methodName, service);
}

void VornLog::ExitMethod(const QObject* instance, const QString& methodName, const QString& service)
{
    sendMethod(TvlLogLevel::LOG_LEVEL_EXIT_METHOD, methodText(instance, methodName), service);
}

void VornLog::SetLogLevel(TvlLogLevel level)
{
    facade().level.store(uint8_t(level), std::memory_order_relaxed);
}

TvlLogLevel VornLog::LogLevel()
{
    return TvlLogLevel(facade().level.load(std::memory_order_relaxed));
}

QString VornLog::Broker()
{
    std::lock_guard lock(facade().settingsLock);
    return facade().broker;
}

QString VornLog::Service()
{
    std::lock_guard lock(facade().settingsLock);
    return facade().service;
}

TvlLinkLogger* VornLog::Logger()
{
    // Makes no transport, unlike a record, so callers must expect null.
    Facade::Transport* transport = facade().current.load(std::memory_order_acquire);
    return transport ? transport->logger.get() : nullptr;
}

double VornLog::GetClientID()
{
    TvlLinkLogger* logger = Logger();
    return logger ? logger->clientId() : 0;
}

uint64_t VornLog::droppedCount()
{
    return facade().counters->dropped.load(std::memory_order_relaxed);
}

uint64_t VornLog::failureCount()
{
    return facade().counters->failures.load(std::memory_order_relaxed);
}

void VornLog::setOnLoggerCreate(tlogCreateEvent handler)
{
    std::lock_guard lock(facade().handlerLock);
    facade().onLoggerCreate = std::move(handler);
}

void VornLog::setOnSend(tlogsendevent handler)
{
    Facade& f = facade();
    std::lock_guard lock(f.handlerLock);
    // Read before the next line moves the handler away; after the move it could be empty.
    f.hasOnSend = bool(handler);
    f.onSend = handler ? std::make_shared<const tlogsendevent>(std::move(handler)) : nullptr;
}

namespace {

// An integer argument as Format takes it: up to 32 bits wide unless it is a 64-bit value.
quint64 unsignedArgument(const QVariant& arg)
{
    switch (arg.metaType().id()) {
    case QMetaType::ULongLong:
    case QMetaType::ULong:
        return arg.toULongLong();
    case QMetaType::LongLong:
    case QMetaType::Long:
        return quint64(arg.toLongLong());
    default:
        // Cutting to 32 bits keeps a negative int short: -1 becomes 4294967295, and "%x" shows
        // FFFFFFFF. A 64-bit -1 keeps all 16 digits.
        return quint64(quint32(arg.toLongLong()));
    }
}

// "-d.dddE+dd" with that many decimals, whatever the locale.
QString scientificText(double value, int decimals)
{
    char buf[64];
    // At most 40 decimals plus sign, first digit, point and a five-character exponent make 48
    // characters, so the buffer of 64 holds any value.
    const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific, std::min(decimals, 40));
    QString text = QString::fromLatin1(buf, res.ptr - buf);
    return text.toUpper();
}

// Fixed notation with "," between groups of thousands and "." before the decimals.
QString groupedText(double value, int decimals)
{
    QString text = fixedText(value, decimals);
    // Infinity and not-a-number come back as fixedText wrote them, since they have no digits to
    // group.
    if (std::isnan(value) || std::isinf(value))
        return text;
    const qsizetype begin = text.startsWith(u'-') ? 1 : 0;
    qsizetype point = text.indexOf(u'.');
    if (point < 0)
        point = text.size();
    // Walks left from the point, so an insert does not shift the places still to come.
    // "-1234567.50" has its point at 8, so commas go in at 5 and 2, giving "-1,234,567.50".
    // Stopping at begin keeps "-123.00" from turning into "-,123.00".
    for (qsizetype i = point - 3; i > begin; i -= 3)
        text.insert(i, u',');
    return text;
}

} // namespace

// Arguments are taken in order, one for each specifier. A missing one is an invalid QVariant, so
// "%d" gives "0" and "%s" gives nothing; surplus ones are ignored.
QString VornLog::formatText(const QString& format, const QVariantList& args)
{
    QString out;
    qsizetype argIndex = 0;
    for (qsizetype i = 0; i < format.size(); ++i) {
        const QChar c = format.at(i);
        // A "%" that ends the format has no specifier and is copied as it is.
        if (c != u'%' || i + 1 >= format.size()) {
            out += c;
            continue;
        }
        if (format.at(i + 1) == u'%') {
            out += u'%';
            ++i;
            continue;
        }
        // %[-][width][.precision]type
        qsizetype j = i + 1;
        // "%-8.3f" is read as left-aligned, width 8, precision 3 and type f, and j ends on the f.
        bool left = false;
        if (format.at(j) == u'-') {
            left = true;
            ++j;
        }
        int width = 0;
        while (j < format.size() && format.at(j).isDigit())
            width = width * 10 + format.at(j++).digitValue();
        // -1 means that no precision was written. "%.f" gives 0 instead, which differs, as f, n, m
        // and e have defaults of their own.
        int precision = -1;
        if (j < format.size() && format.at(j) == u'.') {
            precision = 0;
            ++j;
            while (j < format.size() && format.at(j).isDigit())
                precision = precision * 10 + format.at(j++).digitValue();
        }
        // The format ended inside a specifier: "%5" is put out as written and takes no argument.
        if (j >= format.size()) {
            out += format.mid(i);
            break;
        }
        const QChar type = format.at(j).toLower();
        const QVariant arg = argIndex < args.size() ? args.at(argIndex++) : QVariant();
        QString text;
        switch (type.unicode()) {
        case u'd': {
            // The precision is the least number of digits, the sign not counted.
            text = QString::number(arg.toLongLong());
            // "%.3d" with -5: the sign is set aside, "5" is filled up to "005" and the result is
            // "-005".
            const qsizetype sign = text.startsWith(u'-') ? 1 : 0;
            if (text.size() - sign < precision)
                text = text.left(sign) + text.mid(sign).rightJustified(precision, u'0');
            break;
        }
        case u'u':
            text = QString::number(unsignedArgument(arg));
            break;
        case u'x':
            text = QString::number(unsignedArgument(arg), 16).toUpper();
            if (precision > 0)
                text = text.rightJustified(precision, u'0');
            break;
        case u'f':
            text = fixedText(arg.toDouble(), precision < 0 ? 2 : precision);
            break;
        case u'n':
            text = groupedText(arg.toDouble(), precision < 0 ? 2 : precision);
            break;
        case u'm': {
            // US English money: "$1,234.50", "-$1,234.50".
            const double value = arg.toDouble();
            // groupedText has put the sign in front, so the "$" goes in after it; infinity and
            // not-a-number get none.
            text = groupedText(value, precision < 0 ? 2 : precision);
            if (!std::isnan(value) && !std::isinf(value))
                text = text.startsWith(u'-') ? QLatin1String("-$") + text.mid(1) : u'$' + text;
            break;
        }
        case u'e':
            // The precision counts all digits, one of them before the point, so "%.3e" with 1234.5
            // asks for 2 decimals and gives "1.23E+03". With no precision there are 14 decimals.
            text = scientificText(arg.toDouble(), precision < 0 ? 14 : std::max(precision - 1, 0));
            break;
        case u'g':
            text = floatToText(arg.toDouble(), u'.');
            break;
        case u's':
            text = arg.toString();
            if (precision >= 0)
                text.truncate(precision);
            break;
        default:
            text = format.mid(i, j - i + 1);
            break;
        }
        // The width only pads and never cuts: "%5d" puts three spaces before 42, and "%-5d" puts
        // them after it.
        if (text.size() < width)
            text = left ? text.leftJustified(width) : text.rightJustified(width);
        out += text;
        i = j;
    }
    return out;
}

} // namespace vorn
