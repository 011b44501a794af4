// Digests and signatures through OpenSSL 3's EVP interface.
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include "frame/platform/crypto.h"

namespace plat {

// Sha256 owns one OpenSSL digest context from sha256Start; sha256Finish frees it itself, so
// callers use either sha256Finish or sha256Drop on a hash, not both.
struct Sha256 {
  EVP_MD_CTX* context;
};

// SigningKey owns the EVP_PKEY read by signingKeyRead until signingKeyFree releases it.
struct SigningKey {
  EVP_PKEY* key;
};

namespace {

// An encrypted key is not asked a password for: it is unreadable here.
int noPassword(char*, int, int, void*) { return 0; }

}  // namespace

// Returns null if the context cannot be made or set up for SHA-256, or the wrapper cannot be
// allocated; each failure path frees the context first.
Sha256* sha256Start() {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  if (context == nullptr) return nullptr;
  if (EVP_DigestInit_ex(context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  Sha256* hash = static_cast<Sha256*>(OPENSSL_zalloc(sizeof(Sha256)));
  if (hash == nullptr) {
    EVP_MD_CTX_free(context);
    return nullptr;
  }
  hash->context = context;
  return hash;
}

void sha256Add(Sha256* hash, const void* bytes, int32_t count) {
  // Zero or negative counts add nothing, and the update's result is not checked.
  if (count > 0) EVP_DigestUpdate(hash->context, bytes, static_cast<size_t>(count));
}

// After writing the digest the hash is freed, so the pointer must not be used again.
void sha256Finish(Sha256* hash, uint8_t digest[kSha256Bytes]) {
  unsigned int length = 0;
  EVP_DigestFinal_ex(hash->context, digest, &length);
  sha256Drop(hash);
}

void sha256Drop(Sha256* hash) {
  if (hash == nullptr) return;
  EVP_MD_CTX_free(hash->context);
  OPENSSL_free(hash);
}

// The key out-parameter stays null unless Done is returned; type and bits are written once parsing
// succeeds, even if the wrapper allocation then fails.
KeyRead signingKeyRead(const char* pem, int32_t length, SigningKey** key, KeyType* type,
                       int32_t* bits) {
  *key = nullptr;
  BIO* source = BIO_new_mem_buf(pem, length);
  if (source == nullptr) return KeyRead::Unreadable;
  // Because noPassword returns no password, encrypted keys fail here and come back as Unreadable.
  EVP_PKEY* read = PEM_read_bio_PrivateKey(source, nullptr, noPassword, nullptr);
  BIO_free(source);
  if (read == nullptr) return KeyRead::Unreadable;
  // Keys other than RSA and Ed25519 still load, reported as Other.
  const int id = EVP_PKEY_get_base_id(read);
  *type = id == EVP_PKEY_RSA       ? KeyType::Rsa
          : id == EVP_PKEY_ED25519 ? KeyType::Ed25519
                                   : KeyType::Other;
  *bits = EVP_PKEY_get_bits(read);
  *key = static_cast<SigningKey*>(OPENSSL_zalloc(sizeof(SigningKey)));
  if (*key == nullptr) {
    EVP_PKEY_free(read);
    return KeyRead::Unreadable;
  }
  (*key)->key = read;
  return KeyRead::Done;
}

int32_t signDigest(SigningKey* key, const uint8_t digest[kSha256Bytes], uint8_t* signature,
                   int32_t size) {
  // Starting at size tells OpenSSL how much room the signature buffer has; the result is the
  // written length, or -1 on any failure.
  size_t length = static_cast<size_t>(size);
  int ok = 0;
  // Ed25519 signs the digest bytes as its message with no hash; any other key goes through RSA
  // PKCS#1 v1.5 padding with SHA-256 marked as the digest.
  if (EVP_PKEY_get_base_id(key->key) == EVP_PKEY_ED25519) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    if (context == nullptr) return -1;
    ok = EVP_DigestSignInit(context, nullptr, nullptr, nullptr, key->key) == 1 &&
         EVP_DigestSign(context, signature, &length, digest, kSha256Bytes) == 1;
    EVP_MD_CTX_free(context);
  } else {
    EVP_PKEY_CTX* context = EVP_PKEY_CTX_new(key->key, nullptr);
    if (context == nullptr) return -1;
    ok = EVP_PKEY_sign_init(context) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(context, RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(context, EVP_sha256()) == 1 &&
         EVP_PKEY_sign(context, signature, &length, digest, kSha256Bytes) == 1;
    EVP_PKEY_CTX_free(context);
  }
  return ok && length <= static_cast<size_t>(size) ? static_cast<int32_t>(length) : -1;
}

void signingKeyFree(SigningKey* key) {
  // Null is accepted and does nothing.
  if (key == nullptr) return;
  EVP_PKEY_free(key->key);
  OPENSSL_free(key);
}

}  // namespace plat
