#include "support/name_table.h"

#include <chrono>
#include <cstdio>
#include <mutex>
#include <thread>

#include "frame/net_address.h"
#include "frame/platform/platform.h"

namespace pel::test {
namespace {

std::mutex guard;
std::map<std::string, Name> table;
std::vector<std::string> asked;

int lookUp(const char* name, plat::AddressList* list) {
  Name entry;
  {
    std::lock_guard<std::mutex> hold(guard);
    asked.push_back(name);
    auto found = table.find(name);
    if (found == table.end()) return plat::kHostNotFound;
    entry = found->second;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(entry.delayMs));
  list->count = 0;
  for (const std::string& text : entry.addresses) {
    plat::NetAddress address = {};
    if (!parseIPv6(text.c_str(), &address)) {
      unsigned a = 0, b = 0, c = 0, d = 0;
      std::sscanf(text.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
      address = ipv4Address(a << 24 | b << 16 | c << 8 | d);
    }
    if (list->count < plat::kMaxAddresses) list->items[list->count++] = address;
  }
  return list->count > 0 ? 0 : plat::kHostNotFound;
}

}  // namespace

void NameTable::set(std::map<std::string, Name> names) {
  {
    std::lock_guard<std::mutex> hold(guard);
    table = std::move(names);
    asked.clear();
  }
  plat::setLookupHook(lookUp);
}

void NameTable::clear() {
  plat::setLookupHook(nullptr);
  std::lock_guard<std::mutex> hold(guard);
  table.clear();
}

std::vector<std::string> NameTable::namesAsked() {
  std::lock_guard<std::mutex> hold(guard);
  return asked;
}

}  // namespace pel::test
