// Files read and written in large blocks: the message text and attachments
// sent are read a block at a time, and the message and attachment files of a
// retrieval are written through a block that is flushed when it is full and
// when the file is closed. A handle stays the caller's; a buffer only holds
// the bytes on their way.
#pragma once

#include <cstdint>

namespace pel {

constexpr int32_t kFileBlock = 64 * 1024;

struct FileReadBuffer {
  int32_t position;  // next byte handed out
  int32_t limit;     // bytes held
  int32_t ended;     // the file has ended, or a read of it failed
  char block[kFileBlock];
};

// Forgets what the buffer held: the next take reads the file afresh.
void startFileRead(FileReadBuffer* in);
// Copies `count` bytes of the file into `destination`: fewer only where the
// file ends, or where a read fails, which ends it as its end does. The
// count copied; 0 at the end.
int32_t takeFileBytes(FileReadBuffer* in, int handle, void* destination, int32_t count);

struct FileWriteBuffer {
  int32_t used;
  // A write of the file failed: nothing more is written to it, so that it
  // never holds later bytes after a gap.
  int32_t failed;
  char block[kFileBlock];
};

// Readies the buffer for a file just opened.
void startFileWrite(FileWriteBuffer* out);
// Adds bytes to the file: `count` when taken, -1 when a write of the file
// has failed (the bytes held are dropped then; what reached the file stays).
int32_t writeFileBytes(FileWriteBuffer* out, int handle, const void* bytes, int32_t count);
// Writes what the buffer holds: 0, or -1 when the write failed.
int flushFileBytes(FileWriteBuffer* out, int handle);
// Flushes the bytes held and closes the file: 0 when every byte reached it,
// else -1. The handle is released and the buffer empty either way.
int closeWrittenFile(FileWriteBuffer* out, int handle);
// Closes the file without writing what the buffer holds: for a file that is
// about to be removed.
void dropWrittenFile(FileWriteBuffer* out, int handle);

}  // namespace pel
