// The name lookups of a test: the system's lookup replaced by a table of
// names the test controls (plat::setLookupHook). The library's lookups call
// it on their own threads.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace pel::test {

// A name the lookups know: its addresses (none: an unknown name) and how
// long the answer takes.
struct Name {
  std::vector<std::string> addresses;
  int delayMs = 0;
};

class NameTable {
 public:
  // From now on the lookups know these names only.
  static void set(std::map<std::string, Name> names);
  // The system's lookup again.
  static void clear();
  // The names looked up since set, in order.
  static std::vector<std::string> namesAsked();
};

}  // namespace pel::test
