// The cache machinery shared by data records, index pages and BLOB blocks:
// a base for cached buffers (number, dirty flag, use count, links of the
// most-recently-used list), a pool of spare instances, and the cache itself
// (a double-ended queue sorted by number with binary search, a most-recently-used list, a
// nominal capacity that grows when nothing can be evicted, and statistics).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "core/invariant.h"

namespace tarn {

class TCachedBuffer;

// Where a buffer whose state is to be kept at its first change reports that
// change (see TBufferCache::KeepForUndo).
class TUndoKeeper {
 public:
  virtual void KeepBeforeChange(TCachedBuffer& buffer) noexcept = 0;

 protected:
  ~TUndoKeeper() = default;
};

class TCachedBuffer {
 public:
  TCachedBuffer() = default;
  TCachedBuffer(const TCachedBuffer&) = delete;
  TCachedBuffer& operator=(const TCachedBuffer&) = delete;

  std::int32_t Number() const noexcept { return number_; }
  bool Dirty() const noexcept { return dirty_; }
  void SetDirty(bool dirty) noexcept { dirty_ = dirty; }
  std::uint16_t UseCount() const noexcept { return useCount_; }
  bool InUse() const noexcept { return useCount_ > 0; }
  void IncUseCount() noexcept {
    if (useCount_ < UINT16_MAX) ++useCount_;
  }
  void DecUseCount() noexcept {
    if (useCount_ > 0) --useCount_;
  }
  void ClearUseCount() noexcept { useCount_ = 0; }

 protected:
  void SetNumberValue(std::int32_t number) noexcept { number_ = number; }
  // Called by a buffer type that copies on change (kCopiesOnChange) at the
  // start of every change of its contents: the undo of the change under way
  // takes its copy of the buffer now, before the first change.
  void PrepareChange() noexcept {
    if (undoKeeper_ != nullptr) undoKeeper_->KeepBeforeChange(*this);
  }

 private:
  template <class T>
  friend class TBufferCache;

  std::int32_t number_ = 0;
  bool dirty_ = false;
  std::uint16_t useCount_ = 0;
  // The cache's undo generation when this buffer's state before the change was
  // kept (see TBufferCache::BeginUndo).
  std::uint32_t undoMark_ = 0;
  // Set while the undo waits for this buffer's first change to copy it, with
  // the undo entry the copy belongs to.
  TUndoKeeper* undoKeeper_ = nullptr;
  std::size_t undoEntry_ = 0;
  TCachedBuffer* newer_ = nullptr;
  TCachedBuffer* older_ = nullptr;
};

// Spare instances of one file, up to a limit; instances beyond it are freed.
template <class T>
class TInstanceStack {
 public:
  using TFactory = std::function<std::unique_ptr<T>()>;

  TInstanceStack(std::size_t limit, TFactory factory) : limit_(limit), factory_(std::move(factory)) {}

  std::unique_ptr<T> Take() {
    if (spare_.empty()) return factory_();
    std::unique_ptr<T> instance = std::move(spare_.back());
    spare_.pop_back();
    return instance;
  }
  void Return(std::unique_ptr<T>& instance) {
    if (!instance) return;
    if (spare_.size() < limit_) spare_.push_back(std::move(instance));
    instance.reset();
  }
  void Clear() noexcept { spare_.clear(); }
  std::size_t Size() const noexcept { return spare_.size(); }

 private:
  std::size_t limit_;
  TFactory factory_;
  std::vector<std::unique_ptr<T>> spare_;
};

struct TCacheStatistics {
  std::uint32_t Hits = 0;
  std::uint32_t Misses = 0;
  std::uint32_t Reads = 0;
  std::uint32_t Writes = 0;
};

// A buffer type whose changes all call PrepareChange first: its undo copies
// a dirty buffer at its first change instead of when the change is handed it,
// so a change that only reads a buffer copies nothing.
template <class T>
concept CopiesOnChange = T::kCopiesOnChange;

// T derives from TCachedBuffer and provides Reset(number): resize to the
// current buffer size, zero, take the number, clean, use count 0.
template <class T>
class TBufferCache final : private TUndoKeeper {
 public:
  // Writes dirty unused buffers; answers whether anything was written.
  using TFlush = std::function<bool()>;
  // The buffers in number order. A double-ended queue: a walk through a file
  // evicts at one end what it adds at the other, without shifting the rest.
  using TList = std::deque<std::unique_ptr<T>>;

