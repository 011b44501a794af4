// Name lookups beside the caller: each tells its end through a descriptor
// the caller can wait on, so that a slow name server holds up no channel.
// A few threads per process run them; further lookups wait in a queue for
// the next free thread. A lookup the caller gives up before it has started
// leaves the queue at once; one under way is left to end by itself (the
// system's lookup cannot be cancelled): its thread drops the answer and
// takes the next lookup when the answer comes. So however many lookups are
// given up, no more threads than the bound are ever held by them.
#include <string.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "frame/platform/platform.h"
#include "frame/platform/platform_shared.h"

namespace plat {

struct Lookup {
  std::string name;
  shared::WakePair wake;
  // All of these are guarded by the pool's lock.
  bool started = false;
  bool finished = false;
  bool abandoned = false;
  int error = 0;
  AddressList list = {};
};

namespace {

// The threads that run lookups, at most; enough for the lookups of a few
// servers at once, few enough that given-up lookups cannot pile threads up.
constexpr int kLookupThreads = 4;

std::atomic<LookupHook> hookValue{nullptr};
std::atomic<int> running{0};

struct Pool {
  std::mutex guard;
  std::deque<Lookup*> waiting;
  int threads = 0;
};

// Never destroyed: a thread still running a lookup the caller gave up may
// outlive the static destructors of the process.
Pool& pool() {
  static Pool* value = new Pool;
  return *value;
}

void freeLookup(Lookup* lookup) {
  shared::closeWakePair(lookup->wake);
  delete lookup;
  running.fetch_sub(1);
}

// Runs `first`, then queued lookups until the queue is empty, then ends.
void runLookups(Lookup* first) {
  Pool& p = pool();
  std::unique_lock<std::mutex> hold(p.guard, std::defer_lock);
  for (Lookup* lookup = first; lookup != nullptr;) {
    AddressList list = {};
    const int error = lookupHost(lookup->name.c_str(), &list);
    hold.lock();
    lookup->finished = true;
    lookup->error = error;
    lookup->list = list;
    if (lookup->abandoned) {
      freeLookup(lookup);
    } else {
      shared::raiseWake(lookup->wake);
    }
    lookup = nullptr;
    if (!p.waiting.empty()) {
      lookup = p.waiting.front();
      p.waiting.pop_front();
      lookup->started = true;
    } else {
      --p.threads;
    }
    hold.unlock();
  }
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
  Pool& p = pool();
  std::lock_guard<std::mutex> hold(p.guard);
  if (p.threads >= kLookupThreads) {
    // Taken up by the next thread that is free.
    p.waiting.push_back(lookup);
    return lookup;
  }
  lookup->started = true;
  try {
    std::thread(runLookups, lookup).detach();
  } catch (...) {
    freeLookup(lookup);
    return nullptr;
  }
  ++p.threads;
  return lookup;
}

Socket lookupDescriptor(const Lookup* lookup) { return lookup->wake.readEnd; }

bool lookupFinished(Lookup* lookup) {
  std::lock_guard<std::mutex> hold(pool().guard);
  return lookup->finished;
}

int takeLookup(Lookup* lookup, AddressList* list) {
  std::unique_lock<std::mutex> hold(pool().guard);
  *list = lookup->list;
  const int error = lookup->error;
  hold.unlock();
  freeLookup(lookup);
  return error;
}

void abandonLookup(Lookup* lookup) {
  if (lookup == nullptr) return;
  Pool& p = pool();
  std::unique_lock<std::mutex> hold(p.guard);
  if (lookup->started && !lookup->finished) {
    lookup->abandoned = true;
    return;
  }
  if (!lookup->started) {
    for (auto it = p.waiting.begin(); it != p.waiting.end(); ++it) {
      if (*it == lookup) {
        p.waiting.erase(it);
        break;
      }
    }
  }
  hold.unlock();
  freeLookup(lookup);
}

void setLookupHook(LookupHook hook) { hookValue.store(hook); }

int lookupsRunning() { return running.load(); }

}  // namespace plat
