#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;
class QTimer;

namespace vorn {

// A connection accepted, until the kernel holds its whole upgrade request: the line and headers up
// to the blank line that ends them, within a bound of bytes. Nothing is read: each look is a peek,
// so the request and whatever follows it stay in the kernel for the socket made afterwards, which
// then reads exactly the request. The socket's low-water mark wakes the wait only when more has
// come than it saw. Lives on the thread that made it.
class UpgradeRequestWait : public QObject {
public:
    enum class Outcome {
        Whole, // the request has ended: requestBytes() of it
        TooLong, // bound bytes came without the request's end
        Ended, // the peer closed or reset before its request ended
        Expired, // expire() came first
    };
    // Called once with the outcome; the receiver may delete the wait (deleteLater) from it, and
    // takes the descriptor on Whole.
    using Done = std::function<void(UpgradeRequestWait*, Outcome)>;

    // Takes the descriptor; number names the wait to its owner.
    UpgradeRequestWait(int descriptor, quint64 number, qsizetype bound, Done done, QObject* parent = nullptr);
    // Closes the descriptor unless it was taken.
    ~UpgradeRequestWait() override;
    UpgradeRequestWait(const UpgradeRequestWait&) = delete;
    UpgradeRequestWait& operator=(const UpgradeRequestWait&) = delete;

    // Looks at once, then on each arrival; done may be called before this returns.
    void start();
    // Its deadline has passed: done with Expired, unless done was called already.
    void expire();
    quint64 number() const { return m_number; }
    // Bytes of the request's line and headers with the blank line, once Whole.
    qsizetype requestBytes() const { return m_requestBytes; }
    // The descriptor, woken again by any byte; the wait no longer has it.
    int takeDescriptor();

    // Milliseconds a wait woken without anything new sleeps before it looks again.
    static constexpr int kIdleWakePauseMs = 50;

private:
    void look(bool woken);
    void finish(Outcome outcome);

    int m_fd;
    quint64 m_number;
    qsizetype m_bound;
    qsizetype m_seen = 0;
    qsizetype m_requestBytes = 0;
    bool m_lowWaterSet = false;
    bool m_finished = false;
    QSocketNotifier* m_notifier = nullptr;
    QTimer* m_pause = nullptr;
    Done m_done;
};

} // namespace vorn
