// The TLS and login parameters of a channel.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// As storeFrameInteger and storeFrameText, for the TLS and login codes. A
// value outside a code's range stores nothing (false).
bool storeSecureInteger(ChannelBlock* b, int32_t code, int32_t value);
bool storeSecureText(ChannelBlock* b, int32_t code, const char* text, int32_t* result);
// Whether the string parameter is a secret the log never shows.
bool isSecretParam(int32_t code);

// The fingerprint of the server certificate seen last (pelDebug 118) as 32
// hex pairs with ':' between them, into `text` of kFingerprintText bytes;
// "" when none was seen.
constexpr int32_t kFingerprintText = 96;
void fingerprintText(const ChannelBlock* b, char* text);

}  // namespace pel
