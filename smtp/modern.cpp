// Modern mail mode when sending: header folding, encoded words, attachment
// name parameters, the Message-ID and the quoted-printable text.
#include "smtp/modern.h"

#include <atomic>
#include <cstring>

#include "codec/base64.h"
#include "codec/hex.h"
#include "codec/idna.h"
#include "frame/params.h"
#include "frame/platform/platform.h"
#include "frame/text.h"
#include "smtp/smtp.h"
#include "smtp/smtp_record.h"
#include "smtp/text_reader.h"

namespace pel {
namespace {

constexpr char kWordStartQ[] = "=?utf-8?Q?";
constexpr char kWordStartB[] = "=?utf-8?B?";
constexpr int32_t kWordStartLength = 10;
// "=?utf-8?Q?" and "?=" around the encoded text.
constexpr int32_t kWordMarkers = kWordStartLength + 2;
// Room for at least one character of four bytes in either encoding.
constexpr int32_t kWordTextMin = 12;
constexpr char kNameCharset[] = "utf-8''";
// A name short enough for `filename="..."` to fit a folded line.
constexpr int32_t kPlainNameMax = 66;
// The right side of a Message-ID: with the other parts (at most 45
// characters) the whole stays within a text field. A sender's domain may
// take more than the host name, which is cut.
constexpr int32_t kMessageIdHostMax = 64;
constexpr int32_t kMessageIdDomainMax = 80;

bool isPrintableAscii(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

// The bytes of the character at text[i]: a UTF-8 lead byte and the
// continuation bytes that follow it, or a single byte.
int32_t characterLength(const char* text, int32_t i, int32_t length) {
  const unsigned char lead = static_cast<unsigned char>(text[i]);
  int32_t expected = 1;
  if (lead >= 0xF0 && lead <= 0xF7) {
    expected = 4;
  } else if (lead >= 0xE0) {
    expected = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC0) {
    expected = 2;
  }
  int32_t n = 1;
  while (n < expected && i + n < length && (static_cast<unsigned char>(text[i + n]) & 0xC0) == 0x80)
    ++n;
  return n;
}

// ---- Encoded words ----------------------------------------------------------

// The characters a byte takes in the Q encoding: the set that RFC 2047 lets
// stand in a phrase, so one rule serves the Subject and display names.
bool isQSafe(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '!' ||
         c == '*' || c == '+' || c == '-' || c == '/';
}
int32_t qWidth(unsigned char c) { return isQSafe(c) || c == ' ' ? 1 : 3; }
int32_t bWidth(int32_t bytes) { return (bytes + 2) / 3 * 4; }

int32_t qText(const char* text, int32_t length, char* out) {
  int32_t n = 0;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (isQSafe(c)) {
      out[n++] = static_cast<char>(c);
    } else if (c == ' ') {
      out[n++] = '_';
    } else {
      n += writeHexEscape('=', c, out + n);
    }
  }
  return n;
}

// Q for the whole text when it comes out no longer than B.
bool prefersQ(const char* text, int32_t length) {
  int32_t q = 0;
  for (int32_t i = 0; i < length; ++i) q += qWidth(static_cast<unsigned char>(text[i]));
  return q <= bWidth(length);
}

// The bytes of the text from `from` on that fit an encoded word whose
// encoded text has room for `room` characters; whole characters only.
int32_t wordBytes(const char* text, int32_t length, int32_t from, int32_t room, bool q) {
  int32_t bytes = 0;
  int32_t width = 0;
  while (from + bytes < length) {
    const int32_t n = characterLength(text, from + bytes, length);
    int32_t w = 0;
    if (q) {
      for (int32_t k = 0; k < n; ++k)
        w += qWidth(static_cast<unsigned char>(text[from + bytes + k]));
      if (width + w > room) break;
      width += w;
    } else if (bWidth(bytes + n) > room) {
      break;
    }
    bytes += n;
  }
  return bytes;
}

// ---- Plain header texts ----------------------------------------------------------

// The end of the token at `p`: its leading blanks and the word after them.
const char* plainTokenEnd(const char* p, const char* end) {
  while (p < end && isBlank(*p)) ++p;
  while (p < end && !isBlank(*p)) ++p;
  return p;
}

// ---- Attachment names ----------------------------------------------------------

// RFC 2231 attribute characters stand for themselves; all others are
// written as '%' and two hexadecimal digits.
bool isAttributeChar(unsigned char c) {
  if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
  return c != 0 && std::strchr("!#$&+-.^_`|~", c) != nullptr;
}

int32_t percentWidth(const char* name, int32_t from, int32_t n) {
  int32_t w = 0;
  for (int32_t k = 0; k < n; ++k)
    w += isAttributeChar(static_cast<unsigned char>(name[from + k])) ? 1 : 3;
  return w;
}

int32_t percentText(const char* name, int32_t from, int32_t n, char* out) {
  int32_t w = 0;
  for (int32_t k = 0; k < n; ++k) {
    const unsigned char c = static_cast<unsigned char>(name[from + k]);
    if (isAttributeChar(c)) {
      out[w++] = static_cast<char>(c);
    } else {
      w += writeHexEscape('%', c, out + w);
    }
  }
  return w;
}

// The bytes of the name's first whole characters that fit `limit`.
int32_t wholeCharacters(const char* name, int32_t length, int32_t limit) {
  int32_t kept = 0;
  while (kept < length) {
    const int32_t n = characterLength(name, kept, length);
    if (kept + n > limit) break;
    kept += n;
  }
  return kept;
}

// A name fits `filename="..."` as it stands when it is printable ASCII
// without quote marks and short enough for a line. (A backslash never
// reaches here: the announced name is what follows the path's last one.)
bool isPlainName(const char* name, int32_t length) {
  if (length > kPlainNameMax) return false;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!isPrintableAscii(c) || c == '"') return false;
  }
  return true;
}

