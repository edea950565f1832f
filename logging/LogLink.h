#pragma once

#include "DefaultLogServer.h"
#include "LinkLogger.h"
#include "LogTypes.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QVariantList>

#include <functional>
#include <memory>
#include <type_traits>

namespace vorn {

class TStrings;

// The process's logging facade: threshold, endpoint, service name and the one transport, made on
// first use. Any thread may call it; no call waits for the network.
class VornLog {
public:
    using tlogCreateEvent = std::function<void(QObject* sender, TvlLinkLogger* logger)>;
    using tlogsendevent = std::function<void(const QString& AMsg, TvlLogLevel ALevel, const QString& AService,
                                             int ADataFormat, const QByteArray& AData)>;

    VornLog() = delete;

    static constexpr TvlLogLevel kDefaultLevel = TvlLogLevel::Warning;
    static QString defaultBroker() { return DefaultLogServer::broker(); }
    static QString defaultService() { return QStringLiteral("Default"); }

    // The core: no level check; an empty service, class name or message data means none.
    static void Send(const QString& text, TvlLogLevel level, const QString& service, int dataFormat,
                     const QByteArray& data, const QString& className, const QByteArray& messageData);

    // Typed records, sent only when their level passes the threshold.
    static void Send(const QString& text, TvlLogLevel level = TvlLogLevel::Info, const QString& service = {},
                     const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, int value, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, qint64 value, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, bool value, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, const QString& value, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, const char* value, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, double value, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    // A format text ("%s", "%d", "%x", "%f", "%g", "%e", "%n", "%u", "%%") with its arguments.
    static void Send(const QString& format, const QVariantList& args, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    // size bytes at pointer, as a memory block.
    static void Send(const QString& text, const void* pointer, qsizetype size, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, const QByteArray& bytes, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    static void Send(const QString& text, const TStrings* list, TvlLogLevel level = TvlLogLevel::Info,
                     const QString& service = {}, const QString& className = {}, const QByteArray& messageData = {});
    // An object dump, zlib-compressed.
    static void Send(const QString& text, const QObject* object, TMemberVisibility minVisibility, int maxNesting,
                     TvlLogLevel level = TvlLogLevel::Info, const QString& service = {},
                     const QString& className = {}, const QByteArray& messageData = {});

    // Stores endpoint and service, then sends "connected" (level Error, format -1).
    static void Connect(const QString& endpoint, const QString& service);
    // Frees the transport; the next record makes a new one.
    static void Disconnect();
    // Stops and joins the transport for good: later records from any thread are dropped and no
    // transport is made again. Runs by itself when the process ends.
    static void Shutdown();
    static bool isShutDown();

    static void EnterMethod(const QString& methodName, const QString& service = {});
    static void EnterMethod(const QObject* instance, const QString& methodName, const QString& service = {});
    static void ExitMethod(const QString& methodName, const QString& service = {});
    static void ExitMethod(const QObject* instance, const QString& methodName, const QString& service = {});
    template <class T>
        requires(!std::is_base_of_v<QObject, T>)
    static void EnterMethod(const T* instance, const QString& methodName, const QString& service = {})
    {
        sendMethod(TvlLogLevel::LOG_LEVEL_ENTER_METHOD, plainMethodText(instance, methodName), service);
    }
    template <class T>
        requires(!std::is_base_of_v<QObject, T>)
    static void ExitMethod(const T* instance, const QString& methodName, const QString& service = {})
    {
        sendMethod(TvlLogLevel::LOG_LEVEL_EXIT_METHOD, plainMethodText(instance, methodName), service);
    }

    static void SetLogLevel(TvlLogLevel level);
    static TvlLogLevel LogLevel();
    static bool passes(TvlLogLevel level) { return uint8_t(level) >= uint8_t(LogLevel()); }
    static QString Broker();
    static QString Service();
    static double GetClientID();

    // The current transport, or none. A transport let go by Disconnect or Shutdown is shut down but
    // stays allocated to the end of the process.
    static TvlLinkLogger* Logger();
    // Records dropped because the transport's queue was full, over every transport so far.
    static uint64_t droppedCount();
    // The link's own failures that were caught and counted, over every transport so far.
    static uint64_t failureCount();

    static void setOnLoggerCreate(tlogCreateEvent handler);
    static void setOnSend(tlogsendevent handler);

    // The object dump: compact text of the object's properties; classes carry published members
    // only, so minVisibility changes nothing.
    static QString ObjectToJson(const QObject* object, TMemberVisibility minVisibility, int maxNesting);

    // Formats like Send (format, args) does.
    static QString formatText(const QString& format, const QVariantList& args);

private:
    static void sendMethod(TvlLogLevel level, const QString& text, const QString& service);
    static QString plainMethodText(const std::type_info& type, bool isNull, const QString& methodName);
    template <class T>
    static QString plainMethodText(const T* instance, const QString& methodName)
    {
        return plainMethodText(instance ? typeid(*instance) : typeid(T), !instance, methodName);
    }
};

// The client's information text as last built (answer of the information command).
QString LoggerInfoStr();
void setLoggerInfoStr(const QString& text);

} // namespace vorn
