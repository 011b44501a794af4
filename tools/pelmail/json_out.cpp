// pelmail fetch --json: the library's description of a fetched message as
// one line of JSON.
#include "json_out.h"

#include "errors.h"
#include "pel32.h"

namespace pelmail {
namespace {

// A text of the description, in a buffer as large as any of them.
std::string describedText(int32_t chan, int32_t code, int32_t index) {
  pelIntegerParam(chan, PARAM_DESCRIBED_INDEX, index);
  std::string buffer(32 * 1024 + 1, '\0');
  const int32_t placed = pelDebug(chan, code, &buffer[0], static_cast<int32_t>(buffer.size()));
  if (placed < 0) {
    throw RunError{"reading the fetched message's description: " + errorText(chan, placed)};
  }
  buffer.resize(static_cast<size_t>(placed));
  return buffer;
}

std::vector<JsonAddress> addressesOf(int32_t chan, int32_t countCode, int32_t nameCode) {
  std::vector<JsonAddress> list;
  const int32_t count = pelStatistics(chan, countCode);
  for (int32_t i = 1; i <= count; ++i) {
    list.push_back({describedText(chan, nameCode, i), describedText(chan, nameCode + 1, i)});
  }
  return list;
}

// The length of the UTF-8 sequence at `at`, 0 when none valid begins there
// (no overlong forms, surrogates or values past U+10FFFF).
size_t utf8Length(const std::string& s, size_t at) {
  const auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char lead = byte(at);
  if (lead < 0x80) return 1;
  size_t length;
  unsigned char low = 0x80, high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (at + length > s.size()) return 0;
  if (byte(at + 1) < low || byte(at + 1) > high) return 0;
  for (size_t i = 2; i < length; ++i) {
    if ((byte(at + i) & 0xC0) != 0x80) return 0;
  }
  return length;
}

void appendEscape(std::string& out, const char* prefix, unsigned value) {
  static const char kDigits[] = "0123456789abcdef";
  out += prefix;
  out += kDigits[(value >> 4) & 15];
  out += kDigits[value & 15];
}

std::string addressesJson(const std::vector<JsonAddress>& list) {
  std::string out = "[";
  for (size_t i = 0; i < list.size(); ++i) {
    if (i > 0) out += ",";
    out += "{\"name\":" + jsonString(list[i].name) + ",\"address\":" + jsonString(list[i].address) +
           "}";
  }
  return out + "]";
}

std::string partsJson(const std::vector<JsonPart>& parts) {
  std::string out = "[";
  for (size_t i = 0; i < parts.size(); ++i) {
    const JsonPart& p = parts[i];
    if (i > 0) out += ",";
    out += "{\"content_type\":" + jsonString(p.contentType) +
           ",\"charset\":" + jsonString(p.charset) + ",\"name\":" + jsonString(p.name) +
           ",\"size\":" + std::to_string(p.size) + ",\"content_id\":" + jsonString(p.contentId) +
           ",\"disposition\":" + jsonString(p.disposition) +
           ",\"path\":" + (p.path.empty() ? std::string("null") : jsonString(p.path)) + "}";
  }
  return out + "]";
}

}  // namespace

DescribedMessage readDescription(int32_t chan) {
  DescribedMessage m;
  m.described = pelStatistics(chan, STAT_DESCRIBED) == 1;
  if (!m.described) return m;
  m.from = addressesOf(chan, STAT_DESCRIBED_FROM, DEBUG_DESCRIBED_FROM_NAME);
  m.to = addressesOf(chan, STAT_DESCRIBED_TO, DEBUG_DESCRIBED_TO_NAME);
  m.cc = addressesOf(chan, STAT_DESCRIBED_CC, DEBUG_DESCRIBED_CC_NAME);
  m.replyTo = addressesOf(chan, STAT_DESCRIBED_REPLY_TO, DEBUG_DESCRIBED_REPLY_TO_NAME);
  m.subject = describedText(chan, DEBUG_DESCRIBED_SUBJECT, 1);
  m.date = describedText(chan, DEBUG_DESCRIBED_DATE, 1);
  m.dateUtc = describedText(chan, DEBUG_DESCRIBED_DATE_UTC, 1);
  m.messageId = describedText(chan, DEBUG_DESCRIBED_MESSAGE_ID, 1);
  m.inReplyTo = describedText(chan, DEBUG_DESCRIBED_IN_REPLY_TO, 1);
  m.references = describedText(chan, DEBUG_DESCRIBED_REFERENCES, 1);
  const int32_t parts = pelStatistics(chan, STAT_DESCRIBED_PARTS);
  for (int32_t i = 1; i <= parts; ++i) {
    JsonPart p;
    p.contentType = describedText(chan, DEBUG_DESCRIBED_PART_TYPE, i);
    p.charset = describedText(chan, DEBUG_DESCRIBED_PART_CHARSET, i);
    p.name = describedText(chan, DEBUG_DESCRIBED_PART_NAME, i);
    p.contentId = describedText(chan, DEBUG_DESCRIBED_PART_CONTENT_ID, i);
    p.disposition = describedText(chan, DEBUG_DESCRIBED_PART_DISPOSITION, i);
    p.path = describedText(chan, DEBUG_DESCRIBED_PART_PATH, i);
    p.size = pelStatistics(chan, STAT_DESCRIBED_PART_SIZE);
    m.parts.push_back(p);
  }
  pelIntegerParam(chan, PARAM_DESCRIBED_INDEX, 1);
  return m;
}

std::string jsonString(const std::string& bytes) {
  std::string out = "\"";
  size_t i = 0;
  while (i < bytes.size()) {
    const unsigned char c = static_cast<unsigned char>(bytes[i]);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\b') {
      out += "\\b";
    } else if (c == '\f') {
      out += "\\f";
    } else if (c < 0x20 || c == 0x7F) {
      appendEscape(out, "\\u00", c);
    } else if (c >= 0x80) {
      const size_t length = utf8Length(bytes, i);
      if (length == 0) {
        appendEscape(out, "\\udc", c);
      } else {
        out.append(bytes, i, length);
        i += length;
        continue;
      }
    } else {
      out += static_cast<char>(c);
    }
    ++i;
  }
  return out + "\"";
}

std::string messageJson(const std::string& uid, const std::string& file,
                        const DescribedMessage& m) {
  return "{\"uid\":" + jsonString(uid) +
         ",\"file\":" + (file.empty() ? std::string("null") : jsonString(file)) +
         ",\"from\":" + addressesJson(m.from) + ",\"to\":" + addressesJson(m.to) +
         ",\"cc\":" + addressesJson(m.cc) + ",\"reply_to\":" + addressesJson(m.replyTo) +
         ",\"subject\":" + jsonString(m.subject) + ",\"date\":" + jsonString(m.date) +
         ",\"date_utc\":" + (m.dateUtc.empty() ? std::string("null") : jsonString(m.dateUtc)) +
         ",\"message_id\":" + jsonString(m.messageId) +
         ",\"in_reply_to\":" + jsonString(m.inReplyTo) +
         ",\"references\":" + jsonString(m.references) + ",\"parts\":" + partsJson(m.parts) + "}";
}

}  // namespace pelmail
