// The text forms of network addresses: reading an address literal a server
// name may be, and writing an address for the log and the queries.
#pragma once

#include <cstdint>

#include "frame/platform/platform.h"

namespace pel {

// Room for the text of any address, its terminator included.
constexpr int32_t kAddressText = 64;

// The address of a dotted quad in host byte order.
plat::NetAddress ipv4Address(uint32_t hostOrder);
// The IPv4 address in host byte order; 0 for an IPv6 address.
uint32_t ipv4Value(const plat::NetAddress& address);

// An IPv6 literal ("::1", "2001:db8::5", "::ffff:192.0.2.1"), with or
// without brackets, a numeric zone allowed after '%': true with the address
// when the whole text is one.
bool parseIPv6(const char* text, plat::NetAddress* address);

// The text of an address: a dotted quad, or an IPv6 address in the short
// form of RFC 5952 (lower case, the longest run of zero groups as "::"),
// with its zone after '%'. Terminated; its length, 0 for no address or when
// it does not fit `size` bytes.
int32_t formatAddress(const plat::NetAddress& address, char* area, int32_t size);

}  // namespace pel
