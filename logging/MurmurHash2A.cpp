/*
 * Hashes a byte stream in 4-byte little-endian words, holding up to three leftover bytes between
 * calls to add. The total length is mixed in at the end.
 */
#include "MurmurHash2A.h"

#include <cstring>

namespace vorn {

namespace {

constexpr uint32_t kM = 0x5bd1e995;
constexpr int kR = 24;

inline void mmix(uint32_t& h, uint32_t k)
{
    k *= kM;
    k ^= k >> kR;
    k *= kM;
    h *= kM;
    h ^= k;
}

} // namespace

void MurmurHash2A::mixTail(const unsigned char*& data, size_t& size)
{
    // Runs while a partial word is pending or fewer than 4 bytes remain. With 1 byte held and 10
    // given, it takes 3, add mixes one word, and the second call keeps the last 3.
    while (size && (size < 4 || m_count)) {
        m_tail |= uint32_t(*data++) << (m_count * 8);
        ++m_count;
        --size;
        if (m_count == 4) {
            mmix(m_hash, m_tail);
            m_tail = 0;
            m_count = 0;
        }
    }
}

void MurmurHash2A::add(const void* data, size_t size)
{
    auto bytes = static_cast<const unsigned char*>(data);
    m_size += uint32_t(size);
    mixTail(bytes, size);
    while (size >= 4) {
        uint32_t k = uint32_t(bytes[0]) | uint32_t(bytes[1]) << 8 | uint32_t(bytes[2]) << 16
            | uint32_t(bytes[3]) << 24;
        mmix(m_hash, k);
        bytes += 4;
        size -= 4;
    }
    mixTail(bytes, size);
}

uint32_t MurmurHash2A::end()
{
    // Changes the running state, so a second call returns another value.
    mmix(m_hash, m_tail);
    mmix(m_hash, m_size);
    m_hash ^= m_hash >> 13;
    m_hash *= kM;
    m_hash ^= m_hash >> 15;
    return m_hash;
}

uint32_t MurmurHash2A::hash(const void* data, size_t size, uint32_t seed)
{
    MurmurHash2A h(seed);
    h.add(data, size);
    return h.end();
}

} // namespace vorn
