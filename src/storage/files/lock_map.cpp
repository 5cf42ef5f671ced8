// Lock map operations with their retry loops.
#include "storage/files/lock_map.h"

#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "storage/files/kept_locks.h"

namespace tarn {
namespace {

class TSleepWaiter final : public TLockWaiter {
 public:
  // Blocks the calling thread for the whole pause.
  void Wait(std::uint32_t milliseconds) override {
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
  }
};

class TRandomTokens final : public TTokenSource {
 public:
  std::uint16_t NextToken() override {
    // Each thread has one engine, seeded once from random_device, so threads draw without shared
    // state. The range 1..65535 excludes token 0.
    thread_local std::mt19937 engine{std::random_device{}()};
    std::uniform_int_distribution<int> distribution(1, 65535);
    return static_cast<std::uint16_t>(distribution(engine));
  }
};

}  // namespace

TLockWaiter& DefaultLockWaiter() {
  // One function-local static, shared by every TLockMap built with the default constructor.
  static TSleepWaiter waiter;
  return waiter;
}

TTokenSource& DefaultTokenSource() {
  static TRandomTokens tokens;
  return tokens;
}

// Example with retryCount 2 and nothing kept: try, wait, try, wait, try, then false, which is
// three attempts and two waits. With a kept lock, the first retry follows at once after giving it
// up, giving three attempts and one wait. A retryCount of 0 makes a single attempt.
bool RetryLock(const std::function<TLockResult()>& attempt, const TLockRetry& retry, TLockWaiter& waiter) {
  for (std::uint32_t retries = 0;; ++retries) {
    const TLockResult result = attempt();
    if (result == TLockResult::lrLocked) return true;
    if (result == TLockResult::lrFailed || retries >= retry.retryCount) return false;
    // Never wait while keeping a lock that needs not be kept: one of them
    // may be what stands in the way, so the attempt is made again at once.
    if (retries == 0 && GiveUpKeptLocks()) continue;
    waiter.Wait(retry.waitMilliseconds);
  }
}

bool TLockMap::LockDataWrite(TFileHandler& data) const {
  return RetryLock([&] { return data.TryLockRegion(DataWriteLockOffset, 1); }, InternalLockRetry, *waiter_);
}

// Unlocks make one attempt through LockRegion(false, ...), without RetryLock.
bool TLockMap::UnlockDataWrite(TFileHandler& data) const { return data.LockRegion(false, DataWriteLockOffset, 1); }

bool TLockMap::DataWriteLocked(TFileHandler& data) const { return data.RegionLocked(DataWriteLockOffset, 1); }

bool TLockMap::LockJournal(TFileHandler& data) const {
  return RetryLock([&] { return data.TryLockRegion(JournalLockOffset, 1); }, InternalLockRetry, *waiter_);
}

bool TLockMap::UnlockJournal(TFileHandler& data) const { return data.LockRegion(false, JournalLockOffset, 1); }

// Example: record 1 maps to byte 0xFFFFFFFD, the table range's last byte, and MaxRecordLockNumber
// maps to byte 0.
bool TLockMap::LockRecord(TFileHandler& data, std::uint32_t record, const TLockRetry& retry) const {
  if (record == 0 || record > MaxRecordLockNumber) return false;
  return RetryLock([&] { return data.TryLockRegion(RecordLockOffset(record), 1); }, retry, *waiter_);
}

bool TLockMap::UnlockRecord(TFileHandler& data, std::uint32_t record) const {
  if (record == 0 || record > MaxRecordLockNumber) return false;
  return data.LockRegion(false, RecordLockOffset(record), 1);
}

bool TLockMap::UnlockRecords(TFileHandler& data, std::span<const std::uint32_t> descending) const {
  std::vector<std::int64_t> offsets;
  offsets.reserve(descending.size());
  bool ok = true;
  for (const std::uint32_t record : descending) {
    // An out-of-range number is dropped but makes the answer false; the valid records are still
    // released.
    if (record == 0 || record > MaxRecordLockNumber) {
      ok = false;
      continue;
    }
    // Descending records give ascending offsets, the order UnlockBytes walks. For example, records
    // 7, 6, 5 give 0xFFFFFFF7, 0xFFFFFFF8, 0xFFFFFFF9.
    offsets.push_back(RecordLockOffset(record));
  }
  // UnlockBytes is evaluated first, so it runs even when some number was invalid.
  return data.UnlockBytes(offsets) && ok;
}

bool TLockMap::LockTable(TFileHandler& data, const TLockRetry& retry) const {
  return RetryLock([&] { return data.TryLockRegion(TableLockOffset, TableLockLength); }, retry, *waiter_);
}

bool TLockMap::UnlockTable(TFileHandler& data) const { return data.LockRegion(false, TableLockOffset, TableLockLength); }

bool TLockMap::LockSemaphore(TFileHandler& data, std::uint32_t semaphore, const TLockRetry& retry) const {
  // Semaphore 1 maps to 0xF4143DFB and 1024 to 0xF41439FC, both below the table range and above
  // the journal byte.
  if (semaphore < 1 || semaphore > MaxSemaphore) return false;
  return RetryLock([&] { return data.TryLockRegion(SemaphoreLockOffset(semaphore), 1); }, retry, *waiter_);
}

bool TLockMap::UnlockSemaphore(TFileHandler& data, std::uint32_t semaphore) const {
  if (semaphore < 1 || semaphore > MaxSemaphore) return false;
  return data.LockRegion(false, SemaphoreLockOffset(semaphore), 1);
}

bool TLockMap::LockWrite(TFileHandler& file) const {
  // The writer range 0xFFFEFFFF..0xFFFFFFFE contains the byte of every token 1..65535, so the
  // writer range overlaps any reader token.
  return RetryLock([&] { return file.TryLockRegion(WriteLockOffset, WriteLockLength); }, InternalLockRetry, *waiter_);
}

bool TLockMap::UnlockWrite(TFileHandler& file) const { return file.LockRegion(false, WriteLockOffset, WriteLockLength); }

std::uint16_t TLockMap::DrawToken() const {
  // Token 0 would name the byte just past the writer range; it is never used.
  for (int i = 0; i < 16; ++i)
    if (const std::uint16_t token = tokens_->NextToken(); token != 0) return token;
  // Token 1 is the fallback after 16 zero draws.
  return 1;
}

bool TLockMap::LockRead(TFileHandler& file, std::uint16_t& token) const {
  std::uint16_t drawn = 0;
  const bool locked = RetryLock(
      [&] {
        // A token is redrawn for each attempt, including the immediate one after kept locks are
        // given up.
        drawn = DrawToken();
        return file.TryLockRegion(ReadTokenOffset(drawn), 1, lkShared);
      },
      InternalLockRetry, *waiter_);
  // The token is copied out only on success, so a failed lock leaves the caller's token as it was.
  if (locked) token = drawn;
  return locked;
}

bool TLockMap::UnlockRead(TFileHandler& file, std::uint16_t token) const {
  // Token 0 is never drawn, so it names no held read lock.
  if (token == 0) return false;
  return file.LockRegion(false, ReadTokenOffset(token), 1);
}

}  // namespace tarn
