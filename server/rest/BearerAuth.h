#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QString>

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace vorn::rest {

// A peer as the failure table counts it: an IPv4 address (also IPv4-mapped) whole, an IPv6
// address by its /64, the block one host commonly holds.
struct PeerKey {
    std::array<unsigned char, 16> bytes{};

    // From the 16-byte IPv6 form of an address (see HttpExchange::peerIp).
    static PeerKey of(const std::array<unsigned char, 16>& ip);
    // "a.b.c.d", or "x:y::/64".
    QString text() const;
    friend bool operator==(const PeerKey&, const PeerKey&) = default;
};

size_t qHash(const PeerKey& key, size_t seed = 0) noexcept;

// The secret every operation of a server needs: "Authorization: Bearer <token>", compared in
// constant time without a lock. Failures are counted per peer in one-minute windows that start at
// a peer's first failure; a peer with more than kMaxFailures failures in its window is throttled
// for the rest of it. A request with the right token is never throttled.
// The table holds at most kMaxPeers peers in kShards shards, each under its own lock. A full shard
// makes room by dropping a peer whose window has ended, else the peer not throttled whose window
// started first; a throttled peer is never dropped before its window ends. A shard full of
// throttled peers throttles the new peers that fail there, until windows end. Thread-safe.
class BearerAuth {
public:
    static constexpr int kMaxFailures = 20;
    static constexpr int kMaxPeers = 4096;
    static constexpr int kShards = 16; // a power of two: chosen by the top bits of a peer's hash
    static constexpr std::int64_t kWindowMs = 60'000;

    // An empty token turns the check off. Set before requests arrive.
    void setToken(const QByteArray& token);
    bool enabled() const { return !m_token.isEmpty(); }

    // Whether the header value names the token: the scheme "Bearer" (any letter case), one blank,
    // the token.
    bool accepts(QByteArrayView authorization) const;

    struct Failure {
        bool throttled = false; // answer 429
        int throttledAt = 0;    // the count of the window when this failure throttled the peer (warn once), else 0
    };
    // Counts one failure of the peer, unless it is throttled already.
    Failure fail(const PeerKey& peer, std::int64_t nowMs);

private:
    struct Entry {
        std::int64_t windowStart = 0;
        int failures = 0;
    };
    struct alignas(64) Shard {
        std::mutex lock;
        QHash<PeerKey, Entry> peers;
        std::int64_t fullUntil = 0; // every peer is throttled until then
    };
    static constexpr qsizetype kPeersPerShard = kMaxPeers / kShards;
    static bool makeRoom(Shard& shard, std::int64_t nowMs);

    QByteArray m_token;
    std::array<Shard, kShards> m_shards;
};

// Equality of two byte strings in time that depends only on their lengths.
bool constantTimeEqual(QByteArrayView a, QByteArrayView b);

} // namespace vorn::rest
