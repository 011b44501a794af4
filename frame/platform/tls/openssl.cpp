// TLS client sessions on POSIX systems, through OpenSSL 3. The session reads
// and writes the socket through a BIO of its own that never waits (the
// channel's socket may be in blocking mode), so that every routine returns
// at once and says what it waits for.
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstring>
#include <new>

#include "frame/platform/tls.h"

namespace plat {

struct TlsSession {
  SSL_CTX* context = nullptr;
  SSL* ssl = nullptr;
  Socket socket = kNoSocket;
  // What the last call that could not go on waits for.
  Readiness waitsFor = Readiness::Read;
  // The peer ended the connection (or it failed): every later receive says so.
  bool ended = false;
  // The last receive found no whole record: what the session holds of one
  // waits for the rest from the socket, so it is not input to be had now.
  bool starved = false;
  // The certificate the server showed: its SHA-256 fingerprint, once seen.
  bool peerKnown = false;
  unsigned char peerFingerprint[kFingerprintSize] = {0};
  // The fingerprint the certificate must have, when pinned.
  bool pinned = false;
  unsigned char pin[kFingerprintSize] = {0};
  // The checks' result is the caller's to judge (TlsOptions::deferVerdict),
  // and that result once the handshake is complete.
  bool deferVerdict = false;
  TlsResult verdict = TlsResult::Done;
  char failure[256] = {0};
};

namespace {

// The room for records read ahead from the socket: a few of the largest.
constexpr size_t kReadAheadBytes = 4 * (SSL3_RT_MAX_PACKET_SIZE);

// ---- The socket BIO ---------------------------------------------------------

Socket socketOf(BIO* bio) {
  return static_cast<Socket>(reinterpret_cast<uintptr_t>(BIO_get_data(bio)));
}

int bioWrite(BIO* bio, const char* bytes, int count) {
  BIO_clear_retry_flags(bio);
  int r = sendAvailable(socketOf(bio), bytes, count);
  if (r == 0) BIO_set_retry_write(bio);
  return r > 0 ? r : -1;
}

int bioRead(BIO* bio, char* area, int size) {
  BIO_clear_retry_flags(bio);
  int r = receiveWaiting(socketOf(bio), area, size);
  if (r > 0) return r;
  if (r == 0) {
    BIO_set_retry_read(bio);
    return -1;
  }
  return 0;  // the peer closed, or the receive failed: the end of the stream
}

long bioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int bioCreate(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

// The method is made once and lives as long as the process.
BIO_METHOD* socketMethod() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "pel32 socket");
    if (m == nullptr) return m;
    BIO_meth_set_write(m, bioWrite);
    BIO_meth_set_read(m, bioRead);
    BIO_meth_set_ctrl(m, bioControl);
    BIO_meth_set_create(m, bioCreate);
    return m;
  }();
  return method;
}

// ---- Failures -------------------------------------------------------------

void noteFailure(TlsSession* session, const char* text) {
  std::snprintf(session->failure, sizeof session->failure, "%s", text);
}

// The reason OpenSSL recorded last, or `fallback` when it recorded none.
void noteLibraryFailure(TlsSession* session, const char* fallback) {
  unsigned long code = ERR_peek_last_error();
  if (code == 0) {
    noteFailure(session, fallback);
    return;
  }
  ERR_error_string_n(code, session->failure, sizeof session->failure);
  ERR_clear_error();
}

// A handshake that found no version both sides take: the server's alert,
// or its choice of a version below the lowest one taken.
bool versionRefused(unsigned long code) {
  if (ERR_GET_LIB(code) != ERR_LIB_SSL) return false;
  switch (ERR_GET_REASON(code)) {
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
      return true;
    default:
      return false;
  }
}

TlsResult verifyFailure(TlsSession* session, long result) {
  noteFailure(session, X509_verify_cert_error_string(result));
  switch (result) {
    case X509_V_ERR_HOSTNAME_MISMATCH:
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
      return TlsResult::NameMismatch;
    case X509_V_ERR_CERT_HAS_EXPIRED:
    case X509_V_ERR_CERT_NOT_YET_VALID:
      return TlsResult::Expired;
    default:
      return TlsResult::Untrusted;
  }
}

// ---- The server's certificate ------------------------------------------------

void noteFingerprint(TlsSession* session, X509* certificate) {
  unsigned int length = 0;
  if (certificate == nullptr || session->peerKnown) return;
  if (X509_digest(certificate, EVP_sha256(), session->peerFingerprint, &length) == 1 &&
      length == kFingerprintSize) {
    session->peerKnown = true;
  }
}

