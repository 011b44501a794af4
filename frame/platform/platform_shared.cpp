// The platform services that need no operating system call: the bounded
// formatted print and the test hooks. Every platform file builds on these.
#include "frame/platform/platform_shared.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include <atomic>
#include <mutex>

namespace plat {
namespace {

std::atomic<uint32_t> tickOffsetValue{0};
std::atomic<int32_t> fixedPauseOverride{-1};
std::atomic<int> closeCount{0};
std::atomic<int64_t> bytesRead{0};
std::mutex fixedTimeGuard;
bool fixedTimeSet = false;
FixedTime fixedTime;
std::atomic<MessageSink> sinkValue{nullptr};
thread_local int waitsOfThread = 0;

}  // namespace

namespace shared {

uint32_t tickOffset() { return tickOffsetValue.load(); }

void countSocketClose() { closeCount.fetch_add(1); }

void countFileBytes(int count) {
  if (count > 0) bytesRead.fetch_add(count);
}

void countWait() { ++waitsOfThread; }

MessageSink messageSink() { return sinkValue.load(); }

bool fixedLocalTime(LocalTime* time, int32_t* biasMinutes, int* result) {
  std::lock_guard<std::mutex> g(fixedTimeGuard);
  if (!fixedTimeSet) return false;
  *time = fixedTime.time;
  *biasMinutes = fixedTime.biasMinutes;
  *result = fixedTime.daylight ? 2 : 1;
  return true;
}

}  // namespace shared

// ---- Formatted print ------------------------------------------------------

int formatText(char* area, size_t size, const char* format, ...) {
  va_list args;
  va_start(args, format);
  int n = formatTextV(area, size, format, args);
  va_end(args);
  return n;
}

int formatTextV(char* area, size_t size, const char* format, va_list args) {
  if (area == nullptr || size == 0) return 0;
  if (size > 1024) size = 1024;
  // The library passes 32-bit values for every integer conversion, "%ld" and
  // "%lx" included; drop the length modifier so that they are read as such.
  char pattern[1024];
  size_t o = 0;
  for (const char* p = format; *p != 0 && o + 1 < sizeof pattern; ++p) {
    if (*p == 'l' && o > 0) {
      // Only inside a conversion: look back for an unclosed '%'.
      size_t k = o;
      while (k > 0 && strchr("0123456789-+ #.", pattern[k - 1]) != nullptr) --k;
      if (k > 0 && pattern[k - 1] == '%') continue;
    }
    pattern[o++] = *p;
  }
  pattern[o] = 0;
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = vsnprintf(area, size, pattern, args);
#pragma GCC diagnostic pop
  if (n < 0) {
    area[0] = 0;
    return 0;
  }
  return static_cast<size_t>(n) >= size ? static_cast<int>(size - 1) : n;
}

// ---- Test hooks ----------------------------------------------------------

void setTickOffset(uint32_t offset) { tickOffsetValue.store(offset); }

void setFixedTime(const FixedTime* fixed) {
  std::lock_guard<std::mutex> g(fixedTimeGuard);
  fixedTimeSet = fixed != nullptr;
  if (fixed != nullptr) fixedTime = *fixed;
}

void setMessageSink(MessageSink sink) { sinkValue.store(sink); }

int socketCloseCount() { return closeCount.load(); }

int64_t fileBytesRead() { return bytesRead.load(); }

int threadWaitCount() { return waitsOfThread; }

void setFixedPauseOverride(int32_t ms) { fixedPauseOverride.store(ms); }

uint32_t fixedPause(uint32_t designedMs) {
  int32_t ms = fixedPauseOverride.load();
  return ms < 0 ? designedMs : static_cast<uint32_t>(ms);
}

}  // namespace plat
