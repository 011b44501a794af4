// DKIM signatures on the messages a channel sends.
//
// A signed message takes two passes. The first runs the composition, state
// by state as the count for SIZE does, into the signing sink: each byte of
// the message goes to a private spool file, its header block is kept (it is
// small beside the body) and its body is canonicalized into the body hash.
// Then each signature is made from the header fields and the body hash. The
// second pass, once "DATA" is accepted, sends the signature header fields
// and then the spooled bytes through the wire sink (its period doubling and
// the copy for Sent). The attachments are read once, by the first pass.
#include "smtp/dkim.h"

#include <cstring>

#include "codec/base64.h"
#include "codec/decimal.h"
#include "driver/driver.h"
#include "driver/protocols.h"
#include "driver/transport.h"
#include "frame/errors.h"
#include "frame/log.h"
#include "frame/params.h"
#include "frame/platform/crypto.h"
#include "frame/platform/platform.h"
#include "frame/text.h"
#include "pel32.h"
#include "smtp/data_sink.h"
#include "smtp/dkim_canon.h"
#include "smtp/smtp_record.h"
#include "smtp/smtp_states.h"
#include "smtp/style.h"

namespace pel {

namespace {

constexpr int32_t kMaxSignatures = 3;
constexpr int32_t kDomainMax = 253;
constexpr int32_t kSelectorMax = 63;
constexpr int32_t kIdentityMax = 253;
// A key file is a few kilobytes; anything larger is not one.
constexpr int32_t kKeyFileMax = 64 * 1024;
// The header block is kept whole while the message is signed, up to this
// size; a larger one is refused rather than held.
constexpr int32_t kHeaderMax = 4 * 1024 * 1024;
// The signing pass does at most this much of the composition per step.
constexpr int32_t kCallsPerStep = 2048;
constexpr int64_t kBytesPerStep = 256 * 1024;
// The spooled message goes out in pieces of at most this many bytes, each
// ending at a line end, with room for every period of it doubled.
constexpr int32_t kPieceBytes = 16 * 1024;
constexpr int32_t kSpoolBufferBytes = 32 * 1024;
// Signature header lines are folded before this length.
constexpr int32_t kFoldAt = 76;

// The header fields signed, as mail programs sign them; From is listed
// once more than it occurs, so that a From added later breaks the
// signature.
const char* const kSignedNames[] = {"from",        "to",         "cc",           "subject",
                                    "date",        "message-id", "mime-version", "content-type",
                                    "in-reply-to", "references", "reply-to"};

struct Signer {
  char selector[kSelectorMax + 1];
  plat::SigningKey* key;
  plat::KeyType type;
  int32_t bits;
};

// A growing area of bytes, freed with the signing state.
struct Area {
  char* bytes;
  int32_t length;
  int32_t capacity;
};

enum class Phase : char { Off, Pending, Signing, Signed, Sending };

}  // namespace

struct DkimRecord {
  // ---- The parameters.
  char domain[kDomainMax + 1];
  char identity[kIdentityMax + 1];
  char selector[kSelectorMax + 1];
  char simple;
  int32_t expiry;
  Signer signers[kMaxSignatures];
  int32_t signerCount;
  // ---- The message being signed and sent.
  Phase phase;
  char spoolPath[1100];
  int spoolHandle;
  char spoolFailed;
  int32_t spoolBuffered;
  int32_t composeState;
  bool inHeader;
  int32_t headerLineLength;
  Area header;
  BodyCanon body;
  plat::Sha256* bodyHash;
  // The signature header fields of the last message, as sent.
  Area fields;
  int32_t made;
  int32_t piecePending;
  char spoolEnded;
  char spoolBuffer[kSpoolBufferBytes];
  char piece[kPieceBytes];
  char wireArea[2 * kPieceBytes + 8];
};

namespace {

DkimRecord* dkimOf(const ChannelBlock* b) { return smtpKeptOf(b).dkim; }

bool areaAdd(Area* a, const char* bytes, int32_t count) {
  if (count <= 0) return true;
  if (count > kHeaderMax - a->length) return false;
  if (a->length + count > a->capacity) {
    int32_t capacity = a->capacity > 0 ? a->capacity : 4096;
    while (capacity < a->length + count)
      capacity = capacity > kHeaderMax / 2 ? kHeaderMax : capacity * 2;
    char* grown = static_cast<char*>(plat::allocateZeroed(static_cast<size_t>(capacity) + 1));
    if (grown == nullptr) return false;
    if (a->length > 0) std::memcpy(grown, a->bytes, static_cast<size_t>(a->length));
    plat::freeBlock(a->bytes);
    a->bytes = grown;
    a->capacity = capacity;
  }
  std::memcpy(a->bytes + a->length, bytes, static_cast<size_t>(count));
  a->length += count;
  a->bytes[a->length] = 0;
  return true;
}

bool areaText(Area* a, const char* text) { return areaAdd(a, text, textLength(text)); }

void areaFree(Area* a) {
  plat::freeBlock(a->bytes);
  *a = Area{};
}

DkimRecord* makeRecord(ChannelBlock* b) {
  if (smtpKeptOf(b).dkim == nullptr) {
    smtpKeptOf(b).dkim = static_cast<DkimRecord*>(plat::allocateZeroed(sizeof(DkimRecord)));
  }
  return smtpKeptOf(b).dkim;
}

// ---- The parameters -----------------------------------------------------------

// A domain or selector: letters, digits, '-', '.' and '_'.
bool isNameText(const char* text) {
  for (const char* p = text; *p != 0; ++p) {
    const char c = *p;
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                    c == '-' || c == '.' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// An identity: printable ASCII without blanks or ';', holding one '@'.
bool isIdentityText(const char* text) {
  int32_t ats = 0;
  for (const char* p = text; *p != 0; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c <= 32 || c > 126 || c == ';') return false;
    if (c == '@') ++ats;
  }
  return ats == 1;
}

int32_t storeName(char* field, int32_t max, const char* text) {
  const int32_t length = textLength(text);
  if (length > max) return kErrParamTooLong;
  if (!isNameText(text)) return kErrDkimSetting;
  return copyText(field, text, length);
}

void dropSigners(DkimRecord* d) {
  for (int32_t i = 0; i < d->signerCount; ++i) plat::signingKeyFree(d->signers[i].key);
  std::memset(d->signers, 0, sizeof d->signers);
  d->signerCount = 0;
}

// Reads the key file into an area the caller frees (wiped: it is the key).
char* readKeyFile(const char* path, int32_t* length) {
  const int handle = plat::fileOpenRead(path);
  if (handle <= 0) return nullptr;
  char* text = static_cast<char*>(plat::allocateZeroed(kKeyFileMax + 1));
  int32_t got = 0;
  if (text != nullptr) {
    for (;;) {
      const int r = plat::fileRead(handle, text + got, kKeyFileMax - got);
      if (r <= 0) break;
      got += r;
      if (got == kKeyFileMax) break;
    }
  }
  plat::fileClose(handle);
  *length = got;
  return text;
}

// Adds a signature with the selector set last and the key of `text`: its
// PEM text, or the path of its file.
int32_t addSigner(ChannelBlock* b, DkimRecord* d, const char* text) {
  if (d->selector[0] == 0) return kErrDkimSetting;
  if (d->signerCount == kMaxSignatures) return kErrDkimTooMany;
  const bool pem = matchText(text, "-----BEGIN", 10) != 0;
  int32_t length = textLength(text);
  char* read = nullptr;
  if (!pem) {
    read = readKeyFile(text, &length);
    if (read == nullptr) return kErrDkimKeyUnreadable;
  }
  Signer& s = d->signers[d->signerCount];
  const plat::KeyRead result =
      plat::signingKeyRead(pem ? text : read, length, &s.key, &s.type, &s.bits);
  if (read != nullptr) {
    wipeArea(read, kKeyFileMax + 1);
    plat::freeBlock(read);
  }
  if (result == plat::KeyRead::Unavailable) return kErrDkimUnavailable;
  if (result != plat::KeyRead::Done) return kErrDkimKeyUnreadable;
  const bool fits = (s.type == plat::KeyType::Rsa && s.bits >= 1024 && s.bits <= 4096) ||
                    s.type == plat::KeyType::Ed25519;
  if (!fits) {
    plat::signingKeyFree(s.key);
    s = Signer{};
    return kErrDkimKeyType;
  }
  copyText(s.selector, d->selector, kSelectorMax);
  ++d->signerCount;
  if (s.type == plat::KeyType::Rsa) {
    logFormat(b, "DKIM: signature %d: selector %s, rsa-sha256, %d bits\r\n", d->signerCount,
              s.selector, s.bits);
  } else {
    logFormat(b, "DKIM: signature %d: selector %s, ed25519-sha256\r\n", d->signerCount, s.selector);
  }
  return d->signerCount;
}

// ---- The spool ------------------------------------------------------------------

void spoolFlush(DkimRecord* d) {
  if (d->spoolBuffered > 0 && !d->spoolFailed &&
      plat::fileWrite(d->spoolHandle, d->spoolBuffer, d->spoolBuffered) != d->spoolBuffered) {
    d->spoolFailed = 1;
  }
  d->spoolBuffered = 0;
}

void spoolWrite(DkimRecord* d, const char* bytes, int32_t count) {
  while (count > 0) {
    if (d->spoolBuffered == kSpoolBufferBytes) spoolFlush(d);
    int32_t take = kSpoolBufferBytes - d->spoolBuffered;
    if (take > count) take = count;
    std::memcpy(d->spoolBuffer + d->spoolBuffered, bytes, static_cast<size_t>(take));
    d->spoolBuffered += take;
    bytes += take;
    count -= take;
  }
}

void closeSpool(DkimRecord* d) {
  if (d->spoolHandle > 0) plat::fileClose(d->spoolHandle);
  d->spoolHandle = 0;
}

void removeSpool(DkimRecord* d) {
  closeSpool(d);
  if (d->spoolPath[0] != 0) plat::fileRemove(d->spoolPath);
  d->spoolPath[0] = 0;
}

// A file of the owner's alone in the temporary directory, named at random.
int32_t makeSpool(DkimRecord* d) {
  char dir[1024];
  if (plat::tempDirectory(dir, sizeof dir) < 0) return kErrDkimSpool;
  for (int attempt = 0; attempt < 8; ++attempt) {
    uint8_t random[8];
    if (plat::randomBytes(random, sizeof random) != 0) return kErrDkimSpool;
    char name[40];
    plat::formatText(name, sizeof name, "%cpel32-sign-%02x%02x%02x%02x%02x%02x%02x%02x.tmp",
                     plat::pathSeparator(), random[0], random[1], random[2], random[3], random[4],
                     random[5], random[6], random[7]);
    copyText(d->spoolPath, dir, textLength(dir));
    appendText(d->spoolPath, name, textLength(name));
    const int handle = plat::fileCreateOwnNew(d->spoolPath);
    if (handle > 0) {
      d->spoolHandle = handle;
      return 0;
    }
    if (handle != plat::kFileExists) break;
  }
  d->spoolPath[0] = 0;
  return kErrDkimSpool;
}

// ---- The signing sink -------------------------------------------------------------

void hashOutput(void* to, const char* bytes, int32_t count) {
  plat::sha256Add(static_cast<plat::Sha256*>(to), bytes, count);
}

// Every byte of the message: to the spool, the size, and the header block
// or the body hash. The header block ends with its first empty line.
void takeBytes(ChannelBlock* b, const char* bytes, int32_t count) {
  DkimRecord* d = dkimOf(b);
  spoolWrite(d, bytes, count);
  smtpOf(b).messageSize += count;
  int32_t at = 0;
  if (d->inHeader) {
    for (; at < count && d->inHeader; ++at) {
      if (bytes[at] == '\n') {
        if (d->headerLineLength == 0) d->inHeader = false;
        d->headerLineLength = 0;
      } else if (bytes[at] != '\r') {
        ++d->headerLineLength;
      }
    }
    if (!areaAdd(&d->header, bytes, at)) d->spoolFailed = 1;
  }
  if (at < count) bodyCanonAdd(&d->body, bytes + at, count - at);
}

int32_t signData(ChannelBlock* b, char* bytes, int32_t length, int32_t, Sending) {
  takeBytes(b, bytes, length);
  return 0;
}

int32_t signLine(ChannelBlock* b, char* line, int32_t* length, Sending) {
  takeBytes(b, line, *length);
  takeBytes(b, "\r\n", 2);
  return 0;
}

// The end of the data: what comes before the end-of-data line is the
// message's; the line itself goes out after the spooled bytes.
int32_t signEnd(ChannelBlock* b, const char* bytes, int32_t length) {
  takeBytes(b, bytes, length - 3);
  return 0;
}

bool signWholeFile(ChannelBlock*, int) { return false; }

const DataSink kSignSink = {signData, signLine, signEnd, signWholeFile, nullptr, sendLineArea};

// ---- The signatures ------------------------------------------------------------------

bool isFoldBlank(char c) { return c == ' ' || c == '\t'; }

// Calls `take` with each header field of the block (from its name through
// its last line's line end), in order.
template <typename Take>
void forEachField(const Area& header, Take take) {
  const char* p = header.bytes;
  const char* end = header.bytes + header.length;
  while (p < end && *p != '\r' && *p != '\n') {
    const char* start = p;
    do {
      const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
      p = lf != nullptr ? static_cast<const char*>(lf) + 1 : end;
    } while (p < end && isFoldBlank(*p));
    take(start, static_cast<int32_t>(p - start));
  }
}

bool fieldNamed(const char* field, int32_t length, const char* name) {
  const int32_t n = textLength(name);
  int32_t at = n;
  if (length <= n || matchText(field, name, n) == 0) return false;
  while (at < length && isFoldBlank(field[at])) ++at;
  return at < length && field[at] == ':';
}

int32_t fieldCount(const Area& header, const char* name) {
  int32_t count = 0;
  forEachField(header, [&](const char* field, int32_t length) {
    if (fieldNamed(field, length, name)) ++count;
  });
  return count;
}

// Adds a field's canonical form to the hash: the `index`th field of that
// name from the top. `scratch` holds the longest field and two bytes.
void hashField(plat::Sha256* hash, const Area& header, const char* name, int32_t index, bool simple,
               char* scratch) {
  int32_t seen = 0;
  forEachField(header, [&](const char* field, int32_t length) {
    if (!fieldNamed(field, length, name) || seen++ != index) return;
    if (simple) {
      plat::sha256Add(hash, field, length);
    } else {
      plat::sha256Add(hash, scratch, relaxedHeader(field, length, scratch));
    }
  });
}

int32_t longestField(const Area& header) {
  int32_t longest = 0;
  forEachField(header, [&](const char*, int32_t length) {
    if (length > longest) longest = length;
  });
  return longest;
}

// Appends `text` to the field, folding first when the line would pass
// kFoldAt; `line` is the length of the field's current line.
bool addFolded(Area* field, int32_t* line, const char* text) {
  const int32_t length = textLength(text);
  if (*line + length > kFoldAt && *line > 1) {
    if (!areaText(field, "\r\n\t")) return false;
    *line = 1;
  }
  *line += length;
  return areaText(field, text);
}

// The signature field without its signature, "b=" last: what is hashed
// with the header fields.
bool unsignedField(const DkimRecord* d, const Signer& s, const Area& header,
                   const uint8_t* bodyHash, int64_t now, Area* field, int32_t* line) {
  char text[400];
  plat::formatText(text, sizeof text, "DKIM-Signature: v=1; a=%s; c=%s; d=%s;",
                   s.type == plat::KeyType::Rsa ? "rsa-sha256" : "ed25519-sha256",
                   d->simple ? "simple/simple" : "relaxed/relaxed", d->domain);
  *line = textLength(text);
  if (!areaText(field, text)) return false;
  plat::formatText(text, sizeof text, " s=%s;", s.selector);
  if (!addFolded(field, line, text)) return false;
  char number[24];
  decimalText(now, number);
  plat::formatText(text, sizeof text, " t=%s;", number);
  if (!addFolded(field, line, text)) return false;
  if (d->expiry > 0) {
    decimalText(now + d->expiry, number);
    plat::formatText(text, sizeof text, " x=%s;", number);
    if (!addFolded(field, line, text)) return false;
  }
  if (d->identity[0] != 0) {
    plat::formatText(text, sizeof text, " i=%s;", d->identity);
    if (!addFolded(field, line, text)) return false;
  }
  const char* prefix = " h=";
  for (const char* name : kSignedNames) {
    int32_t times = fieldCount(header, name);
    if (name == kSignedNames[0]) ++times;
    for (int32_t i = 0; i < times; ++i) {
      plat::formatText(text, sizeof text, "%s%s", prefix, name);
      if (!addFolded(field, line, text)) return false;
      prefix = ":";
    }
  }
  if (!addFolded(field, line, ";")) return false;
  char encoded[64];
  encoded[encodeBase64(bodyHash, plat::kSha256Bytes, encoded)] = 0;
  plat::formatText(text, sizeof text, " bh=%s;", encoded);
  if (!addFolded(field, line, text)) return false;
  return addFolded(field, line, " b=");
}

// One signature field, whole, appended to `d->fields`. 0 or an error code.
int32_t makeSignature(DkimRecord* d, const Signer& s, const uint8_t* bodyHash, int64_t now) {
  Area field = {};
  int32_t line = 0;
  int32_t r = kErrDkimSign;
  plat::Sha256* hash = plat::sha256Start();
  char* scratch = nullptr;
  if (hash != nullptr && unsignedField(d, s, d->header, bodyHash, now, &field, &line)) {
    // The scratch area takes the relaxed form of the longest header field
    // and of the signature field.
    const int32_t longest = longestField(d->header);
    const int32_t size = (longest > field.length ? longest : field.length) + 2;
    scratch = static_cast<char*>(plat::allocateZeroed(static_cast<size_t>(size)));
  }
  if (scratch != nullptr) {
    // The fields of the h= list, each name's instances from the bottom up.
    for (const char* name : kSignedNames) {
      const int32_t count = fieldCount(d->header, name);
      for (int32_t used = 0; used < count; ++used) {
        hashField(hash, d->header, name, count - 1 - used, d->simple, scratch);
      }
    }
    if (d->simple) {
      plat::sha256Add(hash, field.bytes, field.length);
    } else {
      plat::sha256Add(hash, scratch, relaxedHeader(field.bytes, field.length, scratch) - 2);
    }
    uint8_t digest[plat::kSha256Bytes];
    plat::sha256Finish(hash, digest);
    hash = nullptr;
    uint8_t signature[plat::kSignatureMax];
    const int32_t length = plat::signDigest(s.key, digest, signature, sizeof signature);
    char encoded[plat::kSignatureMax / 3 * 4 + 8];
    if (length > 0) {
      encoded[encodeBase64(signature, length, encoded)] = 0;
      bool ok = true;
      char part[kFoldAt + 1];
      for (int32_t at = 0; ok && encoded[at] != 0;) {
        int32_t room = kFoldAt - line;
        if (room < 8) {
          ok = areaText(&field, "\r\n\t");
          line = 1;
          room = kFoldAt - 1;
        }
        const int32_t take = copyText(part, encoded + at, room);
        ok = ok && areaText(&field, part);
        line += take;
        at += take;
      }
      if (ok && areaText(&field, "\r\n") && areaAdd(&d->fields, field.bytes, field.length)) r = 0;
    }
  }
  plat::sha256Drop(hash);
  plat::freeBlock(scratch);
  areaFree(&field);
  return r;
}

// The body hash is done; each signature is made, the last one added on top
// (RFC 6376 section 5.6 prepends each).
int32_t finishSigning(ChannelBlock* b) {
  DkimRecord* d = dkimOf(b);
  spoolFlush(d);
  if (d->spoolHandle > 0 && plat::fileCloseChecked(d->spoolHandle) != 0) d->spoolFailed = 1;
  d->spoolHandle = 0;
  bodyCanonEnd(&d->body);
  uint8_t bodyHash[plat::kSha256Bytes];
  plat::sha256Finish(d->bodyHash, bodyHash);
  d->bodyHash = nullptr;
  if (d->spoolFailed) return kErrDkimSpool;
  // Keys removed while the message was composed leave it unsigned: it is
  // not sent as if it were signed.
  if (d->signerCount == 0) return kErrDkimSetting;
  areaFree(&d->fields);
  const int64_t now = plat::unixTime();
  int32_t r = 0;
  for (int32_t i = d->signerCount - 1; i >= 0 && r == 0; --i) {
    r = makeSignature(d, d->signers[i], bodyHash, now);
  }
  if (r != 0) return r;
  d->made = d->signerCount;
  smtpOf(b).messageSize += d->fields.length;
  return 0;
}

// Takes the composition back to the wire; the spool stays for the send.
void endPass(ChannelBlock* b) {
  DkimRecord* d = dkimOf(b);
  smtpOf(b).sink = &kWireSink;
  smtpOf(b).foldCursor = nullptr;
  areaFree(&d->header);
  plat::sha256Drop(d->bodyHash);
  d->bodyHash = nullptr;
}

// The next piece of the spooled message into `piece`: bytes up to and
// with the last line end that fits, or the rest at its end. Its length, 0
// at the end, -1 when the spool cannot be read.
int32_t nextPiece(DkimRecord* d, int32_t* length) {
  while (!d->spoolEnded && d->piecePending < kPieceBytes) {
    const int r =
        plat::fileRead(d->spoolHandle, d->piece + d->piecePending, kPieceBytes - d->piecePending);
    if (r < 0) return -1;
    if (r == 0) d->spoolEnded = 1;
    d->piecePending += r;
  }
  int32_t take = d->piecePending;
  if (!d->spoolEnded || take == kPieceBytes) {
    int32_t lastLineEnd = take;
    while (lastLineEnd > 0 && d->piece[lastLineEnd - 1] != '\n') --lastLineEnd;
    if (lastLineEnd > 0) {
      take = lastLineEnd;
    } else {
      // A line longer than a piece is cut where the next piece does not
      // start with a period, which the filter would take for a line's.
      take = d->piecePending - 1;
      while (take > 1 && d->piece[take] == '.') --take;
    }
  }
  *length = take;
  return 0;
}

}  // namespace

// ---- The parameters ---------------------------------------------------------------

bool storeDkimText(ChannelBlock* b, int32_t code, const char* text, int32_t* result) {
  if (code < STRPARAM_DKIM_DOMAIN || code > STRPARAM_DKIM_IDENTITY) return false;
  DkimRecord* d = makeRecord(b);
  if (d == nullptr) {
    *result = kErrNoMemory;
    return true;
  }
  switch (code) {
    case STRPARAM_DKIM_DOMAIN:
      *result = storeName(d->domain, kDomainMax, text);
      break;
    case STRPARAM_DKIM_SELECTOR:
      *result = storeName(d->selector, kSelectorMax, text);
      break;
    case STRPARAM_DKIM_KEY:
      if (text[0] == 0) {
        dropSigners(d);
        *result = 0;
      } else {
        *result = addSigner(b, d, text);
      }
      break;
    default:
      if (textLength(text) > kIdentityMax) {
        *result = kErrParamTooLong;
      } else if (text[0] != 0 && !isIdentityText(text)) {
        *result = kErrDkimSetting;
      } else {
        *result = copyText(d->identity, text, kIdentityMax);
      }
      break;
  }
  return true;
}

bool storeDkimInteger(ChannelBlock* b, int32_t code, int32_t value) {
  if (code != PARAM_DKIM_CANON && code != PARAM_DKIM_EXPIRY) return false;
  DkimRecord* d = makeRecord(b);
  if (d == nullptr) return true;
  if (code == PARAM_DKIM_CANON) {
    d->simple = value != 0 ? 1 : 0;
  } else {
    d->expiry = value > 0 ? value : 0;
  }
  return true;
}

void releaseDkim(ChannelBlock* b) {
  DkimRecord* d = dkimOf(b);
  if (d == nullptr) return;
  abandonSigning(b);
  dropSigners(d);
  areaFree(&d->fields);
  plat::freeBlock(d);
  smtpKeptOf(b).dkim = nullptr;
}

// ---- The message ---------------------------------------------------------------------

int32_t prepareSigning(ChannelBlock* b) {
  DkimRecord* d = dkimOf(b);
  if (d == nullptr) return 0;
  abandonSigning(b);
  d->made = 0;
  areaFree(&d->fields);
  if (d->signerCount == 0) return 0;
  if (d->domain[0] == 0) return kErrDkimSetting;
  // The identity's domain is the signing domain or one below it.
  if (d->identity[0] != 0) {
    const char* at = findChar(d->identity, '@') + 1;
    const int32_t length = textLength(at);
    const int32_t domain = textLength(d->domain);
    const bool same = length == domain && matchText(at, d->domain, domain);
    const bool below = length > domain && at[length - domain - 1] == '.' &&
                       matchText(at + length - domain, d->domain, domain);
    if (!same && !below) return kErrDkimSetting;
  }
  const int32_t r = makeSpool(d);
  if (r != 0) return r;
  d->phase = Phase::Pending;
  return 0;
}

bool signingPending(const ChannelBlock* b) {
  const DkimRecord* d = dkimOf(b);
  return d != nullptr && d->phase == Phase::Pending;
}

int32_t startSigning(ChannelBlock* b) {
  DkimRecord* d = dkimOf(b);
  SmtpRecord& s = smtpOf(b);
  d->bodyHash = plat::sha256Start();
  if (d->bodyHash == nullptr) {
    abandonSigning(b);
    return failStep(b, 0, kErrDkimUnavailable);
  }
  d->body = BodyCanon{};
  d->body.relaxed = d->simple == 0;
  d->body.output = hashOutput;
  d->body.to = d->bodyHash;
  d->inHeader = true;
  d->headerLineLength = 0;
  d->spoolBuffered = 0;
  d->spoolFailed = 0;
  d->composeState = stateNumber(styleOf(b).firstState);
  d->phase = Phase::Signing;
  s.sink = &kSignSink;
  s.messageSize = 0;
  s.dateLineKept = 0;
  s.foldCursor = nullptr;
  logText(b, "DKIM: signing the message\r\n");
  goTo(b, State::SignMessage);
  return 0;
}

bool sendsSignedData(const ChannelBlock* b) {
  const DkimRecord* d = dkimOf(b);
  return d != nullptr && d->phase == Phase::Signed;
}

void abandonSigning(ChannelBlock* b) {
  DkimRecord* d = dkimOf(b);
  if (d == nullptr || d->phase == Phase::Off) return;
  if (d->phase == Phase::Signing) endPass(b);
  removeSpool(d);
  d->phase = Phase::Off;
}

int32_t signaturesMade(const ChannelBlock* b) {
  const DkimRecord* d = dkimOf(b);
  return d != nullptr ? d->made : 0;
}

int32_t signatureFieldsQuery(const ChannelBlock* b, char* buffer, int32_t size) {
  const DkimRecord* d = dkimOf(b);
  if (d == nullptr || d->fields.length == 0) return 0;
  const int32_t length = d->fields.length < size ? d->fields.length : size - 1;
  return copyText(buffer, d->fields.bytes, length);
}

// ---- States -----------------------------------------------------------------------------

// The composition from the first header line to the end of the data, its
// bytes taken by the signing sink, a part per step; then the signatures,
// and the envelope starts with the size known.
int32_t signMessage(ChannelBlock* b, uint32_t now) {
  DkimRecord* d = dkimOf(b);
  SmtpRecord& s = smtpOf(b);
  const int64_t before = s.messageSize;
  for (int32_t i = 0; i < kCallsPerStep && s.messageSize - before < kBytesPerStep; ++i) {
    if (d->composeState == stateNumber(State::FinalReply)) break;
    const StateRow* row = findState(d->composeState);
    if (row == nullptr) break;
    b->nextState = d->composeState;
    const int32_t r = row->run(b, now);
    if (r < 0) {
      abandonSigning(b);
      return r;
    }
    d->composeState = b->nextState;
  }
  // What the composition set for sending has no meaning while it signs.
  b->wakeTime = 0;
  b->deadline = 0;
  b->waitSocket = 0;
  b->sendLine[0] = 0;
  if (d->composeState != stateNumber(State::FinalReply)) {
    goTo(b, State::SignMessage);
    return 0;
  }
  const int32_t r = finishSigning(b);
  endPass(b);
  if (r != 0) {
    abandonSigning(b);
    return failStep(b, 0, r);
  }
  d->phase = Phase::Signed;
  s.measured = 1;
  char size[24];
  logFormat(b, "DKIM: %d signature(s) made, %s bytes\r\n", d->made,
            decimalText(s.messageSize, size));
  goTo(b, State::MailFrom);
  return 0;
}

// The signature fields, then the spooled message a piece per step, then
// the end-of-data line.
int32_t sendSignedMessage(ChannelBlock* b, uint32_t now) {
  DkimRecord* d = dkimOf(b);
  if (d->phase == Phase::Signed) {
    d->phase = Phase::Sending;
    d->spoolHandle = plat::fileOpenRead(d->spoolPath);
    if (d->spoolHandle <= 0) {
      d->spoolHandle = 0;
      abandonSigning(b);
      return failStep(b, 0, kErrDkimSpool);
    }
    d->piecePending = 0;
    d->spoolEnded = 0;
    // The fields are a few lines of at most three signatures.
    if (d->fields.length > kPieceBytes) {
      abandonSigning(b);
      return failStep(b, 0, kErrDkimSign);
    }
    std::memcpy(d->wireArea, d->fields.bytes, static_cast<size_t>(d->fields.length));
    d->wireArea[d->fields.length] = 0;
    const int32_t r = putData(b, d->wireArea, d->fields.length, sizeof d->wireArea);
    if (r != 0) {
      abandonSigning(b);
      return r;
    }
  }
  StepLines taken = {};
  for (;;) {
    int32_t length = 0;
    if (nextPiece(d, &length) != 0) {
      abandonSigning(b);
      return failStep(b, 0, kErrDkimSpool);
    }
    if (length == 0) break;
    std::memcpy(d->wireArea, d->piece, static_cast<size_t>(length));
    d->wireArea[length] = 0;
    d->piecePending -= length;
    std::memmove(d->piece, d->piece + length, static_cast<size_t>(d->piecePending));
    const int32_t r = putData(b, d->wireArea, length, sizeof d->wireArea, Sending::Gathered);
    if (r != 0) {
      abandonSigning(b);
      return r;
    }
    waitSocketAfterLine(b);
    goTo(b, State::SignedData);
    if (!anotherLineThisStep(b, &taken, length, nextLineReady(b))) return 0;
  }
  removeSpool(d);
  d->phase = Phase::Off;
  copyText(b->sendLine, ".", 1);
  static constexpr char kEndOfData[] = ".\r\n";
  const int32_t r = putEndOfData(b, kEndOfData, sizeof kEndOfData - 1);
  if (r != 0) return r;
  paceReply(b, now);
  goTo(b, State::FinalReply);
  return 0;
}

}  // namespace pel
