// The recipient lists of a message (To, CC, BCC) read item by item, the
// one reader every envelope and the verification use. It moves a cursor
// and never writes to a list: the lists go into the header lines whole.
#pragma once

#include <cstdint>

#include "smtp/smtp_record.h"

namespace pel {

// First occurrence of `c` in the first item of a list: the search stops at
// the recipient separator or the end of the text. Null when not found.
char* findInItem(const char* text, char c);
// The recipient separator after `text`, or null (also when the separator is
// set to the terminator itself).
char* findRecipientSeparator(const char* text);
// Where the item at `text` ends: its separator, or the terminator.
const char* itemEndAt(const char* text);

// Where a walk over the lists stands (list 0 To, 1 CC, 2 BCC).
using Walk = SmtpRecord::Walk;
constexpr int32_t kWalkDone = 3;

// A walk at the first item of the To list.
Walk startWalk(const SmtpRecord& s);
// Whether the walk has passed the last item of the last list.
inline bool walkDone(const Walk& w) { return w.list >= kWalkDone; }
// The item the walk stands at: its '<' and its end (the separator or the
// terminator), and the walk moved past it, on to the next list at the end of
// one. False at the end of the lists; `item` is null for an item without
// '<' (the walk not moved).
bool nextItem(const SmtpRecord& s, Walk* w, const char** item, const char** end);

// Calls `each` with the path of the sender and of every recipient item
// that has one, until it answers non-zero; returns that answer, or 0.
template <typename Each>
int32_t forEachEnvelopePath(const SmtpRecord& s, const char* from, Each each);

// ---- Implementation ----

const char* listOf(const SmtpRecord& s, int32_t list);

template <typename Each>
int32_t forEachEnvelopePath(const SmtpRecord& s, const char* from, Each each) {
  int32_t r = 0;
  if (from != nullptr) {
    const char* end = from;
    while (*end != 0) ++end;
    r = each(from, end);
  }
  for (int32_t list = 0; r == 0 && list < kWalkDone; ++list) {
    const char* cursor = listOf(s, list);
    while (r == 0 && cursor != nullptr && cursor[0] != 0) {
      const char* item = findInItem(cursor, '<');
      const char* end = itemEndAt(cursor);
      if (item != nullptr && item < end) r = each(item, end);
      cursor = end[0] != 0 ? end + 1 : end;
    }
  }
  return r;
}

}  // namespace pel
