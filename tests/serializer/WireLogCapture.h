#pragma once

// Log records as a logging server receives them: a real ZeroMQ peer on loopback.

#include "WirePeer.h"

#include "logging/LogLink.h"
#include "logging/LogTest.h"

#include <QStringList>

namespace vorn::test {

class WireLogCapture {
public:
    WireLogCapture()
    {
        createostel();
        VornLog::Disconnect();
        VornLog::SetLogLevel(TvlLogLevel::Info);
        VornLog::Connect(m_peer.endpoint(), QStringLiteral("test"));
        m_peer.receiveText(QStringLiteral("connected"));
    }
    ~WireLogCapture()
    {
        VornLog::Disconnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }
    WireLogCapture(const WireLogCapture&) = delete;
    WireLogCapture& operator=(const WireLogCapture&) = delete;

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
