// The exported pelDecodeBuffer: the designed base64 decoder over a caller's
// buffer of lines.
#include "codec/base64.h"
#include "pel32.h"

using namespace pel;

// Each piece up to a CR (or the end) is decoded alone, and the line ends
// after it are passed over.
int32_t PELAPI pelDecodeBuffer(const char* source, char* target, int32_t length) {
  int32_t total = 0;
  int32_t n = length;
  while (n > 0) {
    int32_t piece = n;
    for (int32_t i = 0; i < n && source[i] != 0; ++i) {
      if (source[i] == '\r') {
        piece = i;
        break;
      }
    }
    const int32_t count = decodeBase64Designed(source, target, piece);
    source += piece;
    n -= piece;
    while (n > 0 && (*source == '\r' || *source == '\n')) {
      ++source;
      --n;
    }
    total += count;
    target += count;
  }
  return total;
}
