// The reader of IMAP responses at the level of their tokens (RFC 3501
// section 4 and 7, RFC 9051): the tag ("*", "+" or a command's tag), atoms
// and numbers, quoted strings, literals, the parentheses of lists, the text
// of a status response or continuation, and the end of the line. It is fed
// the bytes as they arrive, in pieces of any size, and keeps only its own
// bounded state: a token longer than its area, a list nested too deep, a
// byte no response may hold at that place, all end the reading with a
// failure rather than a guess. A literal's bytes are not tokens: the reader
// announces the literal, and its bytes are taken by whoever reads the
// response on (streamed to a file, kept, or skipped), so that a literal of
// any size costs no memory here.
#pragma once

#include <cstdint>

namespace pel {

// An atom, a quoted string or a status text is kept up to this many bytes
// (with its terminator); the response line as the log shows it up to the
// echo's room.
constexpr int32_t kImapTokenRoom = 2048;
constexpr int32_t kImapEchoRoom = 1024;
// Lists nest at most this deep.
constexpr int32_t kImapMaxDepth = 32;
// A literal announces at most this many digits.
constexpr int32_t kImapMaxLiteralDigits = 15;

enum class ImapTokenKind : char {
  None,       // no whole token yet: every byte given was taken
  Tag,        // the response's first token: "*", "+" or a tag
  Atom,       // an atom, a number or NIL; "[...]" and "<...>" sections included
  Quoted,     // a quoted string, its escapes undone
  Literal,    // a literal's announcement; its `size` bytes follow
  ListOpen,   // "("
  ListClose,  // ")"
  Text,       // the text of a status response or continuation, code included
  LineEnd,    // the response has ended; `text` is its line as the log shows it
  Error,      // the response cannot be read; `error` is the failure's code
};

struct ImapToken {
  ImapTokenKind kind = ImapTokenKind::None;
  // Tag, Atom, Quoted, Text, LineEnd: terminated, in the scanner's areas,
  // valid until the next scan.
  const char* text = nullptr;
  int32_t length = 0;
  int64_t size = 0;   // Literal
  int32_t error = 0;  // Error
};

// Where the reader stands in the stream. Zero-filled, or after
// startScanner, it waits for the tag of a response.
struct ImapScanner {
  char mode;
  // The response under way: 0 before its tag, '*', '+' or 'T' (a tag).
  char kind;
  // Tokens taken at depth 0 after the tag, and the depth of lists.
  int32_t words;
  int32_t depth;
  // The token being gathered, and the bytes of a status text beyond the room.
  int32_t length;
  int32_t dropped;
  // A literal being announced (its digits) and the bytes of the last one
  // still to come.
  int64_t literalSize;
  int32_t literalDigits;
  int64_t literalLeft;
  // The failure's code once the stream cannot be read.
  int32_t failure;
  int32_t echoLength;
  char token[kImapTokenRoom];
  char echo[kImapEchoRoom];
};

// Readies the scanner for a new stream (a new connection, or the bytes
// after a TLS handshake).
void startScanner(ImapScanner& s);
// Takes bytes until a token is whole: that token, with the bytes it took in
// *used (the byte that ends an atom or a text is left for the next call).
// None when every byte given was taken without a token ending. While a
// literal's bytes are still to come, the bytes given are taken as the
// literal's and dropped (takeLiteral is the way to read them).
ImapToken scanImap(ImapScanner& s, const char* bytes, int32_t count, int32_t* used);
// The reader of a literal's bytes has taken `count` of them.
void takeLiteral(ImapScanner& s, int64_t count);
// Whether a response has begun and not yet ended.
inline bool midResponse(const ImapScanner& s) { return s.kind != 0; }

// The value of an atom of decimal digits: true with the value when it has 1
// to 10 digits and nothing else and fits in 32 bits unsigned.
bool imapNumber(const char* text, int32_t length, uint32_t* value);
// Whether the atom is `word`, ignoring ASCII case.
bool imapWord(const char* text, int32_t length, const char* word);

}  // namespace pel
