#pragma once

// Log records of the test process, caught at the logging facade while the facade sends to a
// logging-server stand-in of the test's own on loopback.

#include "WirePeer.h"

#include "logging/LogLink.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QStringList>
#include <QThread>

#include <functional>
#include <memory>
#include <mutex>

namespace vorn::test {

class LogCapture {
public:
    LogCapture()
    {
        VornLog::SetLogLevel(TvlLogLevel::Info);
        VornLog::Connect(m_peer.endpoint(), QStringLiteral("test"));
        VornLog::setOnSend(
            [state = m_state](const QString& text, TvlLogLevel level, const QString&, int, const QByteArray& data) {
                std::lock_guard lock(state->lock);
                state->texts.append(text);
                state->levels.append(int(level));
                state->data.append(data);
            });
    }
    ~LogCapture()
    {
        VornLog::setOnSend({});
        VornLog::Disconnect();
        VornLog::SetLogLevel(VornLog::kDefaultLevel);
    }

    QStringList texts() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->texts;
    }
    QList<QByteArray> data() const
    {
        std::lock_guard lock(m_state->lock);
        return m_state->data;
    }
    // The level of the first record with that text, -1 when none.
    int levelOf(const QString& text) const
    {
        std::lock_guard lock(m_state->lock);
        const qsizetype i = m_state->texts.indexOf(text);
        return i < 0 ? -1 : m_state->levels.at(i);
    }
    qsizetype count(const QString& text) const { return texts().count(text); }
    void clear()
    {
        std::lock_guard lock(m_state->lock);
        m_state->texts.clear();
        m_state->levels.clear();
        m_state->data.clear();
    }

    WirePeer& peer() { return m_peer; }

private:
    struct State {
        mutable std::mutex lock;
        QStringList texts;
        QList<int> levels;
        QList<QByteArray> data;
    };
    WirePeer m_peer;
    std::shared_ptr<State> m_state = std::make_shared<State>();
};

// Polls until done() holds or timeoutMs have passed, serving the main thread's queued calls.
inline bool eventually(const std::function<bool()>& done, int timeoutMs = 5000)
{
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(5);
    }
    return true;
}

} // namespace vorn::test
