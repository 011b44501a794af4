// The recipient lists read item by item.
#include "smtp/recipients.h"

#include "frame/params.h"
#include "frame/text.h"

namespace pel {
namespace {

// The walk moves on to the next list that is there, once the one it is in
// is at its end: To, CC, then BCC, in the order the envelope takes them.
void settleWalk(const SmtpRecord& s, Walk* w) {
  while (w->list < kWalkDone && (w->cursor == nullptr || w->cursor[0] == 0)) {
    ++w->list;
    w->cursor = listOf(s, w->list);
  }
}

}  // namespace

char* findInItem(const char* text, char c) {
  const char separator = globalParams.recipientSeparator;
  for (const char* p = text; *p != 0 && *p != separator; ++p) {
    if (*p == c) return const_cast<char*>(p);
  }
  return nullptr;
}

char* findRecipientSeparator(const char* text) {
  const char separator = globalParams.recipientSeparator;
  if (separator == 0) return nullptr;
  return findChar(text, separator);
}

const char* itemEndAt(const char* text) {
  const char* separator = findRecipientSeparator(text);
  return separator != nullptr ? separator : text + textLength(text);
}

const char* listOf(const SmtpRecord& s, int32_t list) {
  switch (list) {
    case 0:
      return s.toList;
    case 1:
      return s.ccList;
    case 2:
      return s.bccList;
    default:
      return nullptr;
  }
}

Walk startWalk(const SmtpRecord& s) {
  Walk w{0, s.toList};
  // The To list is never empty, so its first item is taken even when a
  // walk that settled first would skip it.
  if (w.cursor == nullptr) settleWalk(s, &w);
  return w;
}

bool nextItem(const SmtpRecord& s, Walk* w, const char** item, const char** end) {
  if (w->list >= kWalkDone) return false;
  *item = findInItem(w->cursor, '<');
  if (*item == nullptr) return true;
  *end = itemEndAt(*item);
  w->cursor = (*end)[0] != 0 ? *end + 1 : *end;
  settleWalk(s, w);
  return true;
}

}  // namespace pel
