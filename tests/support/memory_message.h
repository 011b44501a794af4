// A fetched message held in memory, for the readers without a server: it is
// the line source a reader unfolds header lines from and the message file it
// writes to, and readDesigned and readMime run it through a reader the
// way the retrieval runs a message it receives.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "frame/channel.h"
#include "mime/message_reader.h"

namespace pel::test {

class MemoryMessage final : public LineSource, public MessageSink {
 public:
  // `text` is the message still to come; its lines end after each LF.
  explicit MemoryMessage(std::string text = std::string()) : text_(std::move(text)) {}

  // As from a server: a line of `size` - 1 bytes or more is taken in
  // pieces, and a LF is looked for over every byte, NUL bytes included. 0
  // when the message has been taken whole.
  int32_t takeLine(char* destination, int32_t size) override;
  int32_t peekWaiting(char* destination, int32_t count) override;
  // Appends to the message file's text.
  int32_t writeLine(const char* text, int32_t count) override;

  // What has been written to the message file so far.
  const std::string& written() const { return written_; }
  // The part of the message not taken yet.
  std::string rest() const { return text_.substr(position_); }

 private:
  std::string text_;
  size_t position_ = 0;
  std::string written_;
};

// Runs the message through the designed reader as the retrieval does, from
// the reader's starting values on, into the channel's attachment directory:
// each line goes into `replyText` and to the reader, and what the reader
// leaves for the message file is written; an attachment still open at the
// end is finished. Returns kLineNotWritten when the retrieval would have
// failed, else the reader's end.
int readDesigned(ChannelBlock* b, MemoryMessage& message);

// Runs the message through the MIME reader as the retrieval does: every
// piece goes to the message file as it is and to the reader; the part being
// saved ends with the message (notes go to the log only, never into the
// message file). A message in memory has no status line before it. With
// `textBeside`, the message's readable text is written beside that message
// path (integer parameter 123). Returns kLineNotWritten when the retrieval
// would have failed, else the reader's end.
int readMime(ChannelBlock* b, MemoryMessage& message, const char* textBeside = nullptr);

}  // namespace pel::test
