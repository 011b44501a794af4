// A fetched message's text.
#include "imap/message.h"

#include <cstring>

#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/text.h"
#include "imap/imap_record.h"
#include "imap/reply.h"
#include "mime/message_file.h"
#include "mime/message_reader.h"
#include "mime/reader_record.h"

namespace pel {
namespace {

// A reader is handed a line, or a piece of a longer line, of at most this
// many bytes, as a POP3 retrieval hands them.
constexpr int32_t kPieceRoom = 1024;

// The message's text as a reader reads on in it, bounded by its end: the
// literal in the receive cache, or a text held in memory.
class MessageText : public LineSource, public MessageSink {
 public:
  explicit MessageText(ChannelBlock* b) : b_(b) {}

  // The bytes of the text held now, how many, and how many are left of the
  // whole text.
  virtual const char* bytes() const = 0;
  virtual int32_t held() const = 0;
  virtual int64_t left() const = 0;
  virtual void take(int32_t count) = 0;

  // The length of the next piece when it is held whole: through its line
  // feed, or `size` - 1 bytes of a longer line, or the text's last bytes;
  // 0 when more must arrive first.
  int32_t wholePiece(int32_t size) const {
    const int64_t room = size - 1 < left() ? size - 1 : left();
    const int32_t window = static_cast<int32_t>(held() < room ? held() : room);
    const void* feed = std::memchr(bytes(), '\n', static_cast<size_t>(window));
    if (feed != nullptr) return static_cast<int32_t>(static_cast<const char*>(feed) - bytes()) + 1;
    return window == room ? window : 0;
  }

  // Whether `lines` pieces after the next one are held too, or the text
  // ends before them.
  bool piecesHeld(int32_t lines) const {
    const int64_t avail = held() < left() ? held() : left();
    int64_t at = 0;
    for (int32_t line = 0; line <= lines; ++line) {
      if (at == left()) return true;
      if (at == avail) return false;
      const int64_t window = avail - at < kPieceRoom - 1 ? avail - at : kPieceRoom - 1;
      const void* feed = std::memchr(bytes() + at, '\n', static_cast<size_t>(window));
      if (feed != nullptr) {
        at = static_cast<const char*>(feed) - bytes() + 1;
      } else if (window == kPieceRoom - 1 || avail == left()) {
        at += window;
      } else {
        return false;
      }
    }
    return true;
  }

  int32_t takeLine(char* destination, int32_t size) override {
    const int32_t n = size < 2 ? 0 : wholePiece(size);
    if (n == 0) return 0;
    std::memcpy(destination, bytes(), static_cast<size_t>(n));
    destination[n] = 0;
    take(n);
    imapOf(b_).atLineStart = destination[n - 1] == '\n' ? 1 : 0;
    return n;
  }
  int32_t peekWaiting(char* destination, int32_t count) override {
    const int64_t avail = held() < left() ? held() : left();
    const int32_t n = static_cast<int32_t>(count < avail ? count : avail);
    if (n > 0) std::memcpy(destination, bytes(), static_cast<size_t>(n));
    return n;
  }
  int32_t writeLine(const char* text, int32_t count) override {
    ImapRecord& r = imapOf(b_);
    if (r.saveFile <= 0) return 0;
    return writeFileBytes(&r.file.write, r.saveFile, text, count);
  }

 protected:
  ~MessageText() = default;
  ChannelBlock* b_;
};

// The literal in the receive cache.
class LiteralText final : public MessageText {
 public:
  using MessageText::MessageText;
  const char* bytes() const override { return heldBytes(b_); }
  int32_t held() const override { return cachedInput(b_); }
  int64_t left() const override { return imapOf(b_).scanner.literalLeft; }
  void take(int32_t count) override {
    consumeBytes(b_, count);
    takeLiteral(imapOf(b_).scanner, count);
  }
};

// A text held in memory.
class HeldText final : public MessageText {
 public:
  HeldText(ChannelBlock* b, const char* text, int32_t length)
      : MessageText(b), text_(text), length_(length) {}
  const char* bytes() const override { return text_ + at_; }
  int32_t held() const override { return length_ - at_; }
  int64_t left() const override { return length_ - at_; }
  void take(int32_t count) override { at_ += count; }