  TBufferCache(std::size_t poolLimit, std::size_t growStep, TarnErrorCode corruptCode,
               typename TInstanceStack<T>::TFactory factory)
      : ownPool_(std::make_unique<TInstanceStack<T>>(poolLimit, std::move(factory))),
        pool_(ownPool_.get()),
        growStep_(growStep),
        corruptCode_(corruptCode) {}
  // A cache that shares the spare instances of its file with the file's other
  // caches; the pool must outlive the cache.
  TBufferCache(TInstanceStack<T>& sharedPool, std::size_t growStep, TarnErrorCode corruptCode)
      : pool_(&sharedPool), growStep_(growStep), corruptCode_(corruptCode) {}
  ~TBufferCache() { Unlink(); }
  TBufferCache(const TBufferCache&) = delete;
  TBufferCache& operator=(const TBufferCache&) = delete;

  // The table name errors carry.
  void SetTableName(std::string name) { tableName_ = std::move(name); }

  std::size_t Count() const noexcept { return sorted_.size(); }
  std::size_t Capacity() const noexcept { return capacity_; }
  void SetCapacity(std::size_t capacity) noexcept { capacity_ = capacity; }
  TCacheStatistics& Statistics() noexcept { return stats_; }
  const TCacheStatistics& Statistics() const noexcept { return stats_; }

  // The cached buffer of number n, moved to the front of the
  // most-recently-used list and counted as a hit; nullptr when not cached.
  // The first four most-recently-used entries are checked before the search.
  T* Find(std::int32_t n) {
    TCachedBuffer* entry = head_;
    for (int i = 0; i < 4 && entry != nullptr; ++i, entry = entry->older_) {
      if (entry->number_ == n) {
        MoveToFront(entry);
        ++stats_.Hits;
        T* found = static_cast<T*>(entry);
        KeepForUndo(*found);
        return found;
      }
    }
    T* found = Peek(n);
    if (found != nullptr) {
      MoveToFront(found);
      ++stats_.Hits;
      KeepForUndo(*found);
    }
    return found;
  }

  // The cached buffer of number n moved to the front, without counting.
  T* Use(std::int32_t n) {
    T* found = Peek(n);
    if (found != nullptr) {
      MoveToFront(found);
      KeepForUndo(*found);
    }
    return found;
  }

  // Calls f(buffer) for each cached buffer numbered first..last, in number
  // order, without touching the lists.
  template <class F>
  void ForEachBetween(std::int32_t first, std::int32_t last, F&& f) const {
    for (auto it = LowerBound(first); it != sorted_.end() && (*it)->Number() <= last; ++it) f(**it);
  }

  // The cached buffer of number n without touching the lists.
  T* Peek(std::int32_t n) const noexcept {
    const auto it = LowerBound(n);
    return it != sorted_.end() && (*it)->Number() == n ? it->get() : nullptr;
  }

