// The records bitmap (set operations, counts, stepping to the next and previous
// set bits, resizing) against a plain model, and the pool of spare bitmaps
// under several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <random>
#include <thread>
#include <vector>

#include "storage/records/records_bitmap.h"

namespace tarn {
namespace {

// The records set in b, in order.
std::vector<std::int32_t> SetRecords(const TRecordsBitmap& b) {
  // Scans 40 records past the bitmap's size, so a bit left set beyond n shows up as a wrong
  // record. Record 0 is never asked for.
  std::vector<std::int32_t> records;
  for (std::int32_t r = 1; r <= b.GetNumOfBits() + 40; ++r) {
    if (b.IsBitSet(r)) records.push_back(r);
  }
  return records;
}

// Hands each number to SetBit unchanged, so cases can pass numbers outside 1..n and check that
// they are ignored.
TRecordsBitmap WithBits(std::int32_t n, std::initializer_list<std::int32_t> records) {
  TRecordsBitmap b(n);
  for (const std::int32_t r : records) b.SetBit(r);
  return b;
}

// Inclusive on both ends. It is empty when first is greater than last.
std::vector<std::int32_t> Range(std::int32_t first, std::int32_t last) {
  std::vector<std::int32_t> records;
  for (std::int32_t r = first; r <= last; ++r) records.push_back(r);
  return records;
}

// Duplicates are kept. For example, Join(Join({1}, Range(3, 35)), {37}) gives 1, 3..35, 37, the
// complement of {2, 36} within 37 bits.
std::vector<std::int32_t> Join(std::vector<std::int32_t> a, const std::vector<std::int32_t>& b) {
  a.insert(a.end(), b.begin(), b.end());
  std::sort(a.begin(), a.end());
  return a;
}

// One table row: build makes the bitmap under test, numberOfBits is its expected size, and
// expected lists its set records in ascending order.
struct TBitmapCase {
  const char* name;
  std::function<TRecordsBitmap()> build;
  std::int32_t numberOfBits;
  std::vector<std::int32_t> expected;
};

TEST(RecordsBitmap, OperationsGiveTheRecordsExpected) {
  // Sizes such as 37, 40 and 70 end part-way through a word, so the bits past n in the last word
  // must stay clear.
  const std::vector<TBitmapCase> cases = {
      {"bits at word edges", [] { return WithBits(70, {1, 32, 33, 64, 65, 70}); }, 70, {1, 32, 33, 64, 65, 70}},
      {"numbers outside 1..n are ignored", [] { return WithBits(40, {0, -3, 41, 1000, 40}); }, 40, {40}},
      {"clear one bit",
       [] {
         TRecordsBitmap b = WithBits(40, {3, 4, 5});
         b.ClearBit(4);
         b.ClearBit(41);
         return b;
       },
       40, {3, 5}},
      {"set all stops at n",
       [] {
         TRecordsBitmap b(37);
         b.SetBits();
         return b;
       },
       37, Range(1, 37)},
      {"inversion never reaches beyond n",
       [] {
         TRecordsBitmap b = WithBits(37, {2, 36});
         // The second word covers records 33..64. Only 33..37 of it may flip; 38..64 stay clear,
         // and SetRecords would see them.
         b.NotBits();
         return b;
       },
       37, Join(Join({1}, Range(3, 35)), {37})},
      {"shrinking and growing again leaves the dropped bits clear",
       [] {
         // Bits 34..70 were set before the shrink. After growing back to 70 they must read as
         // clear.
         TRecordsBitmap b(70);
         b.SetBits();
         b.SetNumOfBits(33);
         b.SetNumOfBits(70);
         return b;
       },
       70, Range(1, 33)},
      {"growing keeps the kept words",
       [] {
         TRecordsBitmap b = WithBits(10, {1, 10});
         b.SetNumOfBits(5000);
         b.SetBit(5000);
         return b;
       },
       5000, {1, 10, 5000}},
      {"and",
       [] {
         TRecordsBitmap b = WithBits(70, {1, 2, 33, 70});
         b.AndBits(WithBits(70, {2, 33, 34}));
         return b;
       },
       70, {2, 33}},
      {"or", [] {
         TRecordsBitmap b = WithBits(70, {1, 70});
         b.OrBits(WithBits(70, {2, 33}));
         return b;
       },
       70, {1, 2, 33, 70}},
      {"xor",
       [] {
         TRecordsBitmap b = WithBits(70, {1, 2, 33});
         b.XorBits(WithBits(70, {2, 33, 69}));
         return b;
       },
       70, {1, 69}},
      {"and with a shorter bitmap clears the words it lacks",
       [] {
         // Record 99 lies in a word the 40-bit bitmap does not have, so AND clears it. Record 40
         // lies in the shared word, where shorter has it set.
         TRecordsBitmap b = WithBits(100, {5, 40, 99});
         TRecordsBitmap shorter(40);
         shorter.SetBits();
         b.AndBits(shorter);
         return b;
       },
       100, {5, 40}},
      {"or with a longer bitmap stays within n",
       [] {
         // ORing in 100 set bits may only fill records 1..35 here.
         TRecordsBitmap b = WithBits(35, {1});
         TRecordsBitmap longer(100);
         longer.SetBits();
         b.OrBits(longer);
         return b;
       },
       35, Range(1, 35)},
      {"assign copies size and contents",
       [] {
         TRecordsBitmap b = WithBits(500, {7, 400});
         b.Assign(WithBits(33, {33}));
         return b;
       },
       33, {33}},
      {"clear all",
       [] {
         TRecordsBitmap b(64);
         b.SetBits();
         b.ClearBits();
         return b;
       },
       64, {}},
  };
  for (const TBitmapCase& c : cases) {
    SCOPED_TRACE(c.name);
    const TRecordsBitmap b = c.build();
    EXPECT_EQ(b.GetNumOfBits(), c.numberOfBits);
    // The size rounded up to a whole number of 32-bit words. For example, (37 + 31) / 32 * 32 =
    // 64, 70 gives 96, and 0 gives 0.
    EXPECT_EQ(b.GetRoundedBits(), (c.numberOfBits + 31) / 32 * 32);
    EXPECT_EQ(SetRecords(b), c.expected);
    EXPECT_EQ(b.GetTotalBitsSet(), static_cast<std::int32_t>(c.expected.size()));
    EXPECT_EQ(b.GetBufferSize() % TRecordsBitmap::kGrowBytes, 0u);
  }
}

// GetNextBitsSet moves r to the k-th set record after r and adds the records passed to counter.
// When fewer than k remain, it returns false with r at the last one found, or unchanged if none
// was found. GetPreviousBitsSet does the same downwards and subtracts from counter.
TEST(RecordsBitmap, SteppingSkipsWholeWordsAndStopsAtTheEnd) {
  TRecordsBitmap b(100);
  for (std::int32_t r = 33; r <= 64; ++r) b.SetBit(r);  // one word of all ones
  b.SetBit(5);
  b.SetBit(90);
  std::int32_t r = 0;
  std::int32_t counter = 0;
  EXPECT_TRUE(b.GetNextBitsSet(r, 1, counter));
  EXPECT_EQ(r, 5);
  EXPECT_EQ(counter, 1);
  // Starting after 5, records 33..64 are the first 32 of the 33 steps and 90 is the 33rd, so
  // counter goes from 1 to 1 + 33 = 34.
  EXPECT_TRUE(b.GetNextBitsSet(r, 33, counter));  // 32 of the full word, then 90
  EXPECT_EQ(r, 90);
  EXPECT_EQ(counter, 34);
  EXPECT_FALSE(b.GetNextBitsSet(r, 1, counter));  // nothing after 90
  EXPECT_EQ(r, 90);
  EXPECT_EQ(counter, 34);

  // Starting one past n, so the first step back lands on the last set record, 90.
  r = 101;
  counter = 34;
  EXPECT_TRUE(b.GetPreviousBitsSet(r, 1, counter));
  EXPECT_EQ(r, 90);
  // From 90, 32 steps back pass 64 down to 33, and counter goes from 33 to 1.
  EXPECT_TRUE(b.GetPreviousBitsSet(r, 32, counter));
  EXPECT_EQ(r, 33);
  EXPECT_EQ(counter, 1);
  EXPECT_FALSE(b.GetPreviousBitsSet(r, 3, counter));  // only 5 is left
  EXPECT_EQ(r, 5);
  EXPECT_EQ(counter, 0);

  // Counts set records strictly below the argument: below 6 only 5 counts, below 65 it is 5 plus
  // 33..64, and any argument past n counts all 34.
  EXPECT_EQ(b.GetPreviousTotalBitsSet(1), 0);
  EXPECT_EQ(b.GetPreviousTotalBitsSet(6), 1);
  EXPECT_EQ(b.GetPreviousTotalBitsSet(65), 33);
  EXPECT_EQ(b.GetPreviousTotalBitsSet(1000), 34);
}

// A sparse bitmap (a filter keeping a handful of records among many):
// stepping both ways passes the long clear runs and finds each bit.
TEST(RecordsBitmap, SteppingPassesLongClearRuns) {
  // 32 and 33 straddle a word edge, 4097 is the first bit of word 128, 65536 is the last bit of
  // word 2047, and 100000 is the last record. Long clear runs lie between them.
  const std::vector<std::int32_t> set = {1, 32, 33, 4097, 65536, 99999, 100000};
  TRecordsBitmap b(100000);
  for (const std::int32_t r : set) b.SetBit(r);
  std::vector<std::int32_t> forward;
  std::int32_t r = 0;
  std::int32_t counter = 0;
  while (b.GetNextBitsSet(r, 1, counter)) forward.push_back(r);
  EXPECT_EQ(forward, set);
  std::vector<std::int32_t> backward;
  // One past n. Each record found is put at the front, so the list ends up ascending.
  r = 100001;
  while (b.GetPreviousBitsSet(r, 1, counter)) backward.insert(backward.begin(), r);
  EXPECT_EQ(backward, set);
  // Forward stepping added 7 to counter and backward stepping took the same 7 away.
  EXPECT_EQ(counter, 0);
  TRecordsBitmap empty(100000);
  r = 0;
  EXPECT_FALSE(empty.GetNextBitsSet(r, 1, counter));
  r = 100001;
  EXPECT_FALSE(empty.GetPreviousBitsSet(r, 1, counter));
}

// The model: a flag per record number 1..n (index 0 unused).
struct TModel {
  // Index 0 is unused, so the size is n + 1. Get answers false outside 1..n, which matches how the
  // bitmap ignores such numbers.
  std::vector<bool> bits;
  std::int32_t n() const { return static_cast<std::int32_t>(bits.size()) - 1; }
  bool Get(std::int32_t r) const { return r >= 1 && r <= n() && bits[static_cast<std::size_t>(r)]; }
};

// Checks every record from -1 to n + 33 and the total. It then makes 20 random probes of counting
// and of stepping both ways, with starts from -2 to n + 3 and step counts from 0 to 80.
void ExpectSame(const TRecordsBitmap& b, const TModel& m, std::mt19937& random) {
  ASSERT_EQ(b.GetNumOfBits(), m.n());
  std::int32_t total = 0;
  for (std::int32_t r = -1; r <= m.n() + 33; ++r) {
    ASSERT_EQ(b.IsBitSet(r), m.Get(r)) << "record " << r;
    total += m.Get(r) ? 1 : 0;
  }
  ASSERT_EQ(b.GetTotalBitsSet(), total);
  std::uniform_int_distribution<std::int32_t> start(-2, m.n() + 3);
  std::uniform_int_distribution<std::int32_t> steps(0, 80);
  for (int probe = 0; probe < 20; ++probe) {
    const std::int32_t from = start(random);
    std::int32_t before = 0;
    // Counts the model's set records in 1..from-1, capped at n. For any from of 1 or less this is
    // 0.
    for (std::int32_t r = 1; r < from && r <= m.n(); ++r) before += m.Get(r) ? 1 : 0;
    ASSERT_EQ(b.GetPreviousTotalBitsSet(from), before) << "before " << from;

    const std::int32_t k = steps(random);
    // Forward from 'from' in the model.
    std::int32_t expectR = from;
    std::int32_t found = 0;
    // Negative starts begin at record 1. With k = 0 nothing is searched, so the call must succeed
    // with r and counter unchanged.
    for (std::int32_t r = std::max(from + 1, 1); r <= m.n() && found < k; ++r) {
      if (m.Get(r)) {
        ++found;
        expectR = r;
      }
    }
    std::int32_t r = from;
    // Seeded with 7 rather than 0, to show that stepping adds to the caller's counter instead of
    // overwriting it.
    std::int32_t counter = 7;
    ASSERT_EQ(b.GetNextBitsSet(r, k, counter), found == k) << "next from " << from << " k " << k;
    ASSERT_EQ(r, expectR);
    ASSERT_EQ(counter, 7 + found);

    // Backward from 'from' in the model.
    expectR = from;
    found = 0;
    // Starts beyond n begin the downward search at n.
    for (std::int32_t q = std::min(from - 1, m.n()); q >= 1 && found < k; --q) {
      if (m.Get(q)) {
        ++found;
        expectR = q;
      }
    }
    r = from;
    // Backward stepping subtracts from the counter, so it starts high enough to stay positive.
    counter = 1000;
    ASSERT_EQ(b.GetPreviousBitsSet(r, k, counter), found == k) << "previous from " << from << " k " << k;
    ASSERT_EQ(r, expectR);
    ASSERT_EQ(counter, 1000 - found);
  }
}

TEST(RecordsBitmap, RandomOperationsAgreeWithAModel) {
  // A fixed seed, so a failing run and step can be replayed.
  std::mt19937 random(20261210);
  for (int run = 0; run < 40; ++run) {
    // Sizes include 0, which gives an empty bitmap with no words.
    std::uniform_int_distribution<std::int32_t> sizes(0, 300);
    TRecordsBitmap b(sizes(random));
    TModel m{std::vector<bool>(static_cast<std::size_t>(b.GetNumOfBits()) + 1)};
    for (int step = 0; step < 60; ++step) {
      // Numbers from -1 to n + 2 reach outside the bitmap. The model changes only within 1..n.
      std::uniform_int_distribution<std::int32_t> record(-1, m.n() + 2);
      // Runs of ones now and then, so whole-word skipping is exercised.
      const int op = std::uniform_int_distribution<int>(0, 11)(random);
      switch (op) {
        case 0:
        case 1:
        case 2: {
          const std::int32_t r = record(random);
          b.SetBit(r);
          if (r >= 1 && r <= m.n()) m.bits[static_cast<std::size_t>(r)] = true;
          break;
        }
        case 3: {
          const std::int32_t r = record(random);
          b.ClearBit(r);
          if (r >= 1 && r <= m.n()) m.bits[static_cast<std::size_t>(r)] = false;
          break;
        }
        case 4: {
          b.NotBits();
          for (std::size_t r = 1; r < m.bits.size(); ++r) m.bits[r] = !m.bits[r];
          break;
        }
        case 5: {
          const std::int32_t n = sizes(random);
          b.SetNumOfBits(n);
          // Records a resize adds come in clear, and a shrink drops the records past the new n.
          m.bits.resize(static_cast<std::size_t>(n) + 1, false);
          break;
        }
        case 6:
        case 7:
        case 8: {
          // A second bitmap, mostly of the same size, sometimes shorter or longer.
          std::int32_t n = m.n();
          // One time in four the other bitmap gets a random size, so mismatched lengths are
          // exercised.
          if (std::uniform_int_distribution<int>(0, 3)(random) == 0) n = sizes(random);
          TRecordsBitmap other(n);
          TModel o{std::vector<bool>(static_cast<std::size_t>(n) + 1)};
          // The upper bound is at least 1, because a distribution over 1..0 would be invalid when
          // n is 0.
          const std::int32_t from = std::uniform_int_distribution<std::int32_t>(1, std::max(n, 1))(random);
          const std::int32_t length = std::uniform_int_distribution<std::int32_t>(0, 80)(random);
          for (std::int32_t r = from; r < from + length && r <= n; ++r) {
            other.SetBit(r);
            o.bits[static_cast<std::size_t>(r)] = true;
          }
          // Combines over this bitmap's records only. Past the other bitmap's n, o.Get is false,
          // so AND clears those records and OR and XOR leave them as they are.
          for (std::size_t r = 1; r < m.bits.size(); ++r) {
            const bool theirs = o.Get(static_cast<std::int32_t>(r));
            if (op == 6) m.bits[r] = m.bits[r] && theirs;
            if (op == 7) m.bits[r] = m.bits[r] || theirs;
            if (op == 8) m.bits[r] = m.bits[r] != theirs;
          }
          if (op == 6) b.AndBits(other);
          if (op == 7) b.OrBits(other);
          if (op == 8) b.XorBits(other);
          break;
        }
        case 9: {
          b.SetBits();
          std::fill(m.bits.begin() + 1, m.bits.end(), true);
          break;
        }
        case 10: {
          // Copies into a default-constructed bitmap, clears the original, then assigns the copy
          // back. Size and contents must come back unchanged.
          TRecordsBitmap copy;
          copy.Assign(b);
          b.ClearBits();
          b.Assign(copy);
          break;
        }
        default: {
          const std::int32_t from = record(random);
          // 64 consecutive records always cover at least one whole aligned 32-bit word, so
          // whole-word skipping is exercised.
          for (std::int32_t r = from; r < from + 64; ++r) {
            b.SetBit(r);
            if (r >= 1 && r <= m.n()) m.bits[static_cast<std::size_t>(r)] = true;
          }
          break;
        }
      }
      // Stops the test at the first mismatch, reporting which run, step and operation caused it.
      ASSERT_NO_FATAL_FAILURE(ExpectSame(b, m, random)) << "run " << run << " step " << step << " op " << op;
    }
  }
}

// Return takes ownership and nulls the caller's pointer. The next Take hands back that same object
// with its bits cleared but its size kept.
TEST(RecordsBitmapPool, ReusesTheLastReturnedBitmapCleared) {
  TRecordsBitmapStack pool;
  auto a = pool.Take();
  a->SetNumOfBits(100);
  a->SetBits();
  TRecordsBitmap* const address = a.get();
  pool.Return(a);
  EXPECT_EQ(a, nullptr);
  EXPECT_EQ(pool.Size(), 1u);
  auto b = pool.Take();
  EXPECT_EQ(b.get(), address);
  EXPECT_EQ(b->GetNumOfBits(), 100);  // the number of bits as left
  EXPECT_EQ(b->GetTotalBitsSet(), 0);
  EXPECT_EQ(pool.Size(), 0u);
}

// Returns beyond kPoolLimit are not kept. Every returned pointer is still nulled.
TEST(RecordsBitmapPool, KeepsAtMostItsLimit) {
  TRecordsBitmapStack pool;
  std::vector<std::unique_ptr<TRecordsBitmap>> taken;
  for (std::size_t i = 0; i < TRecordsBitmapStack::kPoolLimit + 10; ++i) taken.push_back(pool.Take());
  for (auto& bitmap : taken) pool.Return(bitmap);
  EXPECT_EQ(pool.Size(), TRecordsBitmapStack::kPoolLimit);
  for (const auto& bitmap : taken) EXPECT_EQ(bitmap, nullptr);
}

// Uses the shared pool. Each thread sizes its bitmaps to 64 + t, so a bitmap also held by another
// thread would show the wrong count.
TEST(RecordsBitmapPool, ThreadsTakeAndReturnAtOnce) {
  CreateRecordsBitmapPool();
  ASSERT_TRUE(RecordsBitmapPoolExists());
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  // One counter per thread, indexed by t, so threads never write the same element.
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &faults] {
      std::mt19937 random(static_cast<unsigned>(t));
      for (int round = 0; round < kRounds; ++round) {
        // Several at a time, so the pool both runs dry and overflows.
        std::vector<std::unique_ptr<TRecordsBitmap>> mine;
        const int count = std::uniform_int_distribution<int>(1, 20)(random);
        for (int i = 0; i < count; ++i) {
          auto bitmap = GetNewRecordsBitmapInstance();
          // A bitmap handed out is empty and belongs to this thread alone.
          if (bitmap->GetTotalBitsSet() != 0) ++faults[static_cast<std::size_t>(t)];
          bitmap->SetNumOfBits(64 + t);
          bitmap->SetBits();
          mine.push_back(std::move(bitmap));
        }
        for (auto& bitmap : mine) {
          if (bitmap->GetTotalBitsSet() != 64 + t) ++faults[static_cast<std::size_t>(t)];
          ReturnRecordsBitmapInstance(bitmap);
          if (bitmap != nullptr) ++faults[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[static_cast<std::size_t>(t)], 0) << "thread " << t;
  // After all threads finish, the pool holds some bitmaps but no more than its limit. Freeing the
  // pool then leaves none.
  EXPECT_LE(RecordsBitmapPoolSize(), TRecordsBitmapStack::kPoolLimit);
  EXPECT_GT(RecordsBitmapPoolSize(), 0u);
  FreeRecordsBitmapPool();
  EXPECT_FALSE(RecordsBitmapPoolExists());
  EXPECT_EQ(RecordsBitmapPoolSize(), 0u);
}

// With no pool, GetNewRecordsBitmapInstance still makes a bitmap, and returning it nulls the
// pointer without creating a pool.
TEST(RecordsBitmapPool, WithoutAPoolBitmapsAreMadeAndDestroyed) {
  FreeRecordsBitmapPool();
  auto bitmap = GetNewRecordsBitmapInstance();
  ASSERT_NE(bitmap, nullptr);
  bitmap->SetNumOfBits(10);
  ReturnRecordsBitmapInstance(bitmap);
  EXPECT_EQ(bitmap, nullptr);
  EXPECT_EQ(RecordsBitmapPoolSize(), 0u);
}

}  // namespace
}  // namespace tarn
