#pragma once

#include <QObject>

#include <functional>
#include <utility>

namespace vorn {

// A child of a TCP socket that tells when the socket is gone, on the thread that frees it.
// Signals cannot: the WebSocket connection cuts every connection of its socket when it is
// destroyed.
class SocketGuard : public QObject {
public:
    SocketGuard(QObject* socket, std::function<void()> gone) : QObject(socket), m_gone(std::move(gone)) { }
    ~SocketGuard() override
    {
        if (m_gone)
            m_gone();
    }
    // What to do when the socket goes; set on the socket's thread.
    void setGone(std::function<void()> gone) { m_gone = std::move(gone); }
    void release() { m_gone = nullptr; }

private:
    std::function<void()> m_gone;
};

} // namespace vorn
