#include "UpgradeRequestWait.h"

#include <QByteArrayView>
#include <QSocketNotifier>
#include <QTimer>

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

namespace vorn {

namespace {

constexpr QByteArrayView kRequestEnd("\r\n\r\n");

// Whether the peer has ended what it sends, or the connection has failed (poll reports hang-ups and
// errors whatever it is asked).
bool peerHasEnded(int fd)
{
    pollfd watched{fd, POLLRDHUP, 0};
    return ::poll(&watched, 1, 0) > 0;
}

void setLowWater(int fd, int bytes)
{
    ::setsockopt(fd, SOL_SOCKET, SO_RCVLOWAT, &bytes, sizeof bytes);
}

} // namespace

UpgradeRequestWait::UpgradeRequestWait(int descriptor, quint64 number, qsizetype bound, Done done, QObject* parent)
    : QObject(parent), m_fd(descriptor), m_number(number), m_bound(bound), m_done(std::move(done))
{
}

UpgradeRequestWait::~UpgradeRequestWait()
{
    delete m_notifier;
    if (m_fd >= 0)
        ::close(m_fd);
}

void UpgradeRequestWait::start()
{
    look(false);
}

void UpgradeRequestWait::expire()
{
    finish(Outcome::Expired);
}

int UpgradeRequestWait::takeDescriptor()
{
    if (m_lowWaterSet)
        setLowWater(m_fd, 1);
    return std::exchange(m_fd, -1);
}

// woken: by the notifier, so the peer has sent more, ended, or the kernel woke it early (under
// memory pressure it reports a socket readable below its low-water mark).
void UpgradeRequestWait::look(bool woken)
{
    thread_local std::vector<char> peeked;
    peeked.resize(size_t(m_bound));
    const ssize_t n = ::recv(m_fd, peeked.data(), peeked.size(), MSG_PEEK | MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
        finish(Outcome::Ended);
        return;
    }
    const qsizetype have = std::max<qsizetype>(n, 0);
    // The end may straddle what was seen before and what came since.
    const qsizetype from = std::max<qsizetype>(m_seen - (kRequestEnd.size() - 1), 0);
    const qsizetype end = QByteArrayView(peeked.data(), have).indexOf(kRequestEnd, from);
    if (end >= 0) {
        m_requestBytes = end + kRequestEnd.size();
        finish(Outcome::Whole);
        return;
    }
    if (have >= m_bound) {
        finish(Outcome::TooLong);
        return;
    }
    if (woken && have == m_seen) {
        // Nothing new: the peer ended what it sends (its request can no longer end), or the
        // kernel woke the wait early; then it looks again after a pause, so it never spins.
        if (peerHasEnded(m_fd)) {
            finish(Outcome::Ended);
            return;
        }
        m_notifier->setEnabled(false);
        if (!m_pause) {
            m_pause = new QTimer(this);
            m_pause->setSingleShot(true);
            connect(m_pause, &QTimer::timeout, this, [this] { m_notifier->setEnabled(true); });
        }
        m_pause->start(kIdleWakePauseMs);
        return;
    }
    m_seen = have;
    if (have > 0) {
        // Woken again only when more than this has come.
        setLowWater(m_fd, int(have + 1));
        m_lowWaterSet = true;
    }
    if (!m_notifier) {
        m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
        connect(m_notifier, &QSocketNotifier::activated, this, [this] { look(true); });
    }
}

// The descriptor is closed unless the request is whole; done is the last thing called.
void UpgradeRequestWait::finish(Outcome outcome)
{
    if (m_finished)
        return;
    m_finished = true;
    delete m_notifier;
    m_notifier = nullptr;
    if (m_pause)
        m_pause->stop();
    if (outcome != Outcome::Whole)
        ::close(std::exchange(m_fd, -1));
    m_done(this, outcome);
}

} // namespace vorn
