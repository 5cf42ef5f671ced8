// The calling thread's kept locks, in a short list.
#include "storage/files/kept_locks.h"

#include <algorithm>
#include <vector>

namespace tarn {
namespace {

std::vector<TKeptLock*>& ThreadKeptLocks() {
  thread_local std::vector<TKeptLock*> locks;
  return locks;
}

}  // namespace

void RegisterKeptLock(TKeptLock& lock) {
  std::vector<TKeptLock*>& locks = ThreadKeptLocks();
  if (std::find(locks.begin(), locks.end(), &lock) == locks.end()) locks.push_back(&lock);
}

void UnregisterKeptLock(TKeptLock& lock) noexcept {
  std::vector<TKeptLock*>& locks = ThreadKeptLocks();
  const auto it = std::find(locks.begin(), locks.end(), &lock);
  if (it != locks.end()) locks.erase(it);
}

bool GiveUpKeptLocks() noexcept {
  std::vector<TKeptLock*>& locks = ThreadKeptLocks();
  if (locks.empty()) return false;
  // Each gives itself up and leaves the list.
  while (!locks.empty()) {
    TKeptLock* lock = locks.back();
    lock->GiveUpKeptLock();
    if (!locks.empty() && locks.back() == lock) locks.pop_back();
  }
  return true;
}

}  // namespace tarn