// The chain check's judgement stands as it is; the server's certificate is
// noted on the way, so that a refused one can still be told by its
// fingerprint.
int noteWhileVerifying(int verdict, X509_STORE_CTX* store) {
  void* data = X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx());
  SSL* ssl = static_cast<SSL*>(data);
  TlsSession* session = ssl != nullptr ? static_cast<TlsSession*>(SSL_get_app_data(ssl)) : nullptr;
  if (session != nullptr) noteFingerprint(session, X509_STORE_CTX_get0_cert(store));
  return verdict;
}

// After the handshake: the certificate noted, and held against the pin; a
// deferred verdict is kept for the caller.
TlsResult judgePeer(TlsSession* session) {
  noteFingerprint(session, SSL_get0_peer_certificate(session->ssl));
  if (session->deferVerdict) {
    const long verified = SSL_get_verify_result(session->ssl);
    if (verified != X509_V_OK) session->verdict = verifyFailure(session, verified);
  }
  if (!session->pinned) return TlsResult::Done;
  if (session->peerKnown &&
      std::memcmp(session->peerFingerprint, session->pin, kFingerprintSize) == 0) {
    return TlsResult::Done;
  }
  noteFailure(session, "the certificate is not the pinned one");
  return TlsResult::PinMismatch;
}

// ---- Set-up -------------------------------------------------------------------

int protocolVersion(int version) {
  switch (version) {
    case kTlsVersion10:
      return TLS1_VERSION;
    case kTlsVersion11:
      return TLS1_1_VERSION;
    case kTlsVersion13:
      return TLS1_3_VERSION;
    default:
      return TLS1_2_VERSION;
  }
}

bool trustRoots(SSL_CTX* context, const TlsOptions* options) {
  const bool haveFile = options->caFile != nullptr && options->caFile[0] != 0;
  if (!(haveFile && options->caFileOnly) && SSL_CTX_set_default_verify_paths(context) != 1) {
    return false;
  }
  return !haveFile || SSL_CTX_load_verify_locations(context, options->caFile, nullptr) == 1;
}

bool isAddressLiteral(const char* name) {
  ASN1_OCTET_STRING* literal = a2i_IPADDRESS(name);
  if (literal == nullptr) return false;
  ASN1_OCTET_STRING_free(literal);
  return true;
}

// A host name goes out as SNI, whether the certificate is checked or not.
bool indicateName(SSL* ssl, const char* name) {
  if (name == nullptr || name[0] == 0 || isAddressLiteral(name)) return true;
  return SSL_set_tlsext_host_name(ssl, name) == 1;
}

// The name the certificate must carry: a host name (a partial wildcard
// matches none), or an address literal against the certificate's IP
// entries.
bool expectName(SSL* ssl, const char* name) {
  if (name == nullptr || name[0] == 0) return true;
  if (isAddressLiteral(name)) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, name) == 1;
}

bool setUp(TlsSession* session, const TlsOptions* options) {
  session->context = SSL_CTX_new(TLS_client_method());
  if (session->context == nullptr) return false;
  SSL_CTX_set_min_proto_version(session->context, protocolVersion(options->minVersion));
  // Versions below 1.2 need the lowest security level (an old private
  // server, which the channel's log notes).
  if (options->minVersion < kTlsVersion12) SSL_CTX_set_security_level(session->context, 0);
  session->pinned = options->pin != nullptr;
  if (session->pinned) std::memcpy(session->pin, options->pin, kFingerprintSize);
  // A pinned certificate is judged by its fingerprint alone.
  const bool verify = options->verify && !session->pinned;
  SSL_CTX_set_mode(session->context,
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Each receive from the socket takes what is there, several records at a
  // time, instead of a record's header and then its body in two calls.
  SSL_CTX_set_read_ahead(session->context, 1);
  // Decrypted records (a server's echo of a login among them) are wiped
  // once taken, not left in the session's buffers.
  SSL_CTX_set_options(session->context, SSL_OP_CLEANSE_PLAINTEXT);
  SSL_CTX_set_default_read_buffer_len(session->context, kReadAheadBytes);
  session->deferVerdict = verify && options->deferVerdict;
  if (verify) {
    // Deferred, the chain and the name are still checked and their result
    // kept (SSL_get_verify_result), but the handshake goes on whatever it is.
    SSL_CTX_set_verify(session->context, session->deferVerdict ? SSL_VERIFY_NONE : SSL_VERIFY_PEER,
                       noteWhileVerifying);
    if (!trustRoots(session->context, options)) {
      noteLibraryFailure(session, "the trusted roots cannot be loaded");
    }
  }
  session->ssl = SSL_new(session->context);
  if (session->ssl == nullptr) return false;
  SSL_set_app_data(session->ssl, session);
  BIO_METHOD* method = socketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_data(bio, reinterpret_cast<void*>(static_cast<uintptr_t>(session->socket)));
  SSL_set_bio(session->ssl, bio, bio);
  if (!indicateName(session->ssl, options->serverName)) return false;
  if (verify && !expectName(session->ssl, options->serverName)) return false;
  SSL_set_connect_state(session->ssl);
  return true;
}

// After a call that returned `r` <= 0: 0 when it waits for the socket (noted
// in the session), -1 when the session cannot go on.
int waitOrFail(TlsSession* session, int r) {
  switch (SSL_get_error(session->ssl, r)) {
    case SSL_ERROR_WANT_READ:
      session->waitsFor = Readiness::Read;
      return 0;
    case SSL_ERROR_WANT_WRITE:
      session->waitsFor = Readiness::Write;
      return 0;
    default:
      session->ended = true;
      return -1;
  }
}

}  // namespace

