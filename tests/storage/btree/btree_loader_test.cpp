// Trees built bottom-up from sorted entries: every shape the loader can make
// (empty, one root leaf, a full leaf and one more entry, several levels,
// compressed leaves, the text-index slot without lower counts) passes the
// engine's structural check, holds exactly the entries given, survives a
// round trip through the file, and goes on working under the insert and
// delete drivers.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "btree_test_support.h"
#include "storage/btree/btree_loader.h"

namespace tarn {
namespace {

using btree_testing::CheckTree;
using btree_testing::RaisedCode;
using btree_testing::TIndexFixture;
using btree_testing::TKey;
using btree_testing::TSlotSpec;

struct TLoadCase {
  const char* Name;
  std::size_t Slot;
  TSlotSpec Shape;
  int Count;
  int Levels;  // expected depth of the tree (0: empty; -1: compressed, not worked out)
};

// Distinct keys in the slot's order: a shared prefix, a number in the middle
// and zero tails, so that compressed leaves hold varying entry sizes.
std::vector<TKey> Keys(const TLoadCase& c, const TPageKeyComparator& cmp) {
  std::vector<TKey> keys;
  const std::size_t ks = c.Shape.KeySize;
  std::mt19937 rng(static_cast<unsigned>(c.Count) + ks);
  for (int i = 0; i < c.Count; ++i) {
    TKey key(ks, 0);
    key[0] = 1;
    const std::uint32_t v = static_cast<std::uint32_t>(i) * 7919u;
    for (std::size_t b = 0; b < 4 && 1 + b < ks; ++b) key[1 + b] = static_cast<std::uint8_t>(v >> (24 - 8 * b));
    for (std::size_t b = 5; b < ks / 2; ++b) key[b] = static_cast<std::uint8_t>('A' + rng() % 3);
    keys.push_back(key);
  }
  std::sort(keys.begin(), keys.end(),
            [&](const TKey& a, const TKey& b) { return cmp.CompareKeys(a.data(), b.data(), ks) < 0; });
  keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
  return keys;
}

class BTreeLoad : public ::testing::TestWithParam<TLoadCase> {};

TEST_P(BTreeLoad, SortedEntriesMakeASoundTree) {
  const TLoadCase c = GetParam();
  TIndexFixture fx("load");
  fx.DefineSlot(c.Slot, c.Shape);
  const auto keys = Keys(c, fx.Comparator(c.Slot));
  {
    TBTreeLoader loader(*fx.file, &fx.cursor, c.Slot);
    for (std::size_t i = 0; i < keys.size(); ++i) loader.Add(keys[i].data(), static_cast<std::int32_t>(i + 1));
    loader.Finish();
    EXPECT_EQ(loader.KeyCount(), static_cast<std::int64_t>(keys.size()));
  }
  auto expectEntries = [&](const btree_testing::TTreeReport& report) {
    ASSERT_EQ(report.Entries.size(), keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i) {
      EXPECT_EQ(report.Entries[i].first, keys[i]) << "entry " << i;
      EXPECT_EQ(report.Entries[i].second, static_cast<std::int32_t>(i + 1));
    }
  };
  {
    const auto report = CheckTree(*fx.file, &fx.cursor, c.Slot, fx.Comparator(c.Slot));
    if (c.Levels >= 0) {
      EXPECT_EQ(report.Levels, c.Levels);
    }
    expectEntries(report);
  }
  if (keys.empty()) {
    EXPECT_EQ(fx.file->GetRootPageNumber(c.Slot), 0);
    return;
  }
  // From the file, as another session would read it.
  fx.FlushAndDrop();
  expectEntries(CheckTree(*fx.file, &fx.cursor, c.Slot, fx.Comparator(c.Slot)));
  if (c.Slot != kTextIndexSlot) {
    EXPECT_EQ(fx.Tree(c.Slot).GetKeyCount(), static_cast<std::int64_t>(keys.size()));
  }
  for (std::size_t i = 0; i < keys.size(); i += std::max<std::size_t>(1, keys.size() / 50)) {
    EXPECT_TRUE(fx.Tree(c.Slot).VerifyIndexKey(keys[i].data(), static_cast<std::int32_t>(i + 1)));
  }
  // The drivers take over: every other key goes, then the keys come back.
  for (std::size_t i = 0; i < keys.size(); i += 2) fx.Tree(c.Slot).RemoveIndexKey(keys[i].data());
  CheckTree(*fx.file, &fx.cursor, c.Slot, fx.Comparator(c.Slot));
  // The check reads the free pages as ordinary pages; the inserts take them
  // from the file again.
  fx.FlushAndDrop();
  for (std::size_t i = 0; i < keys.size(); i += 2)
    fx.Tree(c.Slot).AddIndexKey(keys[i].data(), static_cast<std::int32_t>(i + 1));
  expectEntries(CheckTree(*fx.file, &fx.cursor, c.Slot, fx.Comparator(c.Slot)));
}

// An integer key (5 bytes, uncompressed) fills 453 entries a leaf and 314 a
// branch; a 200-byte key 20 a leaf and 19 a branch; the 68-byte text key
// 61 a branch of the text slot.
INSTANTIATE_TEST_SUITE_P(
    Shapes, BTreeLoad,
    ::testing::Values(TLoadCase{"Empty", 0, TSlotSpec{5, true, false, icNone}, 0, 0},
                      TLoadCase{"OneKey", 0, TSlotSpec{5, true, false, icNone}, 1, 1},
                      TLoadCase{"FullRootLeaf", 0, TSlotSpec{5, true, false, icNone}, 453, 1},
                      TLoadCase{"OneKeyMoreThanALeaf", 0, TSlotSpec{5, true, false, icNone}, 454, 2},
                      TLoadCase{"ShortLastLeaf", 1, TSlotSpec{5, true, false, icNone}, 3 * 453 + 10, 2},
                      TLoadCase{"FourLevels", 2, TSlotSpec{200, false, false, icNone}, 20 * 19 * 19 + 7, 4},
                      TLoadCase{"Descending", 3, TSlotSpec{200, true, true, icNone}, 1000, 3},
                      TLoadCase{"FullCompression", 4, TSlotSpec{26, false, false, icFull}, 5000, -1},
                      TLoadCase{"DuplicateBytes", 5, TSlotSpec{40, true, false, icDuplicateByte}, 3000, -1},
                      TLoadCase{"TrailingBytes", 6, TSlotSpec{130, false, false, icTrailingByte}, 800, -1},
                      TLoadCase{"TextSlot", kTextIndexSlot, TSlotSpec{68, false, false, icFull}, 20000, -1},
                      TLoadCase{"TextSlotThreeLevels", kTextIndexSlot, TSlotSpec{68, false, false, icNone},
                                57 * 61 + 1, 3}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(BTreeLoadRefusal, ASlotThatHoldsATreeIsNotLoaded) {
  TIndexFixture fx("load-refused");
  fx.DefineSlot(0, TSlotSpec{5, true, false, icNone});
  fx.Tree(0).AddIndexKey(btree_testing::IntKey(1).data(), 1);
  EXPECT_EQ(RaisedCode([&] { TBTreeLoader loader(*fx.file, &fx.cursor, 0); }), TARN_INDEXCORRUPT);
}

}  // namespace
}  // namespace tarn