// `filename="name"` (or `name="name"`) as one token.
void putQuotedParameter(HeaderFolder& folder, const char* attribute, const char* value) {
  char token[kPlainNameMax + 16];
  plat::formatText(token, sizeof token, "%s=\"%s\"", attribute, value);
  folder.put(token, textLength(token), HeaderFolder::Join::Blank);
}

// `filename*=utf-8''...`, or in sections `filename*0*=utf-8''...;`
// `filename*1*=...;` when it does not fit a line; each section holds whole
// characters.
void putCharsetParameter(HeaderFolder& folder, const char* name, int32_t length) {
  char token[kFoldWidth + 8];
  int32_t total = 0;
  for (int32_t i = 0; i < length; ++i) total += percentWidth(name, i, 1);
  // "filename*=" and the charset before the encoded name.
  const int32_t single = 10 + 7 + total;
  if (single <= kFoldWidth - 1) {
    int32_t n = plat::formatText(token, sizeof token, "filename*=%s", kNameCharset);
    n += percentText(name, 0, length, token + n);
    folder.put(token, n, HeaderFolder::Join::Blank);
    return;
  }
  for (int32_t section = 0, i = 0; i < length; ++section) {
    int32_t n = plat::formatText(token, sizeof token, "filename*%d*=%s", section,
                                 section == 0 ? kNameCharset : "");
    // Room on a continuation line after its blank, with the ';' that
    // separates the sections.
    const int32_t room = kFoldWidth - 1 - n - 1;
    int32_t take = 0;
    int32_t width = 0;
    while (i + take < length) {
      const int32_t k = characterLength(name, i + take, length);
      const int32_t w = percentWidth(name, i + take, k);
      if (width + w > room && take > 0) break;
      width += w;
      take += k;
    }
    n += percentText(name, i, take, token + n);
    i += take;
    if (i < length) token[n++] = ';';
    folder.put(token, n, HeaderFolder::Join::Blank);
  }
}

// The display text of an address item: trimmed, and without the quote marks
// around it (an encoded word may not stand inside them).
void displayText(const char* item, const char* less, const char** begin, const char** end) {
  const char* b = item;
  const char* e = less;
  while (b < e && isBlank(*b)) ++b;
  while (e > b && isBlank(e[-1])) --e;
  if (e - b >= 2 && *b == '"' && e[-1] == '"') {
    ++b;
    --e;
  }
  *begin = b;
  *end = e;
}