TlsSession* tlsOpen(Socket s, const TlsOptions* options) {
  TlsSession* session = new (std::nothrow) TlsSession;
  if (session == nullptr) return nullptr;
  session->socket = s;
  ERR_clear_error();
  if (!setUp(session, options)) {
    tlsClose(session);
    return nullptr;
  }
  return session;
}

TlsResult tlsHandshake(TlsSession* session) {
  // A set-up failure noted by tlsOpen (the roots could not be loaded) ends
  // the handshake before it begins.
  if (session->failure[0] != 0) return TlsResult::Failed;
  ERR_clear_error();
  int r = SSL_do_handshake(session->ssl);
  if (r == 1) return judgePeer(session);
  if (waitOrFail(session, r) == 0)
    return session->waitsFor == Readiness::Read ? TlsResult::WantRead : TlsResult::WantWrite;
  long verified = SSL_get_verify_result(session->ssl);
  if (verified != X509_V_OK) return verifyFailure(session, verified);
  const bool oldVersion = versionRefused(ERR_peek_last_error());
  noteLibraryFailure(session, "the connection ended during the handshake");
  return oldVersion ? TlsResult::OldVersion : TlsResult::Failed;
}

const char* tlsFailureText(const TlsSession* session) {
  return session != nullptr ? session->failure : "";
}

bool tlsPeerFingerprint(const TlsSession* session, unsigned char* out) {
  if (session == nullptr || !session->peerKnown) return false;
  std::memcpy(out, session->peerFingerprint, kFingerprintSize);
  return true;
}

TlsResult tlsPeerVerdict(const TlsSession* session) {
  return session != nullptr ? session->verdict : TlsResult::Failed;
}

int tlsVersion(const TlsSession* session) {
  if (session == nullptr || session->ssl == nullptr || !SSL_is_init_finished(session->ssl))
    return 0;
  switch (SSL_version(session->ssl)) {
    case TLS1_VERSION:
      return kTlsVersion10;
    case TLS1_1_VERSION:
      return kTlsVersion11;
    case TLS1_2_VERSION:
      return kTlsVersion12;
    case TLS1_3_VERSION:
      return kTlsVersion13;
    default:
      return 0;
  }
}

int tlsReceive(TlsSession* session, void* area, int size) {
  if (session->ended) return -1;
  if (size <= 0) return 0;
  ERR_clear_error();
  size_t placed = 0;
  int r = SSL_read_ex(session->ssl, area, static_cast<size_t>(size), &placed);
  session->starved = r != 1;
  if (r == 1) return static_cast<int>(placed);
  return waitOrFail(session, r);
}

int tlsSend(TlsSession* session, const void* bytes, int count) {
  if (session->ended) return -1;
  if (count <= 0) return 0;
  ERR_clear_error();
  size_t taken = 0;
  int r = SSL_write_ex(session->ssl, bytes, static_cast<size_t>(count), &taken);
  if (r == 1) return static_cast<int>(taken);
  return waitOrFail(session, r);
}

int tlsPending(const TlsSession* session) {
  if (session == nullptr) return 0;
  int decrypted = SSL_pending(session->ssl);
  if (decrypted > 0) return decrypted;
  // Received records not yet opened count as one byte: a read opens them.
  // After a receive that found no whole record, what is held is part of
  // one, and counting it would turn the wait for the rest into a busy loop.
  return !session->starved && SSL_has_pending(session->ssl) ? 1 : 0;
}

Readiness tlsWaitsFor(const TlsSession* session) { return session->waitsFor; }

void tlsClose(TlsSession* session) {
  if (session == nullptr) return;
  if (session->ssl != nullptr) {
    if (!session->ended && SSL_is_init_finished(session->ssl)) {
      ERR_clear_error();
      SSL_shutdown(session->ssl);
    }
    SSL_free(session->ssl);
  }
  SSL_CTX_free(session->context);
  ERR_clear_error();
  delete session;
}

}  // namespace plat
