// The profile over every record of a channel.
#include "library/profile.h"

#include "frame/params.h"
#include "secure/secure_record.h"

namespace pel {

// The one place that chooses the security of a channel the application did
// not give PARAM_SECURITY.
char profileSecurity() {
  // The current profile's choice: STARTTLS when the server offers it; the
  // login engine keeps credentials out of a connection left unencrypted.
  if (globalParams.profile == kProfileCurrent) return kSecurityWhenOffered;
  return 0;  // the designed profile: none
}

void applyProfile(ChannelBlock* b) {
  settleFrameSettings(b);
  if ((b->setByCaller & kCallerSecurity) == 0) {
    SecureRecord& secure = secureOf(b);
    secure.security = profileSecurity();
    // A channel that uses TLS keeps its credentials out of its log, as one
    // given any TLS parameter does.
    if (secure.security != 0) secure.masksSecrets = 1;
  }
}

}  // namespace pel