  // A buffer for number n (which must not be cached), zeroed, at the front
  // of the most-recently-used list and at its place in the sorted list.
  // flush runs when nothing can be evicted and mayFlush is set; owners clear it
  // while a change or transaction is under way, so that nothing of a change is
  // written before it has succeeded (the cache grows instead).
  T* Acquire(std::int32_t n, const TFlush& flush, bool mayFlush) {
    std::unique_ptr<T> buffer;
    if (sorted_.size() < capacity_) {
      buffer = pool_->Take();
    } else {
      T* victim = FindVictim();
      if (victim == nullptr && mayFlush && flush && flush()) victim = FindVictim();
      if (victim == nullptr) {
        // Nothing can go (a transaction or a change keeps every buffer): the
        // cache grows by an eighth at least, so that a cache of many dirty
        // buffers is not searched for a victim at every new one.
        capacity_ += std::max(growStep_, capacity_ / 8);
        buffer = pool_->Take();
      } else {
        if (victim->Number() == n) Corrupt();
        buffer = Detach(victim);
      }
    }
    // One search finds both the place and a buffer of that number already
    // cached (which would be a corrupt cache; the victim was checked above);
    // the evicted one was clean and unused, so taking it first loses nothing.
    const auto place = LowerBound(n);
    if (place != sorted_.end() && (*place)->Number() == n) {
      pool_->Return(buffer);
      Corrupt();
    }
    buffer->undoKeeper_ = nullptr;
    buffer->Reset(n);
    T* raw = buffer.get();
    sorted_.insert(place, std::move(buffer));
    LinkFront(raw);
    if (undoing_) {
      // Not cached before: undoing the change takes it out again.
      undo_.push_back(TUndoEntry{n, false, false, nullptr});
      raw->undoMark_ = undoGeneration_;
    }
    return raw;
  }

  // Buffers that are dirty and not in use, in number order.
  std::vector<T*> DirtyUnused() const {
    std::vector<T*> result;
    for (const auto& buffer : sorted_) {
      if (buffer->Dirty() && !buffer->InUse()) result.push_back(buffer.get());
    }
    return result;
  }

  // Every cached buffer, in number order.
  const TList& Sorted() const noexcept { return sorted_; }

  // Returns every buffer to the pool without writing.
  void FreeAll() {
    if (undoing_) undoLost_ = true;
    ForgetPendingCopies();
    Unlink();
    for (auto& buffer : sorted_) pool_->Return(buffer);
    sorted_.clear();
  }

  // Shrinks back to the nominal capacity: evictable buffers nearest the tail
  // go back to the pool (flushing once when none is evictable); the capacity
  // becomes the number of buffers left.
  void Shrink(std::size_t nominal, const TFlush& flush, bool mayFlush) {
    bool flushed = false;
    while (sorted_.size() > nominal) {
      T* victim = FindVictim();
      if (victim == nullptr && !flushed && mayFlush && flush) {
        flushed = true;
        if (flush()) victim = FindVictim();
      }
      if (victim == nullptr) break;
      std::unique_ptr<T> buffer = Detach(victim);
      pool_->Return(buffer);
    }
    capacity_ = std::max(nominal, sorted_.size());
  }

  // Removes every buffer from the cache and hands them over (for sorting);
  // Adopt puts a list back, renumbered by the caller, in number order.
  TList TakeAll() {
    if (undoing_) undoLost_ = true;
    ForgetPendingCopies();
    Unlink();
    return std::exchange(sorted_, {});
  }
  void Adopt(TList buffers) {
    FreeAll();
    sorted_ = std::move(buffers);
    std::sort(sorted_.begin(), sorted_.end(), [](const auto& a, const auto& b) { return a->Number() < b->Number(); });
    for (auto it = sorted_.rbegin(); it != sorted_.rend(); ++it) LinkFront(it->get());
  }

  // --- undo of one change ---------------------------------------------------
  // From BeginUndo to EndUndo or RollbackUndo, the first time the change is
  // handed a buffer (Find, Use) its state is kept: a dirty buffer (an earlier
  // change not yet written) is copied (for a type that copies on change, at
  // its first change, so that what the change only reads is never copied), a
  // clean one is only noted, as the file holds what it holds; a buffer
  // acquired for a number that was not cached is noted as new. A
  // change takes every buffer it changes after it began (nothing holds cached
  // buffers between operations). Only the buffers a change touches are copied,
  // so undo costs nothing in proportion to what earlier changes left in the
  // cache (a transaction's dirty buffers stay where they are).
  void BeginUndo() noexcept {
    DropUndo();
    undoing_ = true;
    undoLost_ = false;
    if (++undoGeneration_ == 0) ++undoGeneration_;
  }
  // The change succeeded: what was kept goes.
  void EndUndo() noexcept {
    undoing_ = false;
    DropUndo();
  }
  bool Undoing() const noexcept { return undoing_; }
  // The change failed: every buffer it touched is put back as it was, and the
  // buffers it brought in go. Answers false when that is impossible (the cache
  // was dropped or handed over during the change, a new buffer is still in use
  // or cannot be restored): the caller then drops the whole cache.
  bool RollbackUndo() noexcept {
    undoing_ = false;
    bool restored = !undoLost_;
    try {
      for (auto it = undo_.rbegin(); restored && it != undo_.rend(); ++it) restored = Restore(*it);
    } catch (...) {
      restored = false;
    }
    DropUndo();
    return restored;
  }

