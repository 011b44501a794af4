// pelIntegerParam and pelStringParam: each code goes to the owner that keeps
// it, the frame or one of the records above it.
#include "frame/params.h"

#include "frame/errors.h"
#include "frame/log.h"
#include "imap/imap_params.h"
#include "library/profile.h"
#include "mime/reader_params.h"
#include "pel32.h"
#include "pop3/pop3_params.h"
#include "secure/secure_params.h"
#include "smtp/dkim.h"
#include "smtp/smtp_params.h"

namespace pel {
namespace {

bool storeInteger(ChannelBlock* b, int32_t code, int32_t value) {
  return storeFrameInteger(b, code, value) || storeSmtpInteger(b, code, value) ||
         storePop3Integer(b, code, value) || storeReaderInteger(b, code, value) ||
         storeSecureInteger(b, code, value) || storeImapInteger(b, code, value) ||
         storeDkimInteger(b, code, value);
}

// The result of a string parameter; -1 for a code no owner keeps.
int32_t storeText(ChannelBlock* b, int32_t code, const char* text) {
  int32_t result = -1;
  if (storeFrameText(b, code, text, &result) || storeSmtpText(b, code, text, &result) ||
      storePop3Text(b, code, text, &result) || storeSecureText(b, code, text, &result) ||
      storeImapText(b, code, text, &result) || storeDkimText(b, code, text, &result)) {
    return result;
  }
  return -1;
}

}  // namespace
}  // namespace pel

using namespace pel;

int32_t PELAPI pelIntegerParam(int32_t chan, int32_t code, int32_t value) {
  int32_t r = checkChannel(chan);
  if (r != 0) return r;
  ChannelBlock* b = blockOf(chan);
  logFormat(b, "*** pelIntegerParam(%d,%d,%d)\r\n", chan, code, value);
  if (!storeInteger(b, code, value)) return -1;
  // The secure record keeps the security; the mark that the application
  // chose it is the frame's, beside the profile's other settings.
  if (code == PARAM_SECURITY) b->setByCaller |= kCallerSecurity;
  if (code == PARAM_PROFILE) {
    for (int32_t i = 0; i < channelCount; ++i) applyProfile(blockOf(i));
  }
  return 1;
}

int32_t PELAPI pelStringParam(int32_t chan, int32_t code, const char* text) {
  int32_t r = checkChannel(chan);
  if (r != 0) return r;
  if (text == nullptr) return kErrNullPointer;
  ChannelBlock* b = blockOf(chan);
  // A secret never reaches the log, whatever else the channel logs.
  logFormat(b, "*** pelStringParam(%d,%d,%s)\r\n", chan, code,
            isSecretParam(code) ? kSecretMask : text);
  return storeText(b, code, text);
}