// The host name as the right side of a Message-ID: letters, digits, '-' and
// single dots between them; the default HELO domain when nothing is left.
void messageIdHost(char* out, int32_t size) {
  char host[256];
  if (plat::localHostName(host, sizeof host) != 0) host[0] = 0;
  int32_t n = 0;
  for (const char* p = host; *p != 0 && n < size - 1; ++p) {
    const char c = *p;
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '-') {
      out[n++] = c;
    } else if (c == '.' && n > 0 && out[n - 1] != '.') {
      out[n++] = '.';
    }
  }
  while (n > 0 && out[n - 1] == '.') --n;
  out[n] = 0;
  if (n == 0) copyText(out, kDefaultHeloDomain, size - 1);
}

// The domain of the sender's address ("Name <local@domain>") as the right
// side of a Message-ID, so that the identifier names the sender's domain
// rather than the machine: in ASCII (an A-label for a label outside it),
// made only of labels of letters, digits and '-' between single dots. False
// when the address has no such domain (none, a domain literal, one that is
// too long), and `out` is then not to be used.
bool messageIdDomain(const char* fromAddress, char* out, int32_t size) {
  const char* less = findChar(fromAddress, '<');
  if (less == nullptr) return false;
  const char* greater = findChar(less, '>');
  const char* end = greater != nullptr ? greater : less + textLength(less);
  const char* at = nullptr;
  for (const char* p = less + 1; p < end; ++p) {
    if (*p == '@') at = p;
  }
  if (at == nullptr) return false;
  const char* domain = at + 1;
  const int32_t length = static_cast<int32_t>(end - domain);
  char ascii[256];
  int32_t n = 0;
  if (hasNonAscii(domain, length)) {
    n = domainToAscii(domain, length, ascii, sizeof ascii);
    if (n <= 0) return false;
  } else {
    if (length >= static_cast<int32_t>(sizeof ascii)) return false;
    n = copyText(ascii, domain, length);
  }
  if (n == 0 || n > size - 1 || ascii[0] == '.' || ascii[n - 1] == '.') return false;
  for (int32_t i = 0; i < n; ++i) {
    const char c = ascii[i];
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (!alnum && c != '-' && !(c == '.' && ascii[i + 1] != '.')) return false;
  }
  copyText(out, ascii, n);
  return true;
}

}  // namespace

// ---- HeaderFolder --------------------------------------------------------------

HeaderFolder::HeaderFolder(char* area, int32_t size) : area_(area), size_(size) { area_[0] = 0; }

void HeaderFolder::startHeader(const char* name) {
  used_ = column_ = 0;
  area_[0] = 0;
  write(name, textLength(name));
  write(": ", 2);
  lineUsed_ = false;
  lineStart_ = false;
}

void HeaderFolder::startContinuation() {
  used_ = column_ = 0;
  area_[0] = 0;
  lineUsed_ = false;
  lineStart_ = true;
}

void HeaderFolder::restore(const Mark& m) {
  used_ = m.used;
  column_ = m.column;
  lineUsed_ = m.lineUsed;
  lineStart_ = m.lineStart;
  area_[used_] = 0;
}

void HeaderFolder::write(const char* text, int32_t length) {
  std::memcpy(area_ + used_, text, static_cast<size_t>(length));
  used_ += length;
  column_ += length;
  area_[used_] = 0;
}

bool HeaderFolder::put(const char* token, int32_t length, Join join) {
  const bool ownBlank = length > 0 && isBlank(token[0]);
  const int32_t sameLineWidth = (join == Join::Blank ? 1 : 0) + length;
  const bool fold = join != Join::Attached && lineUsed_ && column_ + sameLineWidth > kFoldWidth;
  const bool newLine = fold || lineStart_;
  // A fold's line end, a blank, the token and the terminator.
  if (used_ + 2 + 1 + length + 1 > size_) return false;
  if (fold) {
    write("\r\n", 2);
    column_ = 0;
  }
  if (newLine) {
    if (join == Join::Attached || !ownBlank) write(" ", 1);
  } else if (join == Join::Blank) {
    write(" ", 1);
  }
  write(token, length);
  lineUsed_ = true;
  lineStart_ = false;
  return true;
}

