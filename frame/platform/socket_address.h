// The system's address records for both families, shared by the platform
// files; each includes its system's socket headers before this one.
#pragma once

#include <string.h>

#include "frame/platform/platform.h"

namespace plat {

// The system's form of an address and port; its length.
inline int socketAddressOf(const NetAddress& address, uint16_t port, sockaddr_storage* sa) {
  memset(sa, 0, sizeof *sa);
  if (address.family == kIPv6) {
    sockaddr_in6* v6 = reinterpret_cast<sockaddr_in6*>(sa);
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    memcpy(&v6->sin6_addr, address.bytes, 16);
    v6->sin6_scope_id = address.scope;
    return static_cast<int>(sizeof *v6);
  }
  sockaddr_in* v4 = reinterpret_cast<sockaddr_in*>(sa);
  v4->sin_family = AF_INET;
  v4->sin_port = htons(port);
  memcpy(&v4->sin_addr, address.bytes, 4);
  return static_cast<int>(sizeof *v4);
}

// The address of a system address record; false for another family.
inline bool addressOf(const sockaddr* sa, NetAddress* address) {
  *address = NetAddress{};
  if (sa->sa_family == AF_INET6) {
    const sockaddr_in6* v6 = reinterpret_cast<const sockaddr_in6*>(sa);
    address->family = kIPv6;
    memcpy(address->bytes, &v6->sin6_addr, 16);
    address->scope = v6->sin6_scope_id;
    return true;
  }
  if (sa->sa_family != AF_INET) return false;
  address->family = kIPv4;
  memcpy(address->bytes, &reinterpret_cast<const sockaddr_in*>(sa)->sin_addr, 4);
  return true;
}

// The hints of a lookup of every address of a name, both families.
inline addrinfo streamLookupHints() {
  addrinfo hints;
  memset(&hints, 0, sizeof hints);
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  return hints;
}

// The addresses of a lookup's answer, in its order, at most kMaxAddresses.
inline void addressesOf(const addrinfo* result, AddressList* list) {
  list->count = 0;
  for (const addrinfo* a = result; a != nullptr && list->count < kMaxAddresses; a = a->ai_next) {
    if (addressOf(a->ai_addr, &list->items[list->count])) ++list->count;
  }
}

}  // namespace plat
