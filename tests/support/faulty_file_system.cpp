// The fault-injecting file system of the tests.
#include "support/faulty_file_system.h"

#include <unistd.h>

#include <cerrno>
#include <csignal>

namespace tarn::testing {

// The fallback after the switch gives any value outside the four named faults the label "?".
const char* FaultName(TFault fault) {
  switch (fault) {
    case TFault::fkEIO: return "EIO";
    case TFault::fkENOSPC: return "ENOSPC";
    case TFault::fkShortWrite: return "short write";
    case TFault::fkRefuseLock: return "refused lock";
  }
  return "?";
}

// Disarms the kill (-1), both pauses (-1 and 0) and the lock-wait notice (-1) and zeroes the
// counts, but leaves failKind_, fault_ and locks_ as they were; FailNth and PauseBeforeLock set
// those again when they arm.
void TFaultyFileSystem::Reset() {
  std::lock_guard guard(mutex_);
  counts_ = {};
  failAt_ = 0;
  fired_ = false;
  changes_ = 0;
  killAfter_ = -1;
  pauseAfter_ = -1;
  pauseBeforeLock_ = 0;
  lockWaitFd_ = -1;
}

// Counting starts afresh here, so FailNth(ckWrite, 3, fkENOSPC) fails the third PWrite after this
// call, and the fourth passes because Strike needs n to equal failAt_ exactly.
void TFaultyFileSystem::FailNth(TCallKind kind, std::int64_t n, TFault fault) {
  std::lock_guard guard(mutex_);
  counts_ = {};
  failKind_ = kind;
  failAt_ = n;
  fault_ = fault;
  fired_ = false;
}

std::int64_t TFaultyFileSystem::Count(TCallKind kind) const {
  std::lock_guard guard(mutex_);
  return counts_[static_cast<std::size_t>(kind)];
}

bool TFaultyFileSystem::Fired() const {
  std::lock_guard guard(mutex_);
  return fired_;
}

void TFaultyFileSystem::KillAfterChanges(std::int64_t n) {
  std::lock_guard guard(mutex_);
  changes_ = 0;
  killAfter_ = n;
}

void TFaultyFileSystem::PauseAfterChanges(std::int64_t n, int notifyFd, int resumeFd) {
  std::lock_guard guard(mutex_);
  changes_ = 0;
  pauseAfter_ = n;
  pauseNotifyFd_ = notifyFd;
  pauseResumeFd_ = resumeFd;
}

void TFaultyFileSystem::PauseBeforeLock(std::int64_t n, int notifyFd, int resumeFd) {
  std::lock_guard guard(mutex_);
  locks_ = 0;
  pauseBeforeLock_ = n;
  pauseNotifyFd_ = notifyFd;
  pauseResumeFd_ = resumeFd;
}

void TFaultyFileSystem::NotifyWhenALockWaits(int fd) {
  std::lock_guard guard(mutex_);
  lockWaitFd_ = fd;
}

// Static and called outside mutex_, so calls from other threads are not blocked while this one
// waits; the read blocks until a byte arrives on resumeFd, and the results of both calls are
// ignored.
void TFaultyFileSystem::Pause(int notifyFd, int resumeFd) {
  char byte = 'p';
  (void)!write(notifyFd, &byte, 1);
  (void)!read(resumeFd, &byte, 1);
}

std::int64_t TFaultyFileSystem::Changes() const {
  std::lock_guard guard(mutex_);
  return changes_;
}

// The kill test runs before the increment: with KillAfterChanges(2), changes 0 and 1 go through,
// and the third call dies before its real operation, so exactly two changes reach the disk. A
// pause decided here is carried out after the lock is released.
void TFaultyFileSystem::Change() {
  bool pause = false;
  {
    std::lock_guard guard(mutex_);
    if (killAfter_ >= 0 && changes_ >= killAfter_) std::raise(SIGKILL);
    pause = pauseAfter_ >= 0 && changes_ == pauseAfter_;
    ++changes_;
  }
  if (pause) Pause(pauseNotifyFd_, pauseResumeFd_);
}

// Every call of the kind is counted, armed or not, so Count gives the totals a first run needs;
// with failAt_ at 0 nothing fires.
bool TFaultyFileSystem::Strike(TCallKind kind) {
  std::lock_guard guard(mutex_);
  const std::int64_t n = ++counts_[static_cast<std::size_t>(kind)];
  if (failAt_ == 0 || kind != failKind_ || n != failAt_) return false;
  fired_ = true;
  return true;
}

int TFaultyFileSystem::Attributes(const std::string& path, TOSFileAttributes& attributes) {
  return OSFileSystem().Attributes(path, attributes);
}
bool TFaultyFileSystem::Exists(const std::string& path) { return OSFileSystem().Exists(path); }
int TFaultyFileSystem::Open(const std::string& path, bool writable, TUniqueFd& fd) {
  return OSFileSystem().Open(path, writable, fd);
}
int TFaultyFileSystem::Create(const std::string& path, bool exclusiveNew, TUniqueFd& fd) {
  Change();
  return OSFileSystem().Create(path, exclusiveNew, fd);
}
void TFaultyFileSystem::Close(TUniqueFd& fd) { OSFileSystem().Close(fd); }

// A read is no change, and a struck one returns the negative -EIO that PRead uses for errors.
std::int64_t TFaultyFileSystem::PRead(int fd, void* buffer, std::int64_t count, std::int64_t position) {
  if (Strike(TCallKind::ckRead)) return -EIO;
  return OSFileSystem().PRead(fd, buffer, count, position);
}

// The change is counted before the strike, so a kill or pause can come before a write that is
// armed to fail; fkEIO and fkRefuseLock both end in -EIO here.
std::int64_t TFaultyFileSystem::PWrite(int fd, const void* buffer, std::int64_t count, std::int64_t position) {
  Change();
  if (Strike(TCallKind::ckWrite)) {
    switch (fault_) {
      case TFault::fkENOSPC: return -ENOSPC;
      case TFault::fkShortWrite: {
        // Half rounds down: a count of 5 writes 2 bytes and reports 2; a count of 1 gives 0 and
        // the file is left untouched. An error from the real write passes through.
        const std::int64_t half = count / 2;
        if (half == 0) return 0;
        const std::int64_t n = OSFileSystem().PWrite(fd, buffer, half, position);
        return n < 0 ? n : half;
      }
      default: return -EIO;
    }
  }
  return OSFileSystem().PWrite(fd, buffer, count, position);
}

int TFaultyFileSystem::Truncate(int fd, std::int64_t size) {
  Change();
  return OSFileSystem().Truncate(fd, size); }

int TFaultyFileSystem::Sync(int fd) {
  Change();
  // Unlike PWrite, Sync reports positive error codes: ENOSPC only for fkENOSPC, EIO for every
  // other fault.
  if (Strike(TCallKind::ckFlush)) return fault_ == TFault::fkENOSPC ? ENOSPC : EIO;
  return OSFileSystem().Sync(fd);
}

int TFaultyFileSystem::Size(int fd, std::int64_t& size) { return OSFileSystem().Size(fd, size); }
void TFaultyFileSystem::AdviseSequential(int fd) { OSFileSystem().AdviseSequential(fd); }

TLockResult TFaultyFileSystem::Lock(int fd, std::int64_t offset, std::int64_t length, bool shared) {
  bool pause = false;
  {
    std::lock_guard guard(mutex_);
    // Short-circuit: locks_ only moves on while a pause before a lock is armed.
    pause = pauseBeforeLock_ > 0 && ++locks_ == pauseBeforeLock_;
  }
  if (pause) Pause(pauseNotifyFd_, pauseResumeFd_);
  // The pause comes first, so a paused lock request can still be the one that fails.
  if (Strike(TCallKind::ckLock)) return TLockResult::lrFailed;
  const TLockResult result = OSFileSystem().Lock(fd, offset, length, shared);
  if (result == TLockResult::lrBusy) {
    int waitFd = -1;
    {
      std::lock_guard guard(mutex_);
      // The swap leaves -1 behind, so only the first busy lock after NotifyWhenALockWaits writes
      // its byte.
      std::swap(waitFd, lockWaitFd_);
    }
    if (waitFd >= 0) {
      const char byte = 'w';
      (void)!write(waitFd, &byte, 1);
    }
  }
  return result;
}

bool TFaultyFileSystem::Unlock(int fd, std::int64_t offset, std::int64_t length) {
  // A struck unlock reports failure without releasing the real lock.
  if (Strike(TCallKind::ckUnlock)) return false;
  return OSFileSystem().Unlock(fd, offset, length);
}
bool TFaultyFileSystem::Probe(int fd, std::int64_t offset, std::int64_t length, bool shared, TOSLockProbe& probe) {
  return OSFileSystem().Probe(fd, offset, length, shared, probe);
}
int TFaultyFileSystem::Delete(const std::string& path) {
  Change();
  return OSFileSystem().Delete(path); }
int TFaultyFileSystem::Rename(const std::string& oldPath, const std::string& newPath) {
  Change();
  // A struck rename returns EIO whatever fault_ holds and leaves both paths as they were.
  if (Strike(TCallKind::ckRename)) return EIO;
  return OSFileSystem().Rename(oldPath, newPath);
}

}  // namespace tarn::testing
