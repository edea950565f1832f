#pragma once

// Log records as a logging server receives them: a real ZeroMQ peer on loopback.

#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include <QStringList>

namespace vorn::test {

class LogCapture {
public:
    LogCapture()
    {
        createostel();
        VornLog::Disconnect();
        VornLog::SetLogLevel(TvlLogLevel::Info);
        VornLog::Connect(m_peer.endpoint(), QStringLiteral("test"));
        m_peer.receiveText(QStringLiteral("connected"));
    }
    ~LogCapture()
    {
        VornLog::Disconnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    // "class|text" of every record until the link is quiet.
    QStringList records(int quietMs = 250)
    {
        QStringList out;
        for (const Received& r : m_peer.drain(quietMs))
            out << r.logClass() + u'|' + r.text();
        return out;
    }

private:
    WirePeer m_peer;
};

} // namespace vorn::test
