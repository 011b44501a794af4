#include "errors.h"

#include "pel32.h"

namespace pelmail {

std::string trimLineEnd(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ')) {
    text.pop_back();
  }
  return text;
}

std::string errorText(int32_t chan, int32_t code) {
  char buffer[512];
  int32_t n = pelErrorText(chan, code, buffer, static_cast<int32_t>(sizeof buffer));
  std::string text = n > 0 ? trimLineEnd(std::string(buffer, static_cast<size_t>(n))) : "";
  if (text.empty()) text = "unknown error";
  return text + " (" + std::to_string(code) + ")";
}

void failWith(int32_t chan, const std::string& what, int32_t code) {
  throw RunError{what + ": " + errorText(chan, code)};
}

}  // namespace pelmail
