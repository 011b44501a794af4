// The TLS and login parameters. Giving any of them makes the channel mask
// its credentials in the log.
#include "secure/secure_params.h"

#include "frame/params.h"
#include "pel32.h"
#include "secure/secure_record.h"

namespace pel {

bool storeSecureInteger(ChannelBlock* b, int32_t code, int32_t value) {
  SecureRecord& s = secureOf(b);
  switch (code) {
    case PARAM_SECURITY:
      if (value < 0 || value > kSecurityImplicit) return false;
      s.security = static_cast<char>(value);
      break;
    case PARAM_TLS_NO_VERIFY:
      s.tlsNoVerify = value != 0 ? 1 : 0;
      break;
    case PARAM_CA_FILE_ONLY:
      s.caFileOnly = value != 0 ? 1 : 0;
      break;
    case PARAM_AUTH_MECHANISM:
      if (value < kAuthAutomatic || value > kAuthXoauth2) return false;
      s.authMechanism = static_cast<char>(value);
      break;
    default:
      return false;
  }
  s.masksSecrets = 1;
  return true;
}

bool storeSecureText(ChannelBlock* b, int32_t code, const char* text, int32_t* result) {
  SecureRecord& s = secureOf(b);
  switch (code) {
    case STRPARAM_CA_FILE:
      *result = storeWholeText(s.caFile, sizeof s.caFile, text);
      break;
    case STRPARAM_AUTH_USER:
      *result = storeWholeText(s.authUser, sizeof s.authUser, text);
      break;
    case STRPARAM_AUTH_PASSWORD:
      *result = storeWholeText(s.password, sizeof s.password, text);
      break;
    case STRPARAM_OAUTH_TOKEN:
      *result = storeWholeText(s.oauthToken, sizeof s.oauthToken, text);
      break;
    default:
      return false;
  }
  s.masksSecrets = 1;
  return true;
}

bool isSecretParam(int32_t code) {
  return code == STRPARAM_AUTH_PASSWORD || code == STRPARAM_OAUTH_TOKEN;
}

}  // namespace pel
