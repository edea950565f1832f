#pragma once

#include <QString>

namespace vorn {

// The logging server a logger reaches unless told otherwise: tcp://localhost:7337, and the service
// the program logs under there.
struct DefaultLogServer {
    static constexpr int port = 7337;
    static QString host() { return QStringLiteral("localhost"); }
    static QString service() { return QStringLiteral("test"); }
    static QString broker() { return QStringLiteral("tcp://%1:%2").arg(host()).arg(port); }
};

} // namespace vorn
