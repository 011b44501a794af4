// Fuzz target for the encoders of modern sending. The input is a subject,
// an address list, an attachment name and a message text at once. Whatever
// it holds: every header line the encoders compose stays within 78
// characters (address items as given aside), holds only printable ASCII and
// tabs, and continues with a blank; a long subject resumed step after step
// in a small area always gets on; and the quoted-printable text keeps to 76
// characters a line and decodes to the text itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "frame/channel.h"
#include "pel32.h"
#include "smtp/compose.h"
#include "smtp/modern.h"
#include "smtp/smtp_record.h"

namespace {

using pel::HeaderFolder;

void check(bool condition) {
  if (!condition) std::abort();
}

// The lines of a composed header: each within `width`, ASCII (unless the
// application's own text stands in it), and every line after the first
// starting with a blank.
void checkHeaderLines(const char* text, size_t width, bool ascii = true) {
  const std::string all(text);
  size_t start = 0;
  for (bool first = true;; first = false) {
    const size_t end = all.find("\r\n", start);
    const std::string line = all.substr(start, end == std::string::npos ? end : end - start);
    check(line.size() <= width);
    check(first || line.empty() || line[0] == ' ' || line[0] == '\t');
    for (unsigned char c : line) check(!ascii || (c >= 0x20 && c <= 0x7E) || c == '\t');
    if (end == std::string::npos) return;
    start = end + 2;
  }
}

// A subject resumed in areas of 200 characters: each step places at least
// one token.
void fuzzSubject(const std::string& subject) {
  if (subject.empty()) return;
  char area[200];
  const char* cursor = subject.c_str();
  while (*cursor != 0) {
    HeaderFolder folder(area, sizeof area);
    if (cursor == subject.c_str()) {
      folder.startHeader("Subject");
    } else {
      folder.startContinuation();
    }
    const char* rest = pel::putSubject(folder, subject.c_str(), cursor);
    check(rest > cursor);
    checkHeaderLines(area, pel::kFoldWidth);
    cursor = rest;
  }
}

// Address lists with a line break are refused when they are captured.
void fuzzList(const std::string& list) {
  if (list.empty() || list.find_first_of("\r\n") != std::string::npos) return;
  char area[pel::kLineArea];
  HeaderFolder folder(area, pel::kLineArea - 4);
  folder.startHeader("To");
  pel::putAddressItems(folder, list.c_str(), list.c_str());
  // Address items go as given; only their display texts are encoded.
  checkHeaderLines(area, pel::kLineArea, false);
}

void fuzzName(const std::string& name) {
  char area[pel::kLineArea];
  pel::composeAttachmentType(area, pel::kLineArea - 4, name.c_str());
  checkHeaderLines(area, pel::kFoldWidth);
  pel::composeAttachmentDisposition(area, pel::kLineArea - 4, name.c_str());
  const size_t length = std::strlen(area);
  check(length >= 2 && std::strcmp(area + length - 2, "\r\n") == 0);
  area[length - 2] = 0;
  checkHeaderLines(area, pel::kFoldWidth);
}

int hexValue(char c) { return c <= '9' ? c - '0' : c - 'A' + 10; }

// The text as its reader gets it: CR LF and LF are line breaks.
std::string asReceived(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    out += text[i] == '\n' ? std::string("\r\n") : std::string(1, text[i]);
  }
  return out;
}

void fuzzText(const std::string& text) {
  pel::ChannelBlock* b = pel::blockOf(0);
  smtpOf(b).bodyFromMemory = 1;
  smtpOf(b).messageText = const_cast<char*>(text.c_str());
  pel::resetBodyReader(b);
  std::string decoded;
  for (;;) {
    const int32_t length = pel::nextQuotedPrintableLine(b, b->sendLine);
    if (length < 0) break;
    check(length <= pel::kQuotedLineMax && static_cast<size_t>(length) == std::strlen(b->sendLine));
    const std::string line(b->sendLine, static_cast<size_t>(length));
    // An escape ends in a hexadecimal digit: a last '=' is a soft break.
    const bool soft = !line.empty() && line.back() == '=';
    const size_t body = soft ? line.size() - 1 : line.size();
    for (size_t i = 0; i < body; ++i) {
      if (line[i] == '=') {
        check(i + 2 < body);
        decoded += static_cast<char>(hexValue(line[i + 1]) * 16 + hexValue(line[i + 2]));
        i += 2;
      } else {
        check(line[i] != '.' || i != 0);
        decoded += line[i];
      }
    }
    if (!soft) decoded += "\r\n";
  }
  check(decoded == asReceived(text));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const int32_t attached = pelAttach(1);
  (void)attached;
  // Four texts separated by zero bytes, each a C string as the library
  // receives it.
  std::string pieces[4];
  size_t at = 0;
  for (std::string& piece : pieces) {
    while (at < size && data[at] != 0) piece += static_cast<char>(data[at++]);
    ++at;
  }
  fuzzSubject(pieces[0]);
  fuzzList(pieces[1]);
  fuzzName(pieces[2]);
  fuzzText(pieces[3]);
  return 0;
}
