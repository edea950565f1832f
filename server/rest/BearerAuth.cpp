/*
 * Checks bearer tokens and throttles peers that fail too often. accepts() only compares the header
 * with the token; fail() does the counting, under the lock of the one shard that the peer's hash
 * selects. It restarts an ended window, or inserts a new peer after makeRoom() has found space in
 * a full shard. The time comes from the caller, in milliseconds on one clock for all calls.
 */
#include "BearerAuth.h"

#include <QHashFunctions>

#include <boost/asio/ip/address_v6.hpp>

#include <algorithm>
#include <bit>

namespace vorn::rest {

PeerKey PeerKey::of(const std::array<unsigned char, 16>& ip)
{
    PeerKey key{ip};
    if (!boost::asio::ip::address_v6(ip).is_v4_mapped())
        std::fill(key.bytes.begin() + 8, key.bytes.end(), 0);
    return key;
}

QString PeerKey::text() const
{
    namespace ip = boost::asio::ip;
    const ip::address_v6 address(bytes);
    if (address.is_v4_mapped())
        return QString::fromStdString(ip::make_address_v4(ip::v4_mapped, address).to_string());
    return QString::fromStdString(address.to_string()) + QLatin1String("/64");
}

size_t qHash(const PeerKey& key, size_t seed) noexcept
{
    return qHashBits(key.bytes.data(), key.bytes.size(), seed);
}

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = a.size();
    // The loop runs over the whole of a, with no early exit. Past the end of b, a byte is compared
    // with its own complement, which sets bits in diff and avoids reading beyond b.
    for (qsizetype i = 0; i < n; ++i)
        diff |= static_cast<unsigned char>(a[i] ^ (i < b.size() ? b[i] : ~a[i]));
    return diff == 0;
}

void BearerAuth::setToken(const QByteArray& token)
{
    m_token = token;
}

bool BearerAuth::accepts(QByteArrayView authorization) const
{
    constexpr QByteArrayView scheme = "bearer ";
    if (authorization.size() < scheme.size()
        || authorization.first(scheme.size()).compare(scheme, Qt::CaseInsensitive) != 0)
        return false;
    return constantTimeEqual(authorization.sliced(scheme.size()), m_token);
}

// Drops the peers whose window has ended; when none has, the peer not throttled whose window
// started first. False when every peer is throttled: then until the first of their windows ends,
// without looking again.
bool BearerAuth::makeRoom(Shard& shard, std::int64_t nowMs)
{
    if (nowMs < shard.fullUntil)
        return false;
    QHash<PeerKey, Entry>& peers = shard.peers;
    const auto none = peers.end();
    auto drop = none;
    std::int64_t firstStart = nowMs;
    bool freed = false;
    for (auto it = peers.begin(); it != peers.end();) {
        if (nowMs - it->windowStart >= kWindowMs) {
            it = peers.erase(it);
            freed = true;
            continue;
        }
        firstStart = std::min(firstStart, it->windowStart);
        // Once an ended window has been erased there is room enough, so no live peer is picked any
        // more.
        if (!freed && it->failures <= kMaxFailures && (drop == none || it->windowStart < drop->windowStart))
            drop = it;
        ++it;
    }
    if (freed)
        return true;
    if (drop == none) {
        // Nothing can be dropped before the oldest window ends: with the first start at 10'000,
        // calls are refused without a scan until 70'000.
        shard.fullUntil = firstStart + kWindowMs;
        return false;
    }
    peers.erase(drop);
    return true;
}

BearerAuth::Failure BearerAuth::fail(const PeerKey& peer, std::int64_t nowMs)
{
    constexpr int shardBits = std::countr_zero(unsigned(kShards));
    static_assert(kShards == 1 << shardBits);
    const size_t hash = qHash(peer, QHashSeed::globalSeed());
    // With 16 shards and a 64-bit hash the shift is 60, giving an index from 0 to 15.
    Shard& shard = m_shards[hash >> (8 * sizeof hash - shardBits)]; // the top bits: QHash's buckets take the low ones
    std::lock_guard guard(shard.lock);
    auto it = shard.peers.find(peer);
    if (it != shard.peers.end() && nowMs - it->windowStart >= kWindowMs)
        *it = Entry{nowMs, 0};
    if (it == shard.peers.end()) {
        if (shard.peers.size() >= kPeersPerShard && !makeRoom(shard, nowMs))
            return {true, 0};
        it = shard.peers.insert(peer, Entry{nowMs, 0});
    }
    if (it->failures > kMaxFailures)
        return {true, 0};
    // Failures 1 to 20 return a plain result and the 21st returns {true, 21}. Later ones stop at
    // the check above with 0, so the count stays at 21 and one call per window reports the
    // throttling.
    if (++it->failures > kMaxFailures)
        return {true, it->failures};
    return {};
}

} // namespace vorn::rest
