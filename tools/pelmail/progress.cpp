#include "progress.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace pelmail {
namespace {

bool standardErrorIsTerminal() {
  const char* term = std::getenv("TERM");
  // Standard error is a terminal when it is a character device; the check
  // goes through the file system so that only the standard library is used.
  std::error_code ec;
  std::filesystem::file_status st = std::filesystem::status("/proc/self/fd/2", ec);
  return !ec && st.type() == std::filesystem::file_type::character && term &&
         std::strcmp(term, "dumb");
}

}  // namespace

std::string humanBytes(double bytes) {
  const char* units[] = {"B", "KB", "MB", "GB"};
  int u = 0;
  while (bytes >= 1024.0 && u < 3) {
    bytes /= 1024.0;
    ++u;
  }
  char text[32];
  std::snprintf(text, sizeof text, u == 0 ? "%.0f %s" : "%.1f %s", bytes, units[u]);
  return text;
}

std::string percentText(int64_t done, int64_t total) {
  if (total <= 0) return humanBytes(static_cast<double>(done));
  int64_t shown = std::min(done, total);
  int pct = static_cast<int>(shown * 100 / total);
  return humanBytes(static_cast<double>(shown)) + " of " + humanBytes(static_cast<double>(total)) +
         " (" + std::to_string(pct) + "%)";
}

Progress::Progress(bool quiet) : quiet_(quiet), tty_(standardErrorIsTerminal()) {}

bool Progress::due() {
  if (quiet_) return false;
  Clock::time_point now = Clock::now();
  if (!started_) {
    // Off a terminal, work that ends within the first interval prints no
    // progress at all.
    started_ = true;
    last_ = tty_ ? now - kTtyInterval : now;
  }
  return now - last_ >= (tty_ ? kTtyInterval : kLogInterval);
}

void Progress::update(const std::string& line) {
  if (quiet_) return;
  last_ = Clock::now();
  if (line.empty() || line == shown_) return;
  shown_ = line;
  if (tty_) {
    std::fprintf(stderr, "\r%-78s", line.c_str());
    pending_ = true;
  } else {
    std::fprintf(stderr, "%s\n", line.c_str());
  }
  std::fflush(stderr);
}

void Progress::finish() {
  if (pending_) std::fprintf(stderr, "\n");
  pending_ = false;
  started_ = false;
  shown_.clear();
}

}  // namespace pelmail
