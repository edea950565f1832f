#include "BearerAuth.h"

namespace vorn::rest {

bool constantTimeEqual(QByteArrayView a, QByteArrayView b)
{
    unsigned char diff = a.size() == b.size() ? 0 : 1;
    const qsizetype n = a.size();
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

bool BearerAuth::throttled(const QByteArray& peer, std::int64_t nowMs) const
{
    std::lock_guard guard(m_lock);
    const auto it = m_peers.constFind(peer);
    return it != m_peers.cend() && nowMs - it->windowStart < kWindowMs && it->failures > kMaxFailures;
}

std::optional<int> BearerAuth::fail(const QByteArray& peer, std::int64_t nowMs)
{
    std::lock_guard guard(m_lock);
    auto it = m_peers.find(peer);
    if (it != m_peers.end() && nowMs - it->windowStart >= kWindowMs) {
        m_order.erase(it->age);
        m_peers.erase(it);
        it = m_peers.end();
    }
    if (it == m_peers.end()) {
        if (m_peers.size() >= kMaxPeers) {
            m_peers.remove(m_order.front());
            m_order.pop_front();
        }
        m_order.push_back(peer);
        it = m_peers.insert(peer, Peer{nowMs, 0, std::prev(m_order.end())});
    }
    if (++it->failures == kMaxFailures + 1)
        return it->failures;
    return std::nullopt;
}

} // namespace vorn::rest