  std::unique_ptr<T> TakeInstance() { return pool_->Take(); }
  void ReturnInstance(std::unique_ptr<T>& instance) { pool_->Return(instance); }
  // Spare instances now in the pool.
  std::size_t SpareInstances() const noexcept { return pool_->Size(); }

 private:
  // One buffer's state before the change: not cached, cached and clean (the
  // file holds it), or cached and dirty with a copy of it.
  // A dirty entry without Copy is a buffer not changed since it was noted
  // (its copy is taken at its first change). Builds with assertions keep a
  // copy of such a buffer anyway and check that it did not change unseen.
  struct TUndoEntry {
    std::int32_t Number;
    bool Cached;
    bool Dirty;
    std::unique_ptr<T> Copy;
    std::unique_ptr<T> Check = nullptr;
  };

  void KeepForUndo(T& buffer) {
    if (!undoing_ || buffer.undoMark_ == undoGeneration_) return;
    std::unique_ptr<T> copy;
    std::unique_ptr<T> check;
    if (buffer.Dirty()) {
      if constexpr (CopiesOnChange<T>) {
        buffer.undoKeeper_ = this;
        buffer.undoEntry_ = undo_.size();
#ifndef NDEBUG
        check = pool_->Take();
        check->Copy(buffer);
#endif
      } else {
        copy = pool_->Take();
        copy->Copy(buffer);
      }
    }
    undo_.push_back(TUndoEntry{buffer.Number(), true, buffer.Dirty(), std::move(copy), std::move(check)});
    buffer.undoMark_ = undoGeneration_;
  }

  void KeepBeforeChange(TCachedBuffer& changing) noexcept override {
    changing.undoKeeper_ = nullptr;
    if (!undoing_ || changing.undoMark_ != undoGeneration_ || changing.undoEntry_ >= undo_.size()) return;
    TUndoEntry& entry = undo_[changing.undoEntry_];
    if (entry.Number != changing.Number() || !entry.Dirty || entry.Copy) return;
    try {
      entry.Copy = pool_->Take();
      entry.Copy->Copy(static_cast<T&>(changing));
    } catch (...) {
      // Without the copy the change cannot be undone buffer by buffer: a
      // failed change then drops the whole cache.
      entry.Copy.reset();
      undoLost_ = true;
    }
  }

  // A buffer still waiting for its first change has not changed since it was
  // noted (checked where assertions are built) and stops waiting.
  void SettlePending(TUndoEntry& entry) noexcept {
    if (!entry.Dirty || entry.Copy) return;
    T* current = Peek(entry.Number);
    if (current == nullptr) return;
    if (current->undoKeeper_ == this) current->undoKeeper_ = nullptr;
    if constexpr (CopiesOnChange<T>) {
      // (A cache dropped during the change holds other buffers by now.)
      TARN_ASSERT(undoLost_ || !entry.Check || current->SameContent(*entry.Check));
    }
  }

  void ForgetPendingCopies() noexcept {
    for (auto& buffer : sorted_) {
      if (buffer->undoKeeper_ == this) buffer->undoKeeper_ = nullptr;
    }
  }

  // Entries are restored newest first, so a number noted twice (kept, evicted,
  // brought in again) ends as the oldest entry says.
  bool Restore(TUndoEntry& entry) {
    T* current = Peek(entry.Number);
    if (!entry.Dirty) {
      // New, or clean before: the file holds it as it was, the cache need not.
      if (current == nullptr) return true;
      if (current->InUse()) return entry.Cached && !current->Dirty();
      std::unique_ptr<T> buffer = Detach(current);
      pool_->Return(buffer);
      return true;
    }
    // Dirty before: a change cannot have written it, so it was not evicted.
    if (current == nullptr) return false;
    if (!entry.Copy) {
      SettlePending(entry);  // never changed: it is as it was
      return true;
    }
    current->Copy(*entry.Copy);
    current->number_ = entry.Number;
    current->dirty_ = entry.Dirty;
    return true;
  }

