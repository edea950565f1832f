#pragma once

#include <cstddef>
#include <cstdint>

namespace vorn {

// Incremental MurmurHash2A (multiplier 0x5BD1E995, shift 24). Bytes fed in several pieces hash
// as one continuous stream.
class MurmurHash2A {
public:
    explicit MurmurHash2A(uint32_t seed = 0) : m_hash(seed) {}

    void add(const void* data, size_t size);
    uint32_t end();

    static uint32_t hash(const void* data, size_t size, uint32_t seed = 0);

private:
    void mixTail(const unsigned char*& data, size_t& size);

    uint32_t m_hash;
    uint32_t m_tail = 0;
    uint32_t m_count = 0;
    uint32_t m_size = 0;
};

} // namespace vorn
