// The shared buffer cache: lookups, eviction order, growth and shrinking.
#include <gtest/gtest.h>

#include "storage/files/buffer_cache.h"

namespace tarn {
namespace {

struct TToyBuffer : TCachedBuffer {
  int resets = 0;
  int value = 0;
  void Reset(std::int32_t n) {
    SetNumberValue(n);
    SetDirty(false);
    ClearUseCount();
    value = 0;
    ++resets;
  }
  void Copy(const TToyBuffer& other) {
    value = other.value;
    SetDirty(other.Dirty());
  }
};

struct CacheFixture : ::testing::Test {
  int created = 0;
  TBufferCache<TToyBuffer> cache{2, 3, TARN_INDEXCORRUPT, [this] {
                                   ++created;
                                   return std::make_unique<TToyBuffer>();
                                 }};
  int flushes = 0;
  TBufferCache<TToyBuffer>::TFlush flush = [this] {
    ++flushes;
    bool wrote = false;
    for (TToyBuffer* b : cache.DirtyUnused()) {
      b->SetDirty(false);
      wrote = true;
    }
    return wrote;
  };
};

TEST_F(CacheFixture, EvictsTheLeastRecentlyUsedCleanUnusedBuffer) {
  cache.SetCapacity(3);
  for (int n : {5, 1, 3}) cache.Acquire(n, flush, true);
  ASSERT_EQ(cache.Count(), 3u);
  EXPECT_EQ(cache.Sorted()[0]->Number(), 1);
  EXPECT_EQ(cache.Sorted()[2]->Number(), 5);
  ASSERT_NE(cache.Find(5), nullptr);  // 5 becomes most recent; 1 is now least
  EXPECT_EQ(cache.Statistics().Hits, 1u);
  cache.Acquire(7, flush, true);
  EXPECT_EQ(cache.Peek(1), nullptr);
  EXPECT_NE(cache.Peek(3), nullptr);
  EXPECT_EQ(cache.Find(2), nullptr);
  EXPECT_EQ(created, 3);  // the victim's instance was reused
}

// A search for a victim moves the dirty buffers it passes to the front, so
// the next search does not walk past them again: once clean, they go after
// the clean buffers that were more recent than them.
TEST_F(CacheFixture, DirtyBuffersPassedOverMoveToTheFront) {
  cache.SetCapacity(4);
  for (int n : {1, 2, 3, 4}) cache.Acquire(n, flush, false);
  cache.Peek(1)->SetDirty(true);
  cache.Peek(2)->SetDirty(true);
  cache.Acquire(5, flush, false);
  EXPECT_EQ(cache.Peek(3), nullptr);  // the least recent clean one
  cache.Peek(1)->SetDirty(false);
  cache.Peek(2)->SetDirty(false);
  cache.Acquire(6, flush, false);
  EXPECT_EQ(cache.Peek(4), nullptr);
  cache.Acquire(7, flush, false);
  EXPECT_EQ(cache.Peek(1), nullptr);
  cache.Acquire(8, flush, false);
  EXPECT_EQ(cache.Peek(2), nullptr);
  EXPECT_NE(cache.Peek(5), nullptr);
  EXPECT_EQ(cache.Count(), 4u);
}

TEST_F(CacheFixture, DirtyAndUsedBuffersAreNeverEvicted) {
  cache.SetCapacity(2);
  TToyBuffer* a = cache.Acquire(1, flush, false);
  TToyBuffer* b = cache.Acquire(2, flush, false);
  a->SetDirty(true);
  b->IncUseCount();
  cache.Acquire(3, flush, false);  // nothing evictable, no flush allowed: grows by 3
  EXPECT_EQ(cache.Capacity(), 5u);
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_EQ(flushes, 0);
  EXPECT_TRUE(cache.Peek(1)->Dirty());

  // With flushing allowed, a full cache writes first and then evicts.
  cache.SetCapacity(3);
  cache.Peek(3)->SetDirty(true);
  cache.Acquire(4, flush, true);
  EXPECT_EQ(flushes, 1);
  EXPECT_EQ(cache.Count(), 3u);
  EXPECT_NE(cache.Peek(2), nullptr);  // in use, kept
}

TEST_F(CacheFixture, ShrinkReturnsToNominalCapacityAndAcquiringACachedNumberIsCorrupt) {
  cache.SetCapacity(1);
  for (int n = 1; n <= 4; ++n) cache.Acquire(n, flush, false)->SetDirty(true);
  EXPECT_EQ(cache.Count(), 4u);
  cache.Shrink(1, flush, true);
  EXPECT_EQ(cache.Count(), 1u);
  EXPECT_EQ(cache.Capacity(), 1u);
  try {
    cache.Acquire(cache.Sorted()[0]->Number(), flush, true);
    FAIL();
  } catch (const ETarnEngineError& e) {
    EXPECT_EQ(e.ErrorCode(), TARN_INDEXCORRUPT);
  }
  cache.FreeAll();
  EXPECT_EQ(cache.Count(), 0u);
  EXPECT_EQ(cache.Find(1), nullptr);
}

TEST(InstanceStack, KeepsAtMostItsLimit) {
  int created = 0;
  TInstanceStack<TToyBuffer> stack(1, [&] {
    ++created;
    return std::make_unique<TToyBuffer>();
  });
  auto a = stack.Take();
  auto b = stack.Take();
  stack.Return(a);
  stack.Return(b);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(stack.Size(), 1u);
  auto c = stack.Take();
  EXPECT_EQ(created, 2);
  EXPECT_NE(c, nullptr);
}

// A change touches a clean buffer, a dirty one (an earlier change's) and brings
// in a new one; its undo puts the dirty one back as it was and takes the others
// out (the file holds the clean one).
TEST_F(CacheFixture, UndoPutsBackWhatTheChangeTouched) {
  cache.SetCapacity(8);
  TToyBuffer* clean = cache.Acquire(1, flush, false);
  clean->value = 10;
  TToyBuffer* dirty = cache.Acquire(2, flush, false);
  dirty->value = 20;
  dirty->SetDirty(true);
  TToyBuffer* untouched = cache.Acquire(4, flush, false);
  untouched->value = 40;
  untouched->SetDirty(true);

  cache.BeginUndo();
  TToyBuffer* a = cache.Find(1);
  a->value = 11;
  a->SetDirty(true);
  TToyBuffer* b = cache.Use(2);
  b->value = 21;
  b->value = 22;  // touched twice: the state before the change is kept once
  cache.Find(2)->value = 23;
  TToyBuffer* fresh = cache.Acquire(3, flush, false);
  fresh->value = 30;
  fresh->SetDirty(true);
  ASSERT_TRUE(cache.RollbackUndo());

  EXPECT_EQ(cache.Peek(1), nullptr) << "clean before the change: the file holds it as it was";
  ASSERT_NE(cache.Peek(2), nullptr);
  EXPECT_EQ(cache.Peek(2)->value, 20);
  EXPECT_TRUE(cache.Peek(2)->Dirty());
  EXPECT_EQ(cache.Peek(3), nullptr);
  EXPECT_EQ(cache.Peek(4)->value, 40);
  EXPECT_TRUE(cache.Peek(4)->Dirty());
  EXPECT_EQ(cache.Count(), 2u);
  // A number the undo took out can be brought in again.
  EXPECT_NE(cache.Acquire(3, flush, false), nullptr);
}

TEST_F(CacheFixture, AChangeThatSucceedsKeepsItsBuffers) {
  cache.SetCapacity(8);
  cache.Acquire(1, flush, false)->value = 1;
  cache.BeginUndo();
  cache.Find(1)->value = 2;
  cache.Acquire(2, flush, false)->value = 3;
  cache.EndUndo();
  EXPECT_FALSE(cache.Undoing());
  EXPECT_EQ(cache.Peek(1)->value, 2);
  EXPECT_EQ(cache.Peek(2)->value, 3);
  // An undo after the change ended has nothing to put back.
  EXPECT_TRUE(cache.RollbackUndo());
  EXPECT_EQ(cache.Peek(1)->value, 2);
}

// A buffer evicted during the change and brought in again ends as it was
// before the change; a cache dropped during the change cannot be undone.
TEST_F(CacheFixture, UndoAcrossEvictionAndAfterADroppedCache) {
  cache.SetCapacity(1);
  cache.Acquire(1, flush, false)->value = 5;
  cache.BeginUndo();
  cache.Find(1);                          // kept: clean, value 5
  cache.Acquire(2, flush, false);         // evicts 1 (clean, unused)
  EXPECT_EQ(cache.Peek(1), nullptr);
  TToyBuffer* again = cache.Acquire(1, flush, false);  // evicts 2, 1 comes back new
  again->value = 6;
  again->SetDirty(true);
  ASSERT_TRUE(cache.RollbackUndo());
  EXPECT_EQ(cache.Peek(1), nullptr) << "the file holds buffer 1 as it was";
  EXPECT_EQ(cache.Peek(2), nullptr);

  cache.Acquire(1, flush, false);
  cache.BeginUndo();
  cache.Find(1)->value = 7;
  cache.FreeAll();
  EXPECT_FALSE(cache.RollbackUndo());
}

// A new buffer still held when the change is undone cannot be taken out.
TEST_F(CacheFixture, UndoRefusesToTakeOutABufferInUse) {
  cache.SetCapacity(4);
  cache.BeginUndo();
  TToyBuffer* held = cache.Acquire(1, flush, false);
  held->IncUseCount();
  EXPECT_FALSE(cache.RollbackUndo());
  held->DecUseCount();
}

}  // namespace
}  // namespace tarn