bool HeaderFolder::append(const char* text) {
  const int32_t length = textLength(text);
  if (used_ + length + 1 > size_) return false;
  write(text, length);
  return true;
}

// ---- Header texts ------------------------------------------------------------------

bool headerTextNeedsEncoding(const char* text, int32_t length, int32_t firstColumn) {
  if (length == 0) return false;
  if (isBlank(text[0]) || isBlank(text[length - 1])) return true;
  for (int32_t i = 0; i < length; ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (!isPrintableAscii(c) && c != '\t') return true;
    if (c == '=' && i + 1 < length && text[i + 1] == '?') return true;
  }
  const char* end = text + length;
  int32_t column = firstColumn;
  for (const char* p = text; p < end; column = 0) {
    const char* next = plainTokenEnd(p, end);
    if (column + (next - p) > kFoldWidth) return true;
    p = next;
  }
  return false;
}

int32_t putEncodedWords(HeaderFolder& folder, const char* text, int32_t length, int32_t from,
                        HeaderFolder::Join first, int32_t keptFree) {
  const bool q = prefersQ(text, length);
  char word[kEncodedWordMax + 1];
  HeaderFolder::Join join = first;
  int32_t at = from;
  while (at < length) {
    // The word fills what is left of the line, or a line of its own when
    // too little is left.
    const int32_t separator = join == HeaderFolder::Join::Blank ? 1 : 0;
    int32_t room = kFoldWidth - folder.column() - separator - keptFree;
    if (join != HeaderFolder::Join::Attached && room < kWordMarkers + kWordTextMin) {
      room = kFoldWidth - 1 - keptFree;
    }
    if (room > kEncodedWordMax) room = kEncodedWordMax;
    int32_t bytes = wordBytes(text, length, at, room - kWordMarkers, q);
    if (bytes == 0) bytes = characterLength(text, at, length);
    std::memcpy(word, q ? kWordStartQ : kWordStartB, kWordStartLength);
    int32_t n = kWordStartLength;
    n += q ? qText(text + at, bytes, word + n) : encodeBase64(text + at, bytes, word + n);
    word[n++] = '?';
    word[n++] = '=';
    if (!folder.put(word, n, join)) break;
    at += bytes;
    join = HeaderFolder::Join::Blank;
  }
  return at - from;
}

const char* putSubject(HeaderFolder& folder, const char* subject, const char* cursor) {
  const int32_t length = textLength(subject);
  const int32_t from = static_cast<int32_t>(cursor - subject);
  const bool first = cursor == subject;
  // "Subject: " stands before the first word.
  constexpr int32_t kNameWidth = 9;
  if (headerTextNeedsEncoding(subject, length, kNameWidth)) {
    const HeaderFolder::Join join =
        first ? HeaderFolder::Join::Attached : HeaderFolder::Join::Blank;
    return cursor + putEncodedWords(folder, subject, length, from, join);
  }
  const char* end = subject + length;
  const char* p = cursor;
  while (p < end) {
    const char* next = plainTokenEnd(p, end);
    const HeaderFolder::Join join =
        p == subject ? HeaderFolder::Join::Attached : HeaderFolder::Join::Tight;
    if (!folder.put(p, static_cast<int32_t>(next - p), join)) break;
    p = next;
  }
  return p;
}

bool putAddressItem(HeaderFolder& folder, const char* item, const char* end, bool first) {
  const HeaderFolder::Mark before = folder.mark();
  const int32_t length = static_cast<int32_t>(end - item);
  const char* less = nullptr;
  for (const char* p = item; p < end && less == nullptr; ++p) {
    if (*p == '<') less = p;
  }
  const char* display = nullptr;
  const char* displayEnd = nullptr;
  if (less != nullptr) displayText(item, less, &display, &displayEnd);
  const int32_t displayLength = static_cast<int32_t>(displayEnd - display);
  if (less == nullptr || !headerTextNeedsEncoding(display, displayLength, 0)) {
    const HeaderFolder::Join join =
        first ? HeaderFolder::Join::Attached : HeaderFolder::Join::Tight;
    return folder.put(item, length, join);
  }
  const HeaderFolder::Join join = first ? HeaderFolder::Join::Attached : HeaderFolder::Join::Blank;
  const bool placed = putEncodedWords(folder, display, displayLength, 0, join) == displayLength &&
                      folder.put(less, static_cast<int32_t>(end - less), HeaderFolder::Join::Blank);
  if (!placed) folder.restore(before);
  return placed;
}

