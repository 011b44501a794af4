// The interface keeps 32-bit handle values, while a platform may hand out
// wider ones (sockets and file handles are pointer-sized on 64-bit Windows).
// A value is narrowed only when it fits; one that does not is refused, never
// cut, so that a cut value can never name another socket or file.
#pragma once

#include <cstdint>

#include "frame/platform/platform.h"

namespace plat {

// The socket value for a platform socket, or kNoSocket when it has none. All
// bits set is the invalid socket of a 32-bit platform and is refused too.
constexpr Socket narrowSocket(uint64_t native) {
  return native != 0 && native < UINT32_MAX ? static_cast<Socket>(native) : kNoSocket;
}

// The file handle value (above 0) for a platform handle, or -1 when it has
// none.
constexpr int narrowFileHandle(uint64_t native) {
  return native != 0 && native <= static_cast<uint64_t>(INT32_MAX) ? static_cast<int>(native) : -1;
}

}  // namespace plat
