#pragma once

#include <QByteArray>
#include <QByteArrayView>

#include <cstdint>
#include <QHash>

#include <list>
#include <mutex>
#include <optional>

namespace vorn::rest {

// The secret every operation of a server needs: "Authorization: Bearer <token>", compared in
// constant time. Failed attempts are counted per peer address in one-minute windows; a peer with
// more than maxFailures failures in its window is throttled for the rest of it. The table keeps at
// most maxPeers peers and drops the one whose window started first. Thread-safe.
class BearerAuth {
public:
    static constexpr int kMaxFailures = 20;
    static constexpr int kMaxPeers = 4096;
    static constexpr std::int64_t kWindowMs = 60'000;

    // An empty token turns the check off.
    void setToken(const QByteArray& token);
    bool enabled() const { return !m_token.isEmpty(); }

    // Whether the header value names the token: the scheme "Bearer" (any letter case), one blank,
    // the token.
    bool accepts(QByteArrayView authorization) const;

    // Whether the peer has spent its failures in the current window.
    bool throttled(const QByteArray& peer, std::int64_t nowMs) const;

    // Counts one failure of the peer. The count of the window when this failure throttles the
    // peer for the first time in it (the caller warns once), else nothing.
    std::optional<int> fail(const QByteArray& peer, std::int64_t nowMs);

private:
    struct Peer {
        std::int64_t windowStart = 0;
        int failures = 0;
        std::list<QByteArray>::iterator age;
    };
    QByteArray m_token;
    mutable std::mutex m_lock;
    QHash<QByteArray, Peer> m_peers;
    std::list<QByteArray> m_order; // peers by the start of their window, oldest first
};

// Equality of two byte strings in time that depends only on their lengths.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

} // namespace vorn::rest
