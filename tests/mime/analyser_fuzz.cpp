// Fuzz target for the two readers of a fetched message: the input is a
// message, run in memory into a fresh attachment directory, with the saving
// of unnamed parts and the number prefix switched by the first byte's two
// low bits and the MIME reader (modern mail mode) by its third (the byte
// stays part of the message, so the fixture messages make good seeds). With
// the MIME reader the message file must be the input exactly, and every
// saved name valid UTF-8. After every input no file may have appeared
// outside the attachment directory, every file in it must lie directly
// inside it, and every fixed text field of the channel and of the readers'
// record must still be terminated, and every text of the MIME reader's
// description valid UTF-8 and whole. The log is on, so the notes with
// received names are formatted too.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "frame/channel.h"
#include "frame/platform/platform.h"
#include "frame/text.h"
#include "mime/message_reader.h"
#include "mime/reader_record.h"
#include "pel32.h"
#include "support/memory_message.h"

namespace {

namespace fs = std::filesystem;

void check(bool condition) {
  if (!condition) std::abort();
}

// The sentinel parent: it holds the attachment directory and the log, and
// nothing else may appear in it.
struct Place {
  fs::path parent;
  fs::path attach;
  fs::path log;
};

const Place& place() {
  static const Place made = [] {
    std::string pattern = (fs::temp_directory_path() / "pel32-analyser-fuzz-XXXXXX").string();
    check(mkdtemp(pattern.data()) != nullptr);
    Place p{pattern, fs::path(pattern) / "att", fs::path(pattern) / "log.txt"};
    check(pelAttach(1) == 1);
    std::atexit([] {
      pelRelease();
      std::error_code ignored;
      fs::remove_all(place().parent, ignored);
    });
    return p;
  }();
  return made;
}

std::set<std::string> listing(const fs::path& dir) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename());
  return names;
}

template <size_t N>
bool terminated(const char (&field)[N]) {
  return std::memchr(field, 0, N) != nullptr;
}

bool everyTextFieldTerminated(const pel::ChannelBlock& b) {
  const pel::ReaderRecord& r = readerOf(&b);
  bool boundaries = true;
  for (const auto& boundary : r.mime.boundaries) boundaries = boundaries && terminated(boundary);
  return terminated(b.logLine) && terminated(b.sendLine) && terminated(b.replyText) &&
         terminated(b.lastReplyLine) && terminated(b.serverName) && terminated(b.commandText) &&
         terminated(r.attachDir) && terminated(r.attachName) && terminated(r.attachPath) &&
         terminated(r.attachRequest) && terminated(r.savedNames) && terminated(r.heldLineEnd) &&
         terminated(r.designed.mimeBoundary) && terminated(r.designed.altBoundary) &&
         terminated(r.designed.base64.waiting) && terminated(r.mime.field) &&
         terminated(r.mime.contentType) && terminated(r.mime.disposition) &&
         terminated(r.mime.transferEncoding) && terminated(r.mime.quoted.pending) && boundaries;
}

// The channel's reader values as a new channel has them, so that every
// input starts alike.
void freshChannel(pel::ChannelBlock* b, uint8_t variation) {
  check(pelIntegerParam(0, PARAM_SAVE_UNNAMED_PARTS, variation & 1) >= 0);
  check(pelIntegerParam(0, PARAM_NUMBER_SAVED_NAMES, (variation >> 1) & 1) >= 0);
  check(pelStringParam(0, STRPARAM_OPEN_LOG, place().log.c_str()) > 0);
  pel::copyText(readerOf(b).attachDir, place().attach.c_str(), pel::kTextMax);
  readerOf(b).attachName[0] = 0;
  readerOf(b).designed.altBoundaryLength = 0;
  readerOf(b).designed.altBoundary[0] = 0;
  readerOf(b).designed.nestedHeader = 0;
  readerOf(b).attachNumber = 0;
  readerOf(b).attachPath[0] = 0;
  b->modernMail = (variation >> 2) & 1;
  b->longPaths = (variation >> 3) & 1;
}