 private:
  const char* text_;
  int32_t length_;
  int32_t at_ = 0;
};

// What the reader left of a piece goes to the message file, every line
// before an attachment first (as a POP3 retrieval keeps it).
bool keepLine(ChannelBlock* b, const MessageLine& line) {
  ImapRecord& r = imapOf(b);
  if (line.attachmentOpened && flushFileBytes(&r.file.write, r.saveFile) != 0) return false;
  if (line.result == kLineNotWritten) return false;
  if (line.text == nullptr) return true;
  return writeFileBytes(&r.file.write, r.saveFile, line.text, line.count) == line.count;
}

// Hands the next piece of the text to the reader: 0, or kErrCannotWrite.
int32_t readPiece(ChannelBlock* b, MessageText& text, int32_t n) {
  ImapRecord& r = imapOf(b);
  char* line = b->replyText;
  std::memcpy(line, text.bytes(), static_cast<size_t>(n));
  line[n] = 0;
  text.take(n);
  const bool startsLine = r.atLineStart != 0;
  r.atLineStart = line[n - 1] == '\n' ? 1 : 0;
  ReaderContext c = readerContext(b, text, text);
  const MessageLine kept = readerInUse(readerOf(b)).read(c, n, startsLine);
  const bool written = keepLine(b, kept);
  // The message's lines stay out of the log's reply lines.
  b->replyText[0] = 0;
  return written ? 0 : kErrCannotWrite;
}

// The header and first lines for pelGetEmailLines: the bytes up to the
// header's blank line and `linesLeft` lines after it go to the buffer; the
// rest is read past. Every byte counts as received (statistic 10).
void takePrefix(ChannelBlock* b, const char* bytes, int32_t count) {
  ImapRecord& r = imapOf(b);
  b->dataBytes += count;
  for (int32_t i = 0; i < count; ++i) {
    const char c = bytes[i];
    if (!r.prefixDone) placeText(b, &c, 1);
    if (c == '\n') {
      if (!r.prefixDone) {
        if (r.inHeader) {
          if (!r.lineHasText) {
            r.inHeader = 0;
            if (r.linesLeft <= 0) r.prefixDone = 1;
          }
        } else if (--r.linesLeft <= 0) {
          r.prefixDone = 1;
        }
      }
      r.lineHasText = 0;
    } else if (c != '\r') {
      r.lineHasText = 1;
    }
  }
}

// More of the literal must arrive: kReadPending while nothing new has, the
// end of the connection as a failure.
int32_t awaitMore(ChannelBlock* b) {
  const int32_t before = cachedInput(b);
  const int32_t after = receiveMore(b);
  if (after < 0 || (after == before && b->inputEnded)) return kErrSocketClosed;
  if (after > before) return 0;
  // Only new bytes wake the step.
  b->inputSeen = before;
  return kReadPending;
}

}  // namespace

void startMessageText(ChannelBlock* b) {
  ImapRecord& r = imapOf(b);
  r.bodyTaken = 1;
  r.bodyWhole = 0;
  r.atLineStart = 1;
  r.inHeader = 1;
  r.lineHasText = 0;
  r.prefixDone = 0;
  // The answer line of POP3's "TOP" comes first.
  if (r.operation == kOpLines) placeText(b, "+OK\r\n", 5);
}

int32_t takeMessageBytes(ChannelBlock* b, const char* bytes, int32_t count) {
  ImapRecord& r = imapOf(b);
  if (r.operation == kOpLines) {
    takePrefix(b, bytes, count);
    return 0;
  }
  HeldText text(b, bytes, count);
  while (text.left() > 0) {
    const int32_t n = text.wholePiece(kPieceRoom);
    const int32_t r2 = readPiece(b, text, n);
    if (r2 != 0) return r2;
  }
  return 0;
}

int32_t readMessageText(ChannelBlock* b, int32_t* spent) {
  ImapRecord& r = imapOf(b);
  LiteralText text(b);
  if (r.literalUse == kLiteralLines) {
    const int32_t avail =
        static_cast<int32_t>(text.held() < text.left() ? text.held() : text.left());
    if (avail == 0) return awaitMore(b);
    takePrefix(b, text.bytes(), avail);
    text.take(avail);
    *spent += avail;
  } else {
    const int32_t n = text.wholePiece(kPieceRoom);
    if (n == 0) return awaitMore(b);
    const int32_t ahead = readerInUse(readerOf(b)).linesAhead(readerOf(b));
    if (ahead > 0 && !text.piecesHeld(ahead)) return awaitMore(b);
    const int32_t written = readPiece(b, text, n);
    if (written != 0) return written;
    *spent += n;
  }
  if (text.left() == 0) {
    r.bodyWhole = 1;
    r.literalUse = kLiteralSkip;
  }
  return 0;
}

int32_t openMessageFile(ChannelBlock* b) {
  ImapRecord& r = imapOf(b);
  if (r.messageFileMade != 0) {
    // Long paths: pelGetEmailFile made the file already.
    logText(b, "Saving email to '");
    logText(b, r.emailPath);
    logText(b, "'\r\n");
  } else {
    // As for POP3: a path that does not fit is refused rather than cut.
    if (!designedMessagePath(r.emailDir, r.emailFileName, r.emailPath)) return kErrCannotCreate;
    if (logOpen(b)) logFormat(b, "Saving email to '%s'\r\n", r.emailPath);
    const int32_t handle = createDesignedMessageFile(r.emailPath, b->privateFiles != 0);
    if (handle <= 0) return handle;
    r.saveFile = handle;
    startFileWrite(&r.file.write);
  }
  if (readerOf(b).readableText != 0) readTextBeside(readerOf(b), r.emailPath);
  return 0;
}

int32_t finishMessageFile(ChannelBlock* b) {
  ImapRecord& r = imapOf(b);
  if (logOpen(b)) logText(b, "[CLOSE]\r\n");
  LiteralText text(b);
  ReaderContext c = readerContext(b, text, text);
  const bool attachmentWhole = readerInUse(readerOf(b)).end(c) >= 0;
  int closed = 0;
  if (r.saveFile != 0) {
    closed = closeWrittenFile(&r.file.write, r.saveFile);
    r.saveFile = 0;
  }
  return attachmentWhole && closed == 0 ? 0 : kErrCannotWrite;
}

void abandonMessageFile(ChannelBlock* b) {
  ImapRecord& r = imapOf(b);
  if (r.saveFile == 0) return;
  // The attachment of a message that never arrived whole is removed, not
  // reported; as designed the message file keeps what was written, and a
  // file the call made its owner's alone goes as the attachment does.
  LiteralText text(b);
  ReaderContext c = readerContext(b, text, text);
  abandonReading(c);
  if (b->privateFiles != 0) {
    dropWrittenFile(&r.file.write, r.saveFile);
    r.saveFile = 0;
    if (r.messageFileMade != 0) {
      plat::fileRemoveUtf8(r.emailPath);
    } else {
      plat::fileRemove(r.emailPath);
    }
    return;
  }
  closeWrittenFile(&r.file.write, r.saveFile);
  r.saveFile = 0;
}

}  // namespace pel
