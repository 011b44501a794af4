#include "support/secrets.h"

#include <cstdint>

namespace pel::test {

std::string base64Lines(const std::string& bytes) {
  static const char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string text, line;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t group = static_cast<uint32_t>(static_cast<unsigned char>(bytes[i])) << 16;
    if (i + 1 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) group |= static_cast<unsigned char>(bytes[i + 2]);
    line += kAlphabet[(group >> 18) & 63];
    line += kAlphabet[(group >> 12) & 63];
    line += i + 1 < bytes.size() ? kAlphabet[(group >> 6) & 63] : '=';
    line += i + 2 < bytes.size() ? kAlphabet[group & 63] : '=';
    if (line.size() == 76) {
      text += line + "\r\n";
      line.clear();
    }
  }
  return line.empty() ? text : text + line + "\r\n";
}

std::vector<std::string> secretForms(const std::string& user, const std::string& secret) {
  std::string plain = std::string(1, '\0') + user + '\0' + secret;
  std::string xoauth2 = "user=" + user + "\x01" + "auth=Bearer " + secret + "\x01\x01";
  std::vector<std::string> forms = {secret};
  for (const std::string& raw : {plain, xoauth2, secret}) {
    std::string encoded = base64Lines(raw);
    forms.push_back(encoded.substr(0, encoded.size() - 2));
  }
  return forms;
}

}  // namespace pel::test
