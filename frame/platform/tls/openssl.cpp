// TLS client sessions on POSIX systems, through OpenSSL 3. The session reads
// and writes the socket through a BIO of its own that never waits (the
// channel's socket may be in blocking mode), so that every routine returns
// at once and says what it waits for.
#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <string>
#include <vector>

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
  // Resumption: the key of the sessions this one may take and leave, and
  // whether the certificate passed its checks (until then a session the
  // server hands over is held here, not kept).
  bool resume = false;
  std::string sessionKey;
  bool judged = false;
  SSL_SESSION* heldSession = nullptr;
  // The fingerprint of the certificate of the session offered, which a
  // resumed handshake shows again: known without a digest of it.
  bool offeredKnown = false;
  unsigned char offeredFingerprint[kFingerprintSize] = {0};
  // Records of one send gathered for one write to the socket (see
  // tlsSend): the area, the bytes in it and those of them already written;
  // while `gathering`, the records the session makes go to the area.
  unsigned char* outgoing = nullptr;
  size_t outgoingUsed = 0;
  size_t outgoingSent = 0;
  bool gathering = false;
  // The bytes a send took into records that are still in the area: the
  // count it reports once they are all written.
  int committed = 0;
};

namespace {

// The room for records read ahead from the socket: a few of the largest.
constexpr size_t kReadAheadBytes = 4 * (SSL3_RT_MAX_PACKET_SIZE);

// The records one send gathers before they go to the socket at once: each
// write to the socket then carries several records, where it carried one.
constexpr int kGatheredRecords = 4;
// The plain bytes of the largest record, and the room one record may take in
// the area (its header, padding and tag; a key update may come with it).
constexpr int kRecordPlain = SSL3_RT_MAX_PLAIN_LENGTH;
constexpr size_t kRecordRoom = SSL3_RT_MAX_PACKET_SIZE + 512;
constexpr size_t kOutgoingBytes = kGatheredRecords * kRecordRoom;

// ---- The socket BIO ---------------------------------------------------------

TlsSession* sessionOf(BIO* bio) { return static_cast<TlsSession*>(BIO_get_data(bio)); }

// Writes what the area holds as the socket takes it: 1 when it is empty,
// 0 when the socket takes no more now, -1 when the send failed.
int flushOutgoing(TlsSession* session) {
  while (session->outgoingSent < session->outgoingUsed) {
    const size_t left = session->outgoingUsed - session->outgoingSent;
    const int r = sendAvailable(session->socket, session->outgoing + session->outgoingSent,
                                static_cast<int>(left));
    if (r <= 0) return r;
    session->outgoingSent += static_cast<size_t>(r);
  }
  session->outgoingUsed = 0;
  session->outgoingSent = 0;
  return 1;
}

int bioWrite(BIO* bio, const char* bytes, int count) {
  BIO_clear_retry_flags(bio);
  TlsSession* session = sessionOf(bio);
  const size_t size = static_cast<size_t>(count);
  if (session->gathering) {
    if (kOutgoingBytes - session->outgoingUsed < size) {
      BIO_set_retry_write(bio);
      return -1;
    }
    std::memcpy(session->outgoing + session->outgoingUsed, bytes, size);
    session->outgoingUsed += size;
    return count;
  }
  // Records gathered by a send go out first, so that what follows them
  // (a close, an answer to the server) keeps its place.
  int r = flushOutgoing(session);
  if (r > 0) r = sendAvailable(session->socket, bytes, count);
  if (r == 0) BIO_set_retry_write(bio);
  return r > 0 ? r : -1;
}

int bioRead(BIO* bio, char* area, int size) {
  BIO_clear_retry_flags(bio);
  int r = receiveWaiting(sessionOf(bio)->socket, area, size);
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

// The thread's error queue is emptied before a call whose failure is read
// from it. It is nearly always empty already, and asking costs less than
// emptying it (a walk over all its places) at every receive and send.
void forgetErrors() {
  if (ERR_peek_error() != 0) ERR_clear_error();
}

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
  if (session->offeredKnown && SSL_session_reused(session->ssl) == 1) {
    std::memcpy(session->peerFingerprint, session->offeredFingerprint, kFingerprintSize);
    session->peerKnown = true;
  }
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

// ---- Trust and settings shared between sessions --------------------------------
// One context per distinct setting is made once and shared by every session
// with that setting, so the trusted roots are read once per process. Where
// the system has a hashed certificate directory, an issuer is read from it
// when a chain needs it, instead of the whole bundle being read up front.

std::mutex sharedLock;

struct SharedContext {
  std::string key;
  SSL_CTX* context;
};
// Settings in use at once are few; past this many the oldest is let go.
constexpr size_t kSharedContexts = 16;
// The tables live as long as the process (never destroyed at its exit, when
// what they hold would be lost to leak checks and to threads still running).
std::vector<SharedContext>& sharedContexts = *new std::vector<SharedContext>;

// The sessions of one server, name and setting, the newest last: one TLS
// 1.2 session, or the TLS 1.3 tickets not yet offered. A server hands over
// several tickets a handshake (two by default), and each ticket is offered
// once, so that channels that connect to the server at the same time each
// find one to resume with.
// Each is kept with the fingerprint of the server's certificate it holds,
// which a handshake that resumes it then has without a digest.
struct KeptTicket {
  SSL_SESSION* session;
  bool known;
  unsigned char fingerprint[kFingerprintSize];
};
struct KeptSession {
  std::string key;
  std::vector<KeptTicket> sessions;
};
// Past this many servers the oldest is dropped; past this many tickets of
// one server (one for each of the library's 128 channels), its oldest
// ticket.
constexpr size_t kKeptSessions = 64;
constexpr size_t kTicketsPerServer = 128;
std::vector<KeptSession>& keptSessions = *new std::vector<KeptSession>;

bool isHashName(const char* name) {
  // c_rehash names: eight hex digits, a dot and a sequence number.
  if (std::strlen(name) < 10 || name[8] != '.') return false;
  for (int i = 0; i < 8; ++i) {
    if (std::strchr("0123456789abcdef", name[i]) == nullptr) return false;
  }
  for (const char* p = name + 9; *p != 0; ++p) {
    if (*p < '0' || *p > '9') return false;
  }
  return true;
}

bool listHashedDirectory(const std::string& directory) {
  DIR* listing = opendir(directory.c_str());
  if (listing == nullptr) return false;
  bool hashed = false;
  while (!hashed) {
    const dirent* entry = readdir(listing);
    if (entry == nullptr) break;
    hashed = isHashName(entry->d_name);
  }
  closedir(listing);
  return hashed;
}

// Whether a directory holds hashed names is asked once per directory and
// process: listing it at every connection cost a resumed handshake more
// than the rest of its set-up.
struct ListedDirectory {
  std::string path;
  bool hashed;
};
constexpr size_t kListedDirectories = 16;
std::vector<ListedDirectory>& listedDirectories = *new std::vector<ListedDirectory>;

bool hashedDirectory(const std::string& directory) {
  if (directory.empty() || directory.find(':') != std::string::npos) return false;
  {
    std::lock_guard<std::mutex> hold(sharedLock);
    for (const ListedDirectory& listed : listedDirectories) {
      if (listed.path == directory) return listed.hashed;
    }
  }
  const bool hashed = listHashedDirectory(directory);
  std::lock_guard<std::mutex> hold(sharedLock);
  if (listedDirectories.size() >= kListedDirectories) {
    listedDirectories.erase(listedDirectories.begin());
  }
  listedDirectories.push_back({directory, hashed});
  return hashed;
}

const char* environmentOr(const char* variable, const char* fallback) {
  const char* value = std::getenv(variable);
  return value != nullptr ? value : fallback;
}

// Where the system's roots are read from: the hashed directory alone, or
// the bundle and the directory as the library's defaults have them. A file
// named in the environment is always read.
struct SystemRoots {
  bool onDemand;
  std::string directory;
  std::string file;
};

SystemRoots systemRoots() {
  SystemRoots roots;
  roots.directory = environmentOr(X509_get_default_cert_dir_env(), X509_get_default_cert_dir());
  roots.file = environmentOr(X509_get_default_cert_file_env(), X509_get_default_cert_file());
  roots.onDemand =
      std::getenv(X509_get_default_cert_file_env()) == nullptr && hashedDirectory(roots.directory);
  return roots;
}

bool trustSystemRoots(SSL_CTX* context, const SystemRoots& roots) {
  if (!roots.onDemand) return SSL_CTX_set_default_verify_paths(context) == 1;
  X509_LOOKUP* lookup =
      X509_STORE_add_lookup(SSL_CTX_get_cert_store(context), X509_LOOKUP_hash_dir());
  return lookup != nullptr &&
         X509_LOOKUP_add_dir(lookup, roots.directory.c_str(), X509_FILETYPE_PEM) == 1;
}

bool trustRoots(SSL_CTX* context, const TlsOptions* options, const SystemRoots& roots) {
  const bool haveFile = options->caFile != nullptr && options->caFile[0] != 0;
  if (!(haveFile && options->caFileOnly) && !trustSystemRoots(context, roots)) return false;
  return !haveFile || SSL_CTX_load_verify_locations(context, options->caFile, nullptr) == 1;
}

void appendHex(std::string* out, const unsigned char* bytes, size_t count) {
  static const char kDigits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out->push_back(kDigits[bytes[i] >> 4]);
    out->push_back(kDigits[bytes[i] & 15]);
  }
}

// The CA file's content, as a digest: a file rewritten under the same name
// is another setting.
void digestFile(std::string* out, const char* path) {
  BIO* file = BIO_new_file(path, "rb");
  EVP_MD_CTX* digest = EVP_MD_CTX_new();
  bool whole =
      file != nullptr && digest != nullptr && EVP_DigestInit_ex(digest, EVP_sha256(), nullptr) == 1;
  unsigned char chunk[4096];
  int r = 0;
  while (whole && (r = BIO_read(file, chunk, sizeof chunk)) > 0) {
    whole = EVP_DigestUpdate(digest, chunk, static_cast<size_t>(r)) == 1;
  }
  unsigned char sum[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (whole && r >= 0 && EVP_DigestFinal_ex(digest, sum, &length) == 1) {
    appendHex(out, sum, length);
  } else {
    out->append("unread");
  }
  EVP_MD_CTX_free(digest);
  BIO_free(file);
}

// What tells one version of a file from another without reading it: a file
// rewritten in place changes its times (the change time even where the
// modification time is set back), one put in its place its inode.
struct FileVersion {
  std::string path;
  dev_t device;
  ino_t inode;
  off_t size;
  timespec modified;
  timespec changed;
};

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

bool sameVersion(const FileVersion& a, const FileVersion& b) {
  return a.path == b.path && a.device == b.device && a.inode == b.inode && a.size == b.size &&
         sameTime(a.modified, b.modified) && sameTime(a.changed, b.changed);
}

// The digests of the CA files read, by version: each connection states its
// file instead of reading it again.
struct DigestedFile {
  FileVersion version;
  std::string digest;
};
constexpr size_t kDigestedFiles = 16;
std::vector<DigestedFile>& digestedFiles = *new std::vector<DigestedFile>;

void appendFileDigest(std::string* out, const char* path) {
  struct stat status;
  if (stat(path, &status) != 0) {
    digestFile(out, path);
    return;
  }
  const FileVersion version{path,           status.st_dev,  status.st_ino,
                            status.st_size, status.st_mtim, status.st_ctim};
  {
    std::lock_guard<std::mutex> hold(sharedLock);
    for (const DigestedFile& digested : digestedFiles) {
      if (sameVersion(digested.version, version)) {
        out->append(digested.digest);
        return;
      }
    }
  }
  std::string digest;
  digestFile(&digest, path);
  out->append(digest);
  std::lock_guard<std::mutex> hold(sharedLock);
  for (DigestedFile& digested : digestedFiles) {
    if (digested.version.path == version.path) {
      digested = {version, digest};
      return;
    }
  }
  if (digestedFiles.size() >= kDigestedFiles) digestedFiles.erase(digestedFiles.begin());
  digestedFiles.push_back({version, digest});
}

// Everything a context is made of, as text.
std::string contextKey(const TlsOptions* options, bool verify, bool deferVerdict,
                       const SystemRoots& roots) {
  std::string key = "v" + std::to_string(verify ? 1 : 0) + "d" +
                    std::to_string(deferVerdict ? 1 : 0) + "m" +
                    std::to_string(options->minVersion);
  if (!verify) return key;
  const bool haveFile = options->caFile != nullptr && options->caFile[0] != 0;
  if (!(haveFile && options->caFileOnly)) {
    key += roots.onDemand ? "|dir " : "|defaults ";
    key += roots.directory + "|" + roots.file;
  }
  if (haveFile) {
    key += "|ca ";
    key += options->caFile;
    key += "|";
    appendFileDigest(&key, options->caFile);
  }
  return key;
}

int keepNewSession(SSL* ssl, SSL_SESSION* session);

SSL_CTX* makeContext(TlsSession* session, const TlsOptions* options, bool verify,
                     const SystemRoots& roots) {
  SSL_CTX* context = SSL_CTX_new(TLS_client_method());
  if (context == nullptr) return nullptr;
  SSL_CTX_set_min_proto_version(context, protocolVersion(options->minVersion));
  // Versions below 1.2 need the lowest security level (an old private
  // server, which the channel's log notes).
  if (options->minVersion < kTlsVersion12) SSL_CTX_set_security_level(context, 0);
  SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  // Each receive from the socket takes what is there, several records at a
  // time, instead of a record's header and then its body in two calls.
  SSL_CTX_set_read_ahead(context, 1);
  // Decrypted records (a server's echo of a login among them) are wiped
  // once taken, not left in the session's buffers.
  SSL_CTX_set_options(context, SSL_OP_CLEANSE_PLAINTEXT);
  SSL_CTX_set_default_read_buffer_len(context, kReadAheadBytes);
  // Sessions the server hands over come to keepNewSession, which keeps
  // them in the process's own table.
  SSL_CTX_set_session_cache_mode(context, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
  SSL_CTX_sess_set_new_cb(context, keepNewSession);
  if (verify) {
    // Deferred, the chain and the name are still checked and their result
    // kept (SSL_get_verify_result), but the handshake goes on whatever it is.
    SSL_CTX_set_verify(context, session->deferVerdict ? SSL_VERIFY_NONE : SSL_VERIFY_PEER,
                       noteWhileVerifying);
    if (!trustRoots(context, options, roots)) {
      noteLibraryFailure(session, "the trusted roots cannot be loaded");
    }
  }
  return context;
}

// The shared context for the session's setting, made on first use; a
// context whose roots could not be read is the session's alone.
SSL_CTX* sharedContext(TlsSession* session, const TlsOptions* options, bool verify,
                       const std::string& key, const SystemRoots& roots) {
  {
    std::lock_guard<std::mutex> hold(sharedLock);
    for (const SharedContext& shared : sharedContexts) {
      if (shared.key == key) {
        SSL_CTX_up_ref(shared.context);
        return shared.context;
      }
    }
  }
  // Made outside the lock: reading the roots takes a while, and other
  // sessions need not wait for it.
  SSL_CTX* context = makeContext(session, options, verify, roots);
  if (context == nullptr || session->failure[0] != 0) return context;
  std::lock_guard<std::mutex> hold(sharedLock);
  for (const SharedContext& shared : sharedContexts) {
    if (shared.key == key) {
      SSL_CTX_free(context);
      SSL_CTX_up_ref(shared.context);
      return shared.context;
    }
  }
  if (sharedContexts.size() >= kSharedContexts) {
    SSL_CTX_free(sharedContexts.front().context);
    sharedContexts.erase(sharedContexts.begin());
  }
  SSL_CTX_up_ref(context);
  sharedContexts.push_back({key, context});
  return context;
}

// ---- Kept sessions -------------------------------------------------------------

bool expired(SSL_SESSION* session) {
  const long long until = static_cast<long long>(SSL_SESSION_get_time(session)) +
                          static_cast<long long>(SSL_SESSION_get_timeout(session));
  return until <= static_cast<long long>(std::time(nullptr));
}

bool isTicket(SSL_SESSION* session) {
  return SSL_SESSION_get_protocol_version(session) >= TLS1_3_VERSION;
}

void dropSessions(KeptSession* kept) {
  for (const KeptTicket& ticket : kept->sessions) SSL_SESSION_free(ticket.session);
  kept->sessions.clear();
}

// Keeps a session `from` handed over, once its certificate passed.
void keepSession(const TlsSession* from, SSL_SESSION* session) {
  KeptTicket ticket{session, from->peerKnown, {0}};
  std::memcpy(ticket.fingerprint, from->peerFingerprint, kFingerprintSize);
  const std::string& key = from->sessionKey;
  std::lock_guard<std::mutex> hold(sharedLock);
  for (KeptSession& kept : keptSessions) {
    if (kept.key != key) continue;
    // A TLS 1.3 ticket joins the server's other tickets; anything else
    // takes the place of what was kept.
    if (!isTicket(session) || kept.sessions.empty() || !isTicket(kept.sessions.front().session)) {
      dropSessions(&kept);
    } else if (kept.sessions.size() >= kTicketsPerServer) {
      SSL_SESSION_free(kept.sessions.front().session);
      kept.sessions.erase(kept.sessions.begin());
    }
    kept.sessions.push_back(ticket);
    return;
  }
  if (keptSessions.size() >= kKeptSessions) {
    dropSessions(&keptSessions.front());
    keptSessions.erase(keptSessions.begin());
  }
  keptSessions.push_back({key, {ticket}});
}

// Offers the newest good session kept for the key, if any. A TLS 1.3
// ticket is offered once: it leaves the cache as it is offered (the server
// sends new ones on the resumed connection); what has expired is dropped.
void offerKeptSession(TlsSession* session) {
  std::lock_guard<std::mutex> hold(sharedLock);
  for (size_t i = 0; i < keptSessions.size(); ++i) {
    KeptSession& kept = keptSessions[i];
    if (kept.key != session->sessionKey) continue;
    while (!kept.sessions.empty()) {
      const KeptTicket& ticket = kept.sessions.back();
      SSL_SESSION* newest = ticket.session;
      const bool good = SSL_SESSION_is_resumable(newest) == 1 && !expired(newest);
      if (good && SSL_set_session(session->ssl, newest) == 1) {
        session->offeredKnown = ticket.known;
        std::memcpy(session->offeredFingerprint, ticket.fingerprint, kFingerprintSize);
      }
      if (good && !isTicket(newest)) break;
      SSL_SESSION_free(newest);
      kept.sessions.pop_back();
      if (good) break;
    }
    if (kept.sessions.empty()) {
      keptSessions.erase(keptSessions.begin() + static_cast<std::ptrdiff_t>(i));
    }
    return;
  }
}

// A session the server handed over: kept once the certificate passed its
// checks, held until then (TLS 1.2 hands it over before the pin is judged).
int keepNewSession(SSL* ssl, SSL_SESSION* handed) {
  TlsSession* session = static_cast<TlsSession*>(SSL_get_app_data(ssl));
  if (session == nullptr || !session->resume) return 0;
  if (session->judged) {
    keepSession(session, handed);
  } else {
    SSL_SESSION_free(session->heldSession);
    session->heldSession = handed;
  }
  return 1;
}

// The certificate passed every check asked for: a session held is kept.
void passedChecks(TlsSession* session) {
  session->judged = true;
  if (session->heldSession == nullptr) return;
  keepSession(session, session->heldSession);
  session->heldSession = nullptr;
}

bool isAddressLiteral(const char* name) {
  ASN1_OCTET_STRING* literal = a2i_IPADDRESS(name);
  if (literal == nullptr) return false;
  ASN1_OCTET_STRING_free(literal);
  return true;
}

// A host name goes out as SNI, whether the certificate is checked or not.
bool indicateName(SSL* ssl, const char* name, bool literal) {
  if (name == nullptr || name[0] == 0 || literal) return true;
  return SSL_set_tlsext_host_name(ssl, name) == 1;
}

// The name the certificate must carry: a host name (a partial wildcard
// matches none), or an address literal against the certificate's IP
// entries.
bool expectName(SSL* ssl, const char* name, bool literal) {
  if (name == nullptr || name[0] == 0) return true;
  if (literal) return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name) == 1;
  SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
  return SSL_set1_host(ssl, name) == 1;
}

bool setUp(TlsSession* session, const TlsOptions* options) {
  session->pinned = options->pin != nullptr;
  if (session->pinned) std::memcpy(session->pin, options->pin, kFingerprintSize);
  // A pinned certificate is judged by its fingerprint alone.
  const bool verify = options->verify && !session->pinned;
  session->deferVerdict = verify && options->deferVerdict;
  const SystemRoots roots = verify ? systemRoots() : SystemRoots{false, "", ""};
  const std::string key = contextKey(options, verify, session->deferVerdict, roots);
  session->context = sharedContext(session, options, verify, key, roots);
  if (session->context == nullptr) return false;
  session->resume = options->resume;
  if (session->resume) {
    // Never across server names, ports, pins or settings.
    session->sessionKey = key + "|pin ";
    if (session->pinned) appendHex(&session->sessionKey, session->pin, kFingerprintSize);
    session->sessionKey += "|port " + std::to_string(options->port) + "|name ";
    if (options->serverName != nullptr) session->sessionKey += options->serverName;
  }
  session->ssl = SSL_new(session->context);
  if (session->ssl == nullptr) return false;
  SSL_set_app_data(session->ssl, session);
  BIO_METHOD* method = socketMethod();
  BIO* bio = method != nullptr ? BIO_new(method) : nullptr;
  if (bio == nullptr) return false;
  BIO_set_data(bio, session);
  SSL_set_bio(session->ssl, bio, bio);
  const bool literal = options->serverName != nullptr && isAddressLiteral(options->serverName);
  if (!indicateName(session->ssl, options->serverName, literal)) return false;
  if (verify && !expectName(session->ssl, options->serverName, literal)) return false;
  if (session->resume) offerKeptSession(session);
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
  forgetErrors();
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
  forgetErrors();
  int r = SSL_do_handshake(session->ssl);
  if (r == 1) {
    const TlsResult result = judgePeer(session);
    if (result == TlsResult::Done && session->verdict == TlsResult::Done) passedChecks(session);
    return result;
  }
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
  forgetErrors();
  size_t placed = 0;
  int r = SSL_read_ex(session->ssl, area, static_cast<size_t>(size), &placed);
  session->starved = r != 1;
  if (r == 1) return static_cast<int>(placed);
  return waitOrFail(session, r);
}

// A send of more than one record makes up to kGatheredRecords of them into
// the session's area and writes them to the socket at once. Records the
// socket does not take yet stay there: the send says 0, as when OpenSSL
// holds part of a record, and the next call (with the same bytes first)
// writes them and reports the bytes they carry.
int tlsSend(TlsSession* session, const void* bytes, int count) {
  if (session->ended) return -1;
  if (count <= 0) return 0;
  forgetErrors();
  if (session->outgoingSent < session->outgoingUsed) {
    const int flushed = flushOutgoing(session);
    if (flushed < 0) session->ended = true;
    if (flushed <= 0) {
      session->waitsFor = Readiness::Write;
      return flushed;
    }
  }
  if (session->committed > 0) {
    const int written = session->committed;
    session->committed = 0;
    return written;
  }
  const char* from = static_cast<const char*>(bytes);
  size_t taken = 0;
  if (count > kRecordPlain && session->outgoing == nullptr) {
    session->outgoing = new (std::nothrow) unsigned char[kOutgoingBytes];
  }
  if (count <= kRecordPlain || session->outgoing == nullptr) {
    const int r = SSL_write_ex(session->ssl, from, static_cast<size_t>(count), &taken);
    return r == 1 ? static_cast<int>(taken) : waitOrFail(session, r);
  }
  int r = 1;
  session->gathering = true;
  while (r == 1 && taken < static_cast<size_t>(count) &&
         kOutgoingBytes - session->outgoingUsed >= kRecordRoom) {
    const size_t part = std::min(static_cast<size_t>(count) - taken, size_t{kRecordPlain});
    size_t written = 0;
    r = SSL_write_ex(session->ssl, from + taken, part, &written);
    if (r == 1) taken += written;
  }
  session->gathering = false;
  // What the area holds goes out also when no record was made (a handshake
  // message of the session's own may be there); a record that did not go
  // into the area is made again by the next call.
  const int flushed = flushOutgoing(session);
  if (flushed < 0) {
    session->ended = true;
    return -1;
  }
  if (flushed == 0) {
    session->committed = static_cast<int>(taken);
    session->waitsFor = Readiness::Write;
    return 0;
  }
  return taken > 0 ? static_cast<int>(taken) : waitOrFail(session, r);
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
      forgetErrors();
      SSL_shutdown(session->ssl);
    } else if ((SSL_get_shutdown(session->ssl) & SSL_RECEIVED_SHUTDOWN) != 0) {
      // The server ended the session with its TLS close: a clean end, which
      // leaves the session good for resumption.
      SSL_set_shutdown(session->ssl, SSL_SENT_SHUTDOWN | SSL_RECEIVED_SHUTDOWN);
    }
    SSL_free(session->ssl);
  }
  SSL_SESSION_free(session->heldSession);
  SSL_CTX_free(session->context);
  forgetErrors();
  delete[] session->outgoing;
  delete session;
}

bool tlsResumed(const TlsSession* session) {
  return session != nullptr && session->ssl != nullptr && SSL_session_reused(session->ssl) == 1;
}

void tlsForgetShared() {
  std::lock_guard<std::mutex> hold(sharedLock);
  for (KeptSession& kept : keptSessions) dropSessions(&kept);
  keptSessions.clear();
  for (SharedContext& shared : sharedContexts) SSL_CTX_free(shared.context);
  sharedContexts.clear();
  listedDirectories.clear();
  digestedFiles.clear();
}

}  // namespace plat
