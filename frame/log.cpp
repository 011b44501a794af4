// The channel's log file.
#include "frame/log.h"

#include <cstdarg>

#include "frame/text.h"

namespace pel {
namespace {

void writeLog(int32_t file, const char* bytes, int32_t count) {
  if (file == 0 || count <= 0) return;
  plat::fileWrite(file, bytes, count);
}

PEL32_PRINTF(2, 0)
void formatLog(const ChannelLog& log, const char* format, va_list args) {
  if (log.file == 0) return;
  plat::formatTextV(log.area, kLineArea, format, args);
  logText(log, log.area);
}

}  // namespace

void logBytes(ChannelBlock* b, const char* bytes, int32_t count) {
  writeLog(b->logFile, bytes, count);
}

void logText(ChannelBlock* b, const char* text) { logBytes(b, text, textLength(text)); }

void logText(const ChannelLog& log, const char* text) {
  writeLog(log.file, text, textLength(text));
}

void logFormat(ChannelBlock* b, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatLog(logOf(b), format, args);
  va_end(args);
}

void logFormat(const ChannelLog& log, const char* format, ...) {
  va_list args;
  va_start(args, format);
  formatLog(log, format, args);
  va_end(args);
}

void logEntry(ChannelBlock* b, const char* operation) {
  if (b->logFile == 0) return;
  logText(b, "*** ");
  logText(b, operation);
  logText(b, "\r\n");
}

}  // namespace pel
