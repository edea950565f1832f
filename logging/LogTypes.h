#pragma once

#include <QObject>

#include <cstdint>

namespace vorn {

// Level of a record on the logging wire.
enum class TvlLogLevel : uint8_t {
    Info = 0,
    FYI = 1,
    Warning = 2,
    Error = 3,
    LOG_LEVEL_ENTER_METHOD = 4,
    LOG_LEVEL_EXIT_METHOD = 5,
};

// Data format of a record; the negative ones double as command numbers.
namespace LogFormat {
constexpr int LOG_FORMAT_NONE = 0;
constexpr int LOG_FORMAT_TSTRINGS = 1;
constexpr int LOG_FORMAT_MEMORY = 2;
constexpr int LOG_FORMAT_OBJECT = 3;
constexpr int LOG_FORMAT_CONNECTED = -1;
constexpr int LOG_FORMAT_MEMORY_USAGE = -2;
constexpr int LOG_FORMAT_LIVE_WATCHES = -3;
constexpr int LOG_FORMAT_PELM = -4;
constexpr int LOG_FORMAT_REQINIT = -5;
constexpr int LOG_FORMAT_ALIVE = -6;
} // namespace LogFormat

// Command byte, the second frame of every message in both directions.
enum class TZMQCommand : uint8_t {
    Ready = 1,
    Heartbeat = 2,
    Disconnect = 3,
    WorkerMessage = 4,
    ClientMessage = 5,
};

// Connection state of the transport; an enumeration with names, as loggers publish it.
namespace linkstate {
Q_NAMESPACE
enum class TZMQState : uint8_t {
    Idle = 0,
    Bind = 1,
    Connect = 2,
    Connected = 3,
    Disconnect = 4,
    Disconnected = 5,
    Shutdown = 6,
};
Q_ENUM_NS(TZMQState)
} // namespace linkstate
using linkstate::TZMQState;

// Alignment of a live watch value.
enum class TvlWatchAlign : uint8_t { Left = 0, Center = 1, Right = 2 };

// Visibility of an object's members, lowest first.
enum class TMemberVisibility : uint8_t { mvPrivate = 0, mvProtected = 1, mvPublic = 2, mvPublished = 3 };

} // namespace vorn