bool validUtf8(const std::string& text) {
  size_t i = 0;
  while (i < text.size()) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    size_t length = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    for (size_t k = 1; k < length; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
    }
    i += length;
  }
  return true;
}

// Every text of the description is valid UTF-8 without a NUL, within its
// area, and comes whole into a buffer of its length and terminator; the
// counts stay within the kept entries.
void checkDescription() {
  const pel::DescriptionRecord& d = readerOf(pel::blockOf(0)).description;
  check(d.used >= 0 && d.used <= pel::kDescriptionArea);
  check(d.addressCount >= 0 && d.addressCount <= pel::kDescribedAddresses);
  check(d.partCount >= 0 && d.partCount <= pel::kDescribedParts);
  if (pelStatistics(0, STAT_DESCRIBED) != 1) return;
  static char text[pel::kDescriptionArea + 1];
  auto whole = [](int32_t code) {
    const int32_t length = pelDebug(0, code, text, sizeof text);
    check(length >= 0 && static_cast<size_t>(length) == std::strlen(text));
    check(validUtf8(std::string(text, length)));
    if (length > 0) check(pelDebug(0, code, text, length) == PEL_ERR_TEXT_BUFFER_SMALL);
  };
  const int32_t parts = pelStatistics(0, STAT_DESCRIBED_PARTS);
  int32_t most = parts;
  for (int32_t list = STAT_DESCRIBED_FROM; list <= STAT_DESCRIBED_REPLY_TO; ++list) {
    most = std::max(most, pelStatistics(0, list));
  }
  for (int32_t index = 1; index <= most; ++index) {
    check(pelIntegerParam(0, PARAM_DESCRIBED_INDEX, index) == 1);
    for (int32_t code = DEBUG_DESCRIBED_SUBJECT; code <= DEBUG_DESCRIBED_PART_PATH; ++code) {
      whole(code);
    }
    if (index <= parts) check(pelStatistics(0, STAT_DESCRIBED_PART_SIZE) >= 0);
  }
  check(pelIntegerParam(0, PARAM_DESCRIBED_INDEX, 1) == 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const Place& p = place();
  fs::create_directory(p.attach);
  const std::set<std::string> before = {"att", "log.txt"};
  pel::ChannelBlock* b = pel::blockOf(0);
  freshChannel(b, size > 0 ? data[0] : 0);

  const std::string input(reinterpret_cast<const char*>(data), size);
  pel::test::MemoryMessage message(input);
  const bool modern = b->modernMail != 0;
  // The readable text, when asked for, goes beside a message file in the
  // attachment directory.
  const std::string beside = p.attach.string() + "/message.eml";
  const bool text = size > 0 && (data[0] & 16) != 0;
  const int result = modern ? pel::test::readMime(b, message, text ? beside.c_str() : nullptr)
                            : pel::test::readDesigned(b, message);
  if (result == pel::kLineNotWritten) {
    pel::ReaderContext c = pel::readerContext(b, message, message);
    pel::abandonReading(c);
  }
  if (modern) check(message.written() == input);
  if (modern) checkDescription();
  check(readerOf(b).fileHandle == 0);
  check(readerOf(b).text.handle == 0);
  check(everyTextFieldTerminated(*b));

  plat::fileClose(b->logFile);
  b->logFile = 0;
  check(listing(p.parent) == before);
  // The path formed last names a file directly inside the directory, and
  // nothing but plain files was made there.
  check(readerOf(b).attachPath[0] == 0 ||
        fs::path(readerOf(b).attachPath).parent_path() == p.attach);
  for (const auto& entry : fs::directory_iterator(p.attach)) {
    check(entry.is_regular_file() && !entry.is_symlink());
    if (modern) check(validUtf8(entry.path().filename().string()));
  }
  fs::remove_all(p.attach);
  return 0;
}
