// The record of a channel's POP3 work: the login, the mailbox answers, and
// the retrieval under way into a file or a buffer.
#pragma once

#include <cstdint>

#include "frame/channel.h"
#include "frame/file_buffer.h"

namespace pel {

struct Pop3Record {
  int16_t popPort;  // integer parameter 16
  char userName[kTextField];
  // ---- Mailbox answers (statistics 17 and 18).
  int32_t mailboxCount;
  int32_t messageSize;
  int32_t messageNumber;
  int32_t topLines;
  // ---- A retrieval into a file: the message file's name and path, its
  // handle (0 while none is open) and its write buffer.
  char emailFileName[kTextField];
  char emailDir[kTextField];
  char emailPath[kTextField];
  int32_t saveFile;
  FileWriteBuffer messageFile;
  // Whether the next piece received for a retrieval begins a line: only such
  // a piece can be the closing line of the answer or carry a doubled period.
  char atLineStart;
  // ---- The caller's buffer (or the retrieval buffer) being filled by
  // pelGetEmailLines and pelGetEmailUID (statistic 19).
  char* userBuffer;
  int32_t userBufferSize;
  int32_t userBufferLength;
};

inline Pop3Record& pop3Of(ChannelBlock* b) { return *b->pop3; }
inline const Pop3Record& pop3Of(const ChannelBlock* b) { return *b->pop3; }

}  // namespace pel