const char* putAddressItems(HeaderFolder& folder, const char* list, const char* cursor) {
  const char* item = cursor;
  while (item[0] != 0) {
    const char* end = itemEnd(item, globalParams.recipientSeparator);
    if (!putAddressItem(folder, item, end, item == list)) break;
    item = end;
  }
  return item;
}

bool listFitsModernSteps(const char* list) {
  char area[kLineArea];
  for (const char* item = list; item[0] != 0;) {
    HeaderFolder folder(area, kLineArea - 4);
    if (item == list) {
      folder.startHeader("CC");
    } else {
      folder.startContinuation();
    }
    const char* end = itemEnd(item, globalParams.recipientSeparator);
    if (!putAddressItem(folder, item, end, item == list)) return false;
    item = end;
  }
  return true;
}

// ---- Message identity ------------------------------------------------------------

void makeMessageId(char* id, const char* fromAddress) {
  static std::atomic<uint32_t> counter{0};
  const uint32_t number = ++counter;
  unsigned char random[8];
  if (plat::randomBytes(random, sizeof random) != 0) {
    // Without the system's random source the tick count stands in: with the
    // time and the counter it still tells this process's messages apart.
    const uint32_t ticks = plat::tickCount();
    for (size_t i = 0; i < sizeof random; ++i)
      random[i] = static_cast<unsigned char>(ticks >> (i % 4 * 8));
  }
  char hex[2 * sizeof random + 1];
  for (size_t i = 0; i < sizeof random; ++i) {
    hex[2 * i] = kHexDigits[random[i] >> 4];
    hex[2 * i + 1] = kHexDigits[random[i] & 0x0F];
  }
  hex[2 * sizeof random] = 0;
  char host[kMessageIdDomainMax + 1];
  if (!messageIdDomain(fromAddress, host, sizeof host)) messageIdHost(host, kMessageIdHostMax + 1);
  plat::LocalTime t{};
  int32_t bias = 0;
  plat::localTime(&t, &bias);
  plat::formatText(id, kTextField, "<%04d%02d%02d%02d%02d%02d.%u.%s@%s>", t.year, t.month, t.day,
                   t.hour, t.minute, t.second, number, hex, host);
}

// ---- Attachment names --------------------------------------------------------------

int32_t cutAnnouncedName(const char* name, int32_t limit, char* area) {
  const int32_t length = textLength(name);
  if (length <= limit) return copyText(area, name, length);
  int32_t extension = 0;
  for (int32_t i = length - 1; i > 0 && length - i <= kNameExtensionMost; --i) {
    if (name[i] == '.') {
      extension = length - i;
      break;
    }
  }
  // The extension is ASCII or whole characters of its own: it starts after
  // a '.', which no character's continuation bytes hold.
  const int32_t kept = wholeCharacters(name, length - extension, limit - extension);
  std::memcpy(area, name, static_cast<size_t>(kept));
  std::memcpy(area + kept, name + length - extension, static_cast<size_t>(extension));
  area[kept + extension] = 0;
  return kept + extension;
}

void composeAttachmentType(char* area, int32_t size, const char* whole) {
  composePartType(area, size, whole, "application/octet-stream");
}

void composeAttachmentDisposition(char* area, int32_t size, const char* whole) {
  composePartDisposition(area, size, whole, "attachment", "");
}

