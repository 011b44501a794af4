// pelmail fetch --json: each fetched message described as one JSON object
// on a line of its own, for jq and for scripts that never parse a message.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace pelmail {

// One address of a list: its display name ("" for none) and address.
struct JsonAddress {
  std::string name, address;
};

// One part of the message, as the library describes it; `path` is empty
// for a part that was not saved.
struct JsonPart {
  std::string contentType, charset, name, contentId, disposition, path;
  int64_t size = 0;
};

// What the library says the message the channel fetched last is.
struct DescribedMessage {
  bool described = false;
  std::vector<JsonAddress> from, to, cc, replyTo;
  std::string subject, date, dateUtc, messageId, inReplyTo, references;
  std::vector<JsonPart> parts;
};

// Reads the description of the message channel `chan` fetched last (read
// whole, in modern mail mode). Throws RunError when a text cannot be read.
DescribedMessage readDescription(int32_t chan);

// A JSON string of any bytes: '"', '\' and the control characters escaped
// (\n, \r, \t, \b, \f, else \u00XX), valid UTF-8 written as it is, and each
// byte that is not part of valid UTF-8 written as \udcXX (XX the byte, 80
// to FF), as Python's surrogateescape reads it: json.loads and
// os.fsencode give the bytes back exactly, and jq reads the line.
std::string jsonString(const std::string& bytes);

// The message as one line of JSON (without its line end): uid, file (null
// when empty), from,
// to, cc, reply_to, subject, date, date_utc (null when the Date is no
// date), message_id, in_reply_to, references and parts.
std::string messageJson(const std::string& uid, const std::string& file, const DescribedMessage& m);

}  // namespace pelmail
