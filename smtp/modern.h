// Modern mail mode when sending (integer parameter 110): the encoders that
// make a message today's mail programs read as it was meant. UTF-8 text in
// quoted-printable, header texts in encoded words, attachment names as
// parameters with a charset, a Message-ID, and header lines folded to a
// width readers expect.
#pragma once

#include <cstdint>

#include "frame/channel.h"

namespace pel {

// Header lines are broken before this width wherever a break is possible.
constexpr int32_t kFoldWidth = 78;
// The longest encoded word, markers included.
constexpr int32_t kEncodedWordMax = 75;
// The longest quoted-printable line, its soft line break included.
constexpr int32_t kQuotedLineMax = 76;
// Attachment names are announced whole up to this many bytes: RFC 2231's
// sections carry a name of any length, and a name is cut to what a file
// system keeps only where it becomes a file. The bound keeps both part
// header lines of a name of four-byte characters within a step's line
// area; a longer name is cut to it (cutAnnouncedName).
constexpr int32_t kModernNameMax = 480;
// The longest extension (the text from a name's last '.') a cut keeps.
constexpr int32_t kNameExtensionMost = 32;

// The name into `area` (limit + 1 bytes): whole when it has at most `limit`
// bytes, else cut to them as whole UTF-8 characters with its extension (at
// most kNameExtensionMost bytes from its last '.') kept. Its length.
int32_t cutAnnouncedName(const char* name, int32_t limit, char* area);

// Writes a header into a bounded area, one token at a time, folding between
// tokens so that lines stay within kFoldWidth where they can. A token that
// does not fit the area is not written at all, so a header too long for one
// area can be continued in the next, token by token.
class HeaderFolder {
 public:
  // How a token joins what comes before it on the line. Attached: directly,
  // never a fold before it. Blank: after one blank; folded, that blank
  // starts the new line. Tight: directly; folded, the token's own leading
  // blank (or one added when it has none) starts the new line.
  enum class Join { Attached, Blank, Tight };
  HeaderFolder(char* area, int32_t size);
  // "Name: " at the start of the area.
  void startHeader(const char* name);
  // The area continues a header whose earlier lines went out before: its
  // first token starts a continuation line.
  void startContinuation();
  // False, with nothing written, when the token does not fit the area.
  bool put(const char* token, int32_t length, Join join);
  // Appends text that no fold may split, as it stands (a line end that ends
  // a part header, say). False when it does not fit.
  bool append(const char* text);
  int32_t column() const { return column_; }
  int32_t length() const { return used_; }

  struct Mark {
    int32_t used, column;
    bool lineUsed, lineStart;
  };
  Mark mark() const { return {used_, column_, lineUsed_, lineStart_}; }
  void restore(const Mark& m);

 private:
  void write(const char* text, int32_t length);
  char* area_;
  int32_t size_;
  int32_t used_ = 0;
  int32_t column_ = 0;
  bool lineUsed_ = false;   // a token stands on the line: a fold may follow it
  bool lineStart_ = false;  // a continuation line with nothing on it yet
};

// ---- Header texts ---------------------------------------------------------

// Whether a header text needs encoded words: any byte outside printable
// ASCII (tab aside), a text that looks like an encoded word, blanks at
// either end (a reader drops them), or a word too long to fold.
bool headerTextNeedsEncoding(const char* text, int32_t length, int32_t firstColumn);
// Encoded words (UTF-8, B or Q, whichever is shorter for the whole text)
// for `text` from `from` on, each at most kEncodedWordMax characters and
// split only between characters. The first word joins as `first`, the
// others after a blank; each leaves `keptFree` columns of its line for what
// may follow it. Returns the bytes of the text placed (fewer than all when
// the area filled up).
int32_t putEncodedWords(HeaderFolder& folder, const char* text, int32_t length, int32_t from,
                        HeaderFolder::Join first, int32_t keptFree = 0);

// The Subject header from `cursor` on (the start of the subject, or where
// the last step stopped) into the folder: plain and folded at its blanks
// when it can be, else encoded words. Returns where the next step goes on,
// the subject's terminator when it is complete.
const char* putSubject(HeaderFolder& folder, const char* subject, const char* cursor);

// One address item (display text, '<', address, '>', anything after it,
// its separator) into the folder: a display text that needs it in encoded
// words, the address part as it stands. False, with nothing written, when
// it does not fit the area.
bool putAddressItem(HeaderFolder& folder, const char* item, const char* end, bool first);
// The items of a To or CC list from `cursor` on, as many as fit. Returns
// where the next step goes on (the list's terminator when complete), or
// `cursor` itself when not even its first item fits an area.
const char* putAddressItems(HeaderFolder& folder, const char* list, const char* cursor);
// True when every item of the list fits a step's area on its own.
bool listFitsModernSteps(const char* list);

// ---- Message identity --------------------------------------------------------

// A new Message-ID into `id` (kTextField bytes), angle brackets included:
// the local time, a counter of the process and random bytes from the
// platform, so that no two messages share it, at the domain of the sender's
// address `fromAddress` (its A-label form outside ASCII), or at the local
// host name when that address has no domain that can stand there.
void makeMessageId(char* id, const char* fromAddress);

// ---- Attachment names --------------------------------------------------------

// The part header lines that announce an attachment (its name cut to
// kModernNameMax by cutAnnouncedName), each folded: the
// Content-Type line with the name as `name="..."`, a plain short ASCII name
// as it stands and any other as UTF-8 encoded words inside the quotes; and
// the Content-Disposition line with the name as given (a charset parameter
// with continuations when it is not plain ASCII or too long for a line).
// The disposition line ends with the empty line that closes the part
// header.
void composeAttachmentType(char* area, int32_t size, const char* name);
void composeAttachmentDisposition(char* area, int32_t size, const char* name);
// The same lines for a part of media `type` shown as `kind` ("attachment" or
// "inline"); the disposition line is followed by the header text `after`
// (lines of their own, each after a CR LF).
void composePartType(char* area, int32_t size, const char* name, const char* type);
void composePartDisposition(char* area, int32_t size, const char* name, const char* kind,
                            const char* after);

// ---- Text ---------------------------------------------------------------------

// The text part's Content-Type line in modern mode, by `bodyType`.
const char* modernTextTypeLine(const ChannelBlock* b);
// The next quoted-printable line of the message text into `target`: at most
// kQuotedLineMax characters, every byte kept (CR LF and LF are line breaks),
// blanks before a line break encoded, a period that starts a line encoded.
// A text that does not end with a line break ends with a soft one, so none
// is added. Returns the length, or -1 when the text is finished.
int32_t nextQuotedPrintableLine(ChannelBlock* b, char* target);

}  // namespace pel
