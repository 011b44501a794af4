// The progress line pelmail shows while the drive loop runs, and the byte
// counts it is made of.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace pelmail {

using Clock = std::chrono::steady_clock;

// A byte count in B, KB, MB or GB.
std::string humanBytes(double bytes);

// "D of T (P%)" for `done` bytes of `total`, or only `done` when the total
// is not known.
std::string percentText(int64_t done, int64_t total);

// One progress line on standard error, rewritten in place on a terminal ten
// times a second, and printed as a line of its own once a second otherwise.
class Progress {
 public:
  explicit Progress(bool quiet);

  // True when a new line may be shown now; the caller composes the line
  // only then, so that a busy loop does not format text it never prints.
  bool due();

  void update(const std::string& line);

  // Ends a line rewritten in place, before other output.
  void finish();

 private:
  static constexpr std::chrono::milliseconds kTtyInterval{100};
  static constexpr std::chrono::milliseconds kLogInterval{1000};
  bool quiet_;
  bool tty_;
  bool started_ = false;
  bool pending_ = false;
  std::string shown_;
  Clock::time_point last_{};
};

}  // namespace pelmail
