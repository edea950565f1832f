#pragma once

#include <boost/asio/ip/address.hpp>

#include <array>

namespace vorn::rest {

// A peer's address in the 16 bytes of its IPv6 form: an IPv4 address as ::ffff:a.b.c.d, so an
// IPv4 peer reads the same on an IPv4 listener and on a dual-stack one.
using PeerIp = std::array<unsigned char, 16>;

inline PeerIp peerIpOf(const boost::asio::ip::address& address)
{
    namespace ip = boost::asio::ip;
    if (address.is_v4())
        return ip::make_address_v6(ip::v4_mapped, address.to_v4()).to_bytes();
    return address.to_v6().to_bytes();
}

} // namespace vorn::rest
