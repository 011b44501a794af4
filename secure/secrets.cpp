// The masking and wiping of a channel's secrets.
#include "secure/secrets.h"

#include "driver/transport.h"
#include "frame/log.h"
#include "frame/text.h"
#include "secure/secure_record.h"

namespace pel {

void maskSentLine(ChannelBlock* b, const char* prefix) {
  wipeArea(b->sendLine, sizeof b->sendLine);
  plat::formatText(b->sendLine, sizeof b->sendLine, "%s%s", prefix, kSecretMask);
}

void forgetSecrets(ChannelBlock* b) {
  SecureRecord& secure = secureOf(b);
  wipeArea(secure.password, sizeof secure.password);
  wipeArea(secure.oauthToken, sizeof secure.oauthToken);
  wipeArea(b->sendLine, sizeof b->sendLine);
  // A login line sent through the gathered output stays in its area after
  // it has gone: everything there but the bytes still to send is wiped.
  wipeSentOutput(b);
}

}  // namespace pel
