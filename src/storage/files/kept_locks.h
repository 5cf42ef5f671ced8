// Locks a thread keeps beyond the operation that took them, only to save
// taking them again (a read run's table read lock). Before any lock request of
// the thread waits, every such lock is given up: a thread never waits while
// it keeps one, so no two threads or processes can end up waiting on each
// other through them.
#pragma once

namespace tarn {

class TKeptLock {
 public:
  // Releases the kept lock; the holder unregisters it.
  virtual void GiveUpKeptLock() noexcept = 0;

 protected:
  ~TKeptLock() = default;
};

// The calling thread's kept locks.
void RegisterKeptLock(TKeptLock& lock);
void UnregisterKeptLock(TKeptLock& lock) noexcept;
// Gives up every kept lock of the calling thread; false when it kept none.
bool GiveUpKeptLocks() noexcept;

}  // namespace tarn