  void DropUndo() noexcept {
    for (TUndoEntry& entry : undo_) {
      SettlePending(entry);
      for (std::unique_ptr<T>* copy : {&entry.Copy, &entry.Check}) {
        try {
          if (*copy) pool_->Return(*copy);
        } catch (...) {
          copy->reset();  // the pool could not grow: the copy is simply freed
        }
      }
    }
    undo_.clear();
  }

  typename TList::const_iterator LowerBound(std::int32_t n) const {
    return std::lower_bound(sorted_.begin(), sorted_.end(), n,
                            [](const std::unique_ptr<T>& b, std::int32_t value) { return b->Number() < value; });
  }
  typename TList::iterator LowerBound(std::int32_t n) {
    return std::lower_bound(sorted_.begin(), sorted_.end(), n,
                            [](const std::unique_ptr<T>& b, std::int32_t value) { return b->Number() < value; });
  }

  [[noreturn]] void Corrupt() const { RaiseError(corruptCode_, {.Table = tableName_}); }

  T* FindVictim() noexcept {
    // Dirty or used buffers passed on the way move to the front: they cannot
    // go now, and a transaction that dirties many buffers would otherwise
    // have every search walk past all of them again (a search per new buffer
    // over a growing run of dirty ones). Their order among themselves stays.
    TCachedBuffer* const stop = head_;
    while (tail_ != nullptr) {
      TCachedBuffer* entry = tail_;
      if (!entry->Dirty() && !entry->InUse()) return static_cast<T*>(entry);
      if (entry == stop) break;
      Unlink(entry);
      LinkFront(entry);
    }
    return nullptr;
  }

  // Takes a buffer out of both lists.
  std::unique_ptr<T> Detach(T* buffer) {
    auto it = LowerBound(buffer->Number());
    if (it == sorted_.end() || it->get() != buffer) Corrupt();
    std::unique_ptr<T> owned = std::move(*it);
    sorted_.erase(it);
    Unlink(buffer);
    if (owned->undoKeeper_ == this) owned->undoKeeper_ = nullptr;
    return owned;
  }

  void LinkFront(TCachedBuffer* entry) noexcept {
    entry->older_ = head_;
    entry->newer_ = nullptr;
    if (head_ != nullptr) head_->newer_ = entry;
    head_ = entry;
    if (tail_ == nullptr) tail_ = entry;
  }
  void Unlink(TCachedBuffer* entry) noexcept {
    if (entry->newer_ != nullptr) entry->newer_->older_ = entry->older_;
    else head_ = entry->older_;
    if (entry->older_ != nullptr) entry->older_->newer_ = entry->newer_;
    else tail_ = entry->newer_;
    entry->newer_ = entry->older_ = nullptr;
  }
  void MoveToFront(TCachedBuffer* entry) noexcept {
    if (entry == head_) return;
    Unlink(entry);
    LinkFront(entry);
  }
  void Unlink() noexcept {
    for (auto& buffer : sorted_) buffer->newer_ = buffer->older_ = nullptr;
    head_ = tail_ = nullptr;
  }

  std::unique_ptr<TInstanceStack<T>> ownPool_;
  TInstanceStack<T>* pool_;
  TList sorted_;
  TCachedBuffer* head_ = nullptr;  // most recently used
  TCachedBuffer* tail_ = nullptr;  // least recently used
  std::size_t capacity_ = 0;
  std::size_t growStep_;
  TarnErrorCode corruptCode_;
  std::string tableName_;
  TCacheStatistics stats_;
  std::vector<TUndoEntry> undo_;
  std::uint32_t undoGeneration_ = 0;
  bool undoing_ = false;
  bool undoLost_ = false;  // the cache was dropped or handed over during the change
};

}  // namespace tarn
