// Writing to a channel's log file. Every line goes out at once, unbuffered;
// nothing is written while the channel has no log.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// What the log shows in place of a password, token or login exchange.
constexpr const char* kSecretMask = "********";

// The part of a channel that writing its log needs: the log file (0 for
// none) and the area a formatted line is made in (kLineArea bytes). The
// readers of a fetched message get this rather than the whole channel.
struct ChannelLog {
  int32_t file;
  char* area;
};
inline ChannelLog logOf(ChannelBlock* b) { return {b->logFile, b->logLine}; }

inline bool logOpen(const ChannelBlock* b) { return b->logFile != 0; }
// Writes the text as it stands.
void logText(ChannelBlock* b, const char* text);
void logText(const ChannelLog& log, const char* text);
// Writes `count` bytes.
void logBytes(ChannelBlock* b, const char* bytes, int32_t count);
// Formats into the log's area (at most 1024 bytes) and writes the result.
void logFormat(ChannelBlock* b, const char* format, ...) PEL32_PRINTF(2, 3);
void logFormat(const ChannelLog& log, const char* format, ...) PEL32_PRINTF(2, 3);
// "*** <operation>\r\n", the entry line of a channel operation.
void logEntry(ChannelBlock* b, const char* operation);

}  // namespace pel
