#include "mail_dir.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>
#endif

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <system_error>

#include "errors.h"

namespace pelmail {
namespace {

namespace fs = std::filesystem;

constexpr size_t kLongestName = 200;
constexpr size_t kHashDigits = 16;

bool keptAsItIs(unsigned char c) {
  if (c >= 0x80) return false;
  if (std::isalnum(c)) return true;
  for (char k : std::string("-_.+=@~")) {
    if (c == static_cast<unsigned char>(k)) return true;
  }
  return false;
}

void appendEscaped(std::string& out, unsigned char c) {
  const char hex[] = "0123456789ABCDEF";
  out += '%';
  out += hex[c >> 4];
  out += hex[c & 0x0F];
}

// The names Windows gives its devices, with any extension.
bool isDeviceName(const std::string& name) {
  std::string stem = name.substr(0, name.find('.'));
  for (char& c : stem) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  if (stem == "CON" || stem == "PRN" || stem == "AUX" || stem == "NUL") return true;
  return stem.size() == 4 && (stem.rfind("COM", 0) == 0 || stem.rfind("LPT", 0) == 0) &&
         std::isdigit(static_cast<unsigned char>(stem[3]));
}

// FNV-1a, 64 bits, in hexadecimal.
std::string hashText(const std::string& text) {
  uint64_t h = 14695981039346656037ull;
  for (unsigned char c : text) {
    h ^= c;
    h *= 1099511628211ull;
  }
  std::string out;
  const char hex[] = "0123456789abcdef";
  for (size_t i = 0; i < kHashDigits; ++i) out += hex[(h >> (60 - 4 * i)) & 0x0F];
  return out;
}

bool isEmptyDirectory(const std::string& path) {
  std::error_code ec;
  return fs::is_directory(path, ec) && fs::is_empty(path, ec);
}

}  // namespace

std::string uidFileName(const std::string& uid) {
  std::string out;
  for (size_t i = 0; i < uid.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(uid[i]);
    const bool edgeDot = c == '.' && (i == 0 || i + 1 == uid.size());
    if (keptAsItIs(c) && !edgeDot) {
      out += static_cast<char>(c);
    } else {
      appendEscaped(out, c);
    }
  }
  if (isDeviceName(out)) {
    const unsigned char first = static_cast<unsigned char>(out[0]);
    out.erase(0, 1);
    std::string escaped;
    appendEscaped(escaped, first);
    out.insert(0, escaped);
  }
  if (out.size() > kLongestName) {
    size_t cut = kLongestName - 1 - kHashDigits;
    // Never in the middle of a %XX.
    if (out[cut - 1] == '%') cut -= 1;
    if (out[cut - 2] == '%') cut -= 2;
    out = out.substr(0, cut) + "~" + hashText(uid);
  }
  return out;
}

DirectoryLock::DirectoryLock(const std::string& dir) {
  const std::string path = dir + "/.pelmail.lock";
#ifdef _WIN32
  // Opened without sharing: a second open fails while this one lasts.
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                         FILE_ATTRIBUTE_HIDDEN, nullptr);
  if (h == INVALID_HANDLE_VALUE) {
    throw RunError{GetLastError() == ERROR_SHARING_VIOLATION
                       ? "another pelmail fetch is saving mail into " + dir
                       : "cannot create " + path};
  }
  handle_ = reinterpret_cast<intptr_t>(h);
#else
  const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) throw RunError{"cannot create " + path};
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    throw RunError{"another pelmail fetch is saving mail into " + dir};
  }
  handle_ = fd;
#endif
}

DirectoryLock::~DirectoryLock() {
#ifdef _WIN32
  CloseHandle(reinterpret_cast<HANDLE>(handle_));
#else
  ::close(static_cast<int>(handle_));
#endif
}

MessageFiles::MessageFiles(const Options& o, const std::string& uid)
    : name_(uidFileName(uid)),
      dir_(o.dir),
      finalPath_(o.dir + "/" + name_ + ".eml"),
      attachDir_(o.attachDir + "/" + name_) {}

bool MessageFiles::saved() const {
  std::error_code ec;
  return fs::exists(finalPath_, ec);
}

void MessageFiles::prepare() {
  std::error_code ec;
  if (fs::exists(partPath(), ec)) {
    // A run that was killed during this message: what it wrote is not mail.
    discard();
  } else if (fs::exists(attachDir_, ec) && !isEmptyDirectory(attachDir_)) {
    throw RunError{attachDir_ + "/ exists and holds files: fetch never overwrites earlier mail; " +
                   "move it away, or fetch into another --attachments directory"};
  }
  {
    // The library writes the file anew; it is made here first so that it
    // stands for the attachment directory before that is made.
    std::FILE* f = std::fopen(partPath().c_str(), "wb");
    if (f == nullptr) throw RunError{"cannot create " + partPath()};
    std::fclose(f);
  }
  fs::create_directories(attachDir_, ec);
  if (ec) {
    discard();
    throw RunError{"cannot create directory " + attachDir_ + ": " + ec.message()};
  }
}

void MessageFiles::discard() noexcept {
  std::error_code ec;
  fs::remove_all(attachDir_, ec);
  fs::remove(partPath(), ec);
}

void MessageFiles::commit() {
  std::error_code ec;
  if (fs::exists(finalPath_, ec)) {
    throw RunError{finalPath_ + " appeared during the fetch: fetch never overwrites earlier mail"};
  }
  fs::rename(partPath(), finalPath_, ec);
  if (ec) throw RunError{"cannot rename " + partPath() + " to " + finalPath_ + ": " + ec.message()};
  if (isEmptyDirectory(attachDir_)) fs::remove(attachDir_, ec);
}

}  // namespace pelmail
