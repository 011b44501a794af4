#include "support/memory_message.h"

#include <algorithm>
#include <cstring>

#include "frame/text.h"
#include "mime/decoders.h"
#include "mime/mime_parser.h"
#include "mime/reader_record.h"

namespace pel::test {
namespace {

// The room the retrieval receives a line into.
constexpr int32_t kReceiveArea = 1024;

}  // namespace

int32_t MemoryMessage::takeLine(char* destination, int32_t size) {
  if (size < 2 || position_ >= text_.size()) return 0;
  const size_t lineFeed = text_.find('\n', position_);
  const size_t lineEnd = lineFeed == std::string::npos ? text_.size() : lineFeed + 1;
  const size_t count = std::min(lineEnd - position_, static_cast<size_t>(size - 1));
  std::memcpy(destination, text_.data() + position_, count);
  destination[count] = 0;
  position_ += count;
  return static_cast<int32_t>(count);
}

int32_t MemoryMessage::peekWaiting(char* destination, int32_t count) {
  if (count <= 0) return 0;
  const size_t seen = std::min(text_.size() - position_, static_cast<size_t>(count));
  std::memcpy(destination, text_.data() + position_, seen);
  return static_cast<int32_t>(seen);
}

int32_t MemoryMessage::writeLine(const char* text, int32_t count) {
  written_.append(text, static_cast<size_t>(count));
  return count;
}

int analyseMessage(ChannelBlock* b, MemoryMessage& message) {
  readerOf(b).boundaryLength = 0;
  b->attachmentsSaved = 0;
  readerOf(b).partEncoding = kEncodingNone;
  readerOf(b).analyserState = kTopHeader;
  readerOf(b).headerEnded = 0;
  readerOf(b).savedNames[0] = 0;
  b->fileBytes = 0;
  while (message.takeLine(b->replyText, kReceiveArea) > 0) {
    int write = 1;
    if (readerOf(b).analyserState != kAnalysisOff) write = analyseLine(b, message, message);
    if (write == kLineNotWritten) return kLineNotWritten;
    if (write == 0) continue;
    if (readerOf(b).partEncoding == kEncodingQuoted) {
      message.writeLine(b->logLine, decodeQuoted(b->replyText, b->logLine));
    } else {
      message.writeLine(b->replyText, textLength(b->replyText));
    }
  }
  return finishAttachment(b, message, PartEnd::Message);
}

int fetchModern(ChannelBlock* b, MemoryMessage& message) {
  readerOf(b).savedNames[0] = 0;
  b->attachmentsSaved = 0;
  b->fileBytes = 0;
  startModernFetch(b);
  bool startsLine = true;
  int32_t n;
  while ((n = message.takeLine(b->replyText, kReceiveArea)) > 0) {
    message.writeLine(b->replyText, n);
    if (modernFetchPiece(b, b->replyText, n, startsLine) == kLineNotWritten) return kLineNotWritten;
    startsLine = b->replyText[n - 1] == '\n';
  }
  return endModernFetch(b);
}

}  // namespace pel::test
