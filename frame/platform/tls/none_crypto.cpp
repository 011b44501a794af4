// A build without TLS has no cryptography of the system's: SHA-256 is not
// offered and no key can sign, so a signing key is refused when it is set.
#include "frame/platform/crypto.h"

namespace plat {

struct Sha256 {};
struct SigningKey {};

Sha256* sha256Start() { return nullptr; }
void sha256Add(Sha256*, const void*, int32_t) {}
void sha256Finish(Sha256*, uint8_t*) {}
void sha256Drop(Sha256*) {}

KeyRead signingKeyRead(const char*, int32_t, SigningKey** key, KeyType*, int32_t*) {
  *key = nullptr;
  return KeyRead::Unavailable;
}

int32_t signDigest(SigningKey*, const uint8_t*, uint8_t*, int32_t) { return -1; }
void signingKeyFree(SigningKey*) {}

}  // namespace plat
