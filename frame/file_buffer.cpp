// Files read and written in large blocks.
#include "frame/file_buffer.h"

#include <cstring>

#include "frame/platform/platform.h"

namespace pel {

void startFileRead(FileReadBuffer* in) {
  in->position = 0;
  in->limit = 0;
  in->ended = 0;
}

int32_t takeFileBytes(FileReadBuffer* in, int handle, void* destination, int32_t count) {
  char* to = static_cast<char*>(destination);
  int32_t copied = 0;
  while (copied < count) {
    if (in->position == in->limit) {
      if (in->ended) break;
      const int r = plat::fileRead(handle, in->block, kFileBlock);
      in->position = 0;
      in->limit = r > 0 ? r : 0;
      if (r <= 0) in->ended = 1;
      continue;
    }
    const int32_t held = in->limit - in->position;
    const int32_t piece = held < count - copied ? held : count - copied;
    std::memcpy(to + copied, in->block + in->position, static_cast<size_t>(piece));
    in->position += piece;
    copied += piece;
  }
  return copied;
}

void startFileWrite(FileWriteBuffer* out) {
  out->used = 0;
  out->failed = 0;
}

int32_t writeFileBytes(FileWriteBuffer* out, int handle, const void* bytes, int32_t count) {
  if (out->failed) return -1;
  if (count <= 0) return 0;
  if (count > kFileBlock - out->used && flushFileBytes(out, handle) != 0) return -1;
  // A piece larger than the block goes to the file at once.
  if (count > kFileBlock) {
    if (plat::fileWrite(handle, bytes, count) == count) return count;
    out->failed = 1;
    return -1;
  }
  std::memcpy(out->block + out->used, bytes, static_cast<size_t>(count));
  out->used += count;
  return count;
}

int flushFileBytes(FileWriteBuffer* out, int handle) {
  const int32_t held = out->used;
  out->used = 0;
  if (out->failed) return -1;
  if (held > 0 && plat::fileWrite(handle, out->block, held) != held) out->failed = 1;
  return out->failed ? -1 : 0;
}

int closeWrittenFile(FileWriteBuffer* out, int handle) {
  const int flushed = flushFileBytes(out, handle);
  const int closed = plat::fileCloseChecked(handle);
  return flushed == 0 && closed == 0 ? 0 : -1;
}

void dropWrittenFile(FileWriteBuffer* out, int handle) {
  out->used = 0;
  plat::fileClose(handle);
}

}  // namespace pel
