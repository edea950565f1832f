#pragma once

#include <QHostAddress>
#include <QObject>
#include <QString>

class QSocketNotifier;
class QTimer;

namespace vorn {

// A listening TCP socket that survives accept failures. Qt's server retries an accept that fails
// for want of descriptors (EMFILE, ENFILE, ENOBUFS, ENOMEM) at once and forever; this one pauses
// instead, 100 ms after the first failure, twice as long after each further one up to 1 s, and
// accepts again afterwards. Lives on one thread; every signal comes on it.
class WsListener : public QObject {
    Q_OBJECT
public:
    static constexpr int kMinPauseMs = 100;
    static constexpr int kMaxPauseMs = 1000;
    // Connections accepted in one pass before other events get their turn.
    static constexpr int kAcceptsPerPass = 256;

    explicit WsListener(QObject* parent = nullptr);
    ~WsListener() override;

    // Binds and listens; false with errorString() when it cannot.
    bool listen(const QHostAddress& address, quint16 port, int backlog);
    void close();
    bool isListening() const { return m_fd >= 0; }
    // The port bound, 0 when not listening.
    quint16 port() const { return m_port; }
    QString errorString() const { return m_error; }

signals:
    // A connection: its descriptor, which the receiver owns (and closes).
    void accepted(qintptr descriptor);
    // An accept failed; accepting pauses for pauseMs.
    void acceptFailed(const QString& error, int pauseMs);

private:
    void acceptPending();
    void resume();
    int m_fd = -1;
    quint16 m_port = 0;
    QString m_error;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_retry;
    int m_pauseMs = kMinPauseMs;
};

} // namespace vorn
