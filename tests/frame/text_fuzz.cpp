// Fuzz target for the exported extraction functions: every result is checked
// against the documented rules, with buffers of exactly the size passed so
// that the sanitizers catch a write or read past them.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "pel32.h"

namespace {

// Case folding of the ASCII letters only, as the library compares texts.
char fold(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// The line that starts at `from`, through its line feed or to the end, when it
// fits in `size` - 1 characters; otherwise nothing (result 0).
std::string expectedLine(const std::string& text, size_t from, int32_t size, int32_t* result) {
  size_t end = text.find('\n', from);
  end = (end == std::string::npos) ? text.size() : end + 1;
  std::string line = text.substr(from, end - from);
  // A line with its line feed fits in size - 1 characters; the last line of
  // the text needs one more place, since its terminator must be met too.
  size_t room = size > 1 ? static_cast<size_t>(size - 1) : 0;
  bool fits = !line.empty() && line.back() == '\n' ? line.size() <= room : line.size() < room;
  *result = fits ? static_cast<int32_t>(line.size()) : 0;
  return fits ? line : std::string();
}

// The first start at which every pattern character but the last matches.
size_t expectedFind(const std::string& text, const std::string& pattern) {
  // A count of 0 compares nothing and matches nothing: a one-character
  // pattern is never found.
  if (text.size() < pattern.size() || pattern.size() == 1) return std::string::npos;
  size_t compared = pattern.empty() ? 0 : pattern.size() - 1;
  for (size_t i = 0; i + pattern.size() <= text.size(); ++i) {
    bool same = true;
    for (size_t k = 0; k < compared && same; ++k) same = fold(text[i + k]) == fold(pattern[k]);
    if (same) return i;
  }
  return std::string::npos;
}

void check(bool condition) {
  if (!condition) std::abort();
}

void checkBuffer(const std::vector<char>& buffer, int32_t result, const std::string& line) {
  if (result == 0) return;  // the buffer's contents are not to be used
  check(static_cast<size_t>(result) == line.size());
  check(std::memcmp(buffer.data(), line.data(), line.size()) == 0);
  check(buffer[line.size()] == '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t bufferSize = data[0];
  const int32_t lineNumber = static_cast<int8_t>(data[1]);
  std::string rest(reinterpret_cast<const char*>(data + 2), size - 2);
  rest = rest.substr(0, rest.find('\0'));
  size_t split = rest.find('\x01');
  std::string pattern = split == std::string::npos ? "" : rest.substr(0, split);
  std::string text = split == std::string::npos ? rest : rest.substr(split + 1);

  std::vector<char> buffer(static_cast<size_t>(bufferSize > 0 ? bufferSize : 1));
  int32_t expected = 0;
  int32_t got = pelExtractText(text.c_str(), pattern.c_str(), buffer.data(), bufferSize);
  size_t found = expectedFind(text, pattern);
  std::string line;
  if (found != std::string::npos) line = expectedLine(text, found, bufferSize, &expected);
  check(got == expected);
  checkBuffer(buffer, got, line);

  size_t start = 0;
  bool reached = true;
  for (int32_t k = 1; k < lineNumber && reached; ++k) {
    size_t feed = text.find('\n', start);
    reached = feed != std::string::npos;
    if (reached) start = feed + 1;
  }
  expected = 0;
  line.clear();
  if (reached) line = expectedLine(text, start, bufferSize, &expected);
  got = pelExtractLine(text.c_str(), lineNumber, buffer.data(), bufferSize);
  check(got == expected);
  checkBuffer(buffer, got, line);
  return 0;
}