void composePartType(char* area, int32_t size, const char* whole, const char* type) {
  char name[kModernNameMax + 1];
  const int32_t length = cutAnnouncedName(whole, kModernNameMax, name);
  HeaderFolder folder(area, size);
  folder.startHeader("Content-Type");
  char typeWord[64];
  const int32_t typeLength = plat::formatText(typeWord, sizeof typeWord, "%s;", type);
  folder.put(typeWord, typeLength, HeaderFolder::Join::Attached);
  if (isPlainName(name, length)) {
    char plain[kPlainNameMax + 1];
    copyText(plain, name, length);
    putQuotedParameter(folder, "name", plain);
    return;
  }
  // A name that goes out as a charset parameter in Content-Disposition goes
  // here as encoded words inside the quotes, as today's mail programs send
  // it: a reader that knows neither RFC 2231 nor the disposition's name
  // shows it from here (RFC 2047 keeps encoded words out of quoted strings,
  // but those readers decode them there, and readers that know RFC 2231
  // take the disposition's form first). Adjacent words are joined without
  // the blanks of the folds between them.
  folder.put("name=\"", 6, HeaderFolder::Join::Blank);
  // Each word leaves a column for the closing quote, which may follow it.
  putEncodedWords(folder, name, length, 0, HeaderFolder::Join::Attached, 1);
  folder.put("\"", 1, HeaderFolder::Join::Attached);
}

void composePartDisposition(char* area, int32_t size, const char* whole, const char* kind,
                            const char* after) {
  char name[kModernNameMax + 1];
  const int32_t length = cutAnnouncedName(whole, kModernNameMax, name);
  HeaderFolder folder(area, size);
  folder.startHeader("Content-Disposition");
  char kindWord[16];
  const int32_t kindLength = plat::formatText(kindWord, sizeof kindWord, "%s;", kind);
  folder.put(kindWord, kindLength, HeaderFolder::Join::Attached);
  if (isPlainName(name, length)) {
    char plain[kPlainNameMax + 1];
    copyText(plain, name, length);
    putQuotedParameter(folder, "filename", plain);
  } else {
    putCharsetParameter(folder, name, length);
  }
  folder.append(after);
  folder.append("\r\n");
}

// ---- Text ------------------------------------------------------------------------------

const char* modernTextTypeLine(const ChannelBlock* b) {
  switch (smtpOf(b).bodyType) {
    case 2:
      return "Content-Type: text/html; charset=utf-8";
    case 3:
      return "Content-Type: text/enriched; charset=utf-8";
    case 4:
      // The application says its text is Latin-1: it is declared so.
      return "Content-Type: text/plain; charset=iso-8859-1";
    case 9:
      // An unset custom line would be sent empty, which ends the part header
      // early: the default line stands in for it.
      if (bodyTypeLine[0] != 0) return bodyTypeLine;
      return "Content-Type: text/plain; charset=utf-8";
    default:
      return "Content-Type: text/plain; charset=utf-8";
  }
}

int32_t nextQuotedPrintableLine(ChannelBlock* b, char* target) {
  if (peekBodyByte(b, 0) < 0) return -1;
  int32_t length = 0;
  for (;;) {
    const int c = peekBodyByte(b, 0);
    if (c < 0) {
      // The text ends inside a line: a soft line break ends it, so that the
      // reader gets no line break the text did not have.
      target[length++] = '=';
      break;
    }
    const int next = peekBodyByte(b, 1);
    if (c == '\n' || (c == '\r' && next == '\n')) {
      skipBodyBytes(b, c == '\n' ? 1 : 2);
      break;
    }
    const bool lineBreakNext = next == '\n' || (next == '\r' && peekBodyByte(b, 2) == '\n');
    // A blank before a line break (or a lone CR, or the end) would be lost
    // to readers that strip line ends; a period at a line start could read
    // as the end of the data.
    const bool blank = c == ' ' || c == '\t';
    const bool endFollows = next < 0 || next == '\r' || next == '\n';
    const bool literal = c != '=' && ((c > 0x20 && c < 0x7F && !(c == '.' && length == 0)) ||
                                      (blank && !endFollows));
    const int32_t width = literal ? 1 : 3;
    // The soft line break '=' needs a place on every line that is not
    // followed by a line break of the text.
    const int32_t room = lineBreakNext ? kQuotedLineMax : kQuotedLineMax - 1;
    if (length + width > room) {
      target[length++] = '=';
      break;
    }
    if (literal) {
      target[length] = static_cast<char>(c);
    } else {
      writeHexEscape('=', static_cast<unsigned char>(c), target + length);
    }
    length += width;
    skipBodyBytes(b, 1);
  }
  target[length] = 0;
  return length;
}

}  // namespace pel
