// Name lookups beside the caller: each runs on a thread of its own and
// tells its end through a descriptor the caller can wait on, so that a slow
// name server holds up no channel. A lookup the caller gives up is left to
// end by itself: the system's lookup cannot be cancelled, so its thread
// drops the answer and frees what it holds when the answer comes.
#include <string.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>

#include "frame/platform/platform.h"
#include "frame/platform/platform_shared.h"

namespace plat {

struct Lookup {
  std::string name;
  shared::WakePair wake;
  std::mutex guard;
  bool finished = false;
  bool abandoned = false;
  int error = 0;
  AddressList list = {};
};

namespace {

std::atomic<LookupHook> hookValue{nullptr};
std::atomic<int> running{0};

void freeLookup(Lookup* lookup) {
  shared::closeWakePair(lookup->wake);
  delete lookup;
  running.fetch_sub(1);
}

void runLookup(Lookup* lookup) {
  AddressList list = {};
  const int error = lookupHost(lookup->name.c_str(), &list);
  std::unique_lock<std::mutex> hold(lookup->guard);
  lookup->finished = true;
  lookup->error = error;
  lookup->list = list;
  if (lookup->abandoned) {
    hold.unlock();
    freeLookup(lookup);
    return;
  }
  shared::raiseWake(lookup->wake);
}

}  // namespace

int lookupHost(const char* name, AddressList* list) {
  list->count = 0;
  const LookupHook hook = hookValue.load();
  return hook != nullptr ? hook(name, list) : shared::systemLookup(name, list);
}

Lookup* startLookup(const char* name) {
  Lookup* lookup = new (std::nothrow) Lookup;
  if (lookup == nullptr) return nullptr;
  if (!shared::openWakePair(&lookup->wake)) {
    delete lookup;
    return nullptr;
  }
  lookup->name = name;
  running.fetch_add(1);
  try {
    std::thread(runLookup, lookup).detach();
  } catch (...) {
    freeLookup(lookup);
    return nullptr;
  }
  return lookup;
}

Socket lookupDescriptor(const Lookup* lookup) { return lookup->wake.readEnd; }

bool lookupFinished(Lookup* lookup) {
  std::lock_guard<std::mutex> hold(lookup->guard);
  return lookup->finished;
}

int takeLookup(Lookup* lookup, AddressList* list) {
  std::unique_lock<std::mutex> hold(lookup->guard);
  *list = lookup->list;
  const int error = lookup->error;
  hold.unlock();
  freeLookup(lookup);
  return error;
}

void abandonLookup(Lookup* lookup) {
  if (lookup == nullptr) return;
  std::unique_lock<std::mutex> hold(lookup->guard);
  if (!lookup->finished) {
    lookup->abandoned = true;
    return;
  }
  hold.unlock();
  freeLookup(lookup);
}

void setLookupHook(LookupHook hook) { hookValue.store(hook); }

int lookupsRunning() { return running.load(); }

}  // namespace plat
