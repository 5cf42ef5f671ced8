// Page images: packing and unpacking of branch pages, the four leaf
// compressions and data pages, scrambling, the compressed size, and the
// refusal of damaged images.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "btree_test_support.h"
#include "storage/formats/byte_codec.h"
#include "storage/btree/page.h"
#include "storage/formats/scrambling.h"

namespace tarn {
namespace {

using btree_testing::RaisedCode;
using btree_testing::TKey;
using btree_testing::TKeyLess;

using TImage = std::array<std::uint8_t, kPageSize>;

// Builds the settings every page here is given before Initialize or Read. Slot defaults to 1 and
// encryption to off; slot 32 is the one the text-index test below gets branches without lower
// counts from.
TPageSettings Settings(std::uint16_t keySize, std::uint8_t compression, bool unique, std::uint8_t slot = 1,
                       bool encrypted = false) {
  TPageSettings s;
  s.KeySize = keySize;
  s.Compression = compression;
  s.Unique = unique;
  s.Slot = slot;
  s.Encrypted = encrypted;
  return s;
}

// Keys with shared prefixes and zero tails, so both compressions bite.
std::vector<TKey> SortedKeys(std::uint16_t keySize, int count, unsigned seed, bool unique) {
  // Draws random keys until `count` distinct ones exist. The set removes duplicates and returns
  // them in TKeyLess order, which is the order the pages are filled in.
  std::mt19937 rng(seed);
  std::set<TKey, TKeyLess> keys;
  // Small keys have few distinct values.
  if (keySize <= 9) count = std::min(count, 600);
  while (static_cast<int>(keys.size()) < count) {
    TKey key(keySize, 0);
    // Non-unique keys keep their last 4 bytes apart as a record-ID tail. Those bytes get values 0
    // to 2 below, so equal string bodies still give distinct keys.
    const std::size_t body = unique ? keySize : keySize - 4;
    // Only the first 1 to `body` bytes are drawn and the rest stay zero. This gives the runs of
    // trailing zeros and the shared prefixes the compressions work on.
    const std::size_t used = 1 + rng() % body;
    for (std::size_t i = 0; i < used; ++i) key[i] = static_cast<std::uint8_t>("AB\0C"[rng() % 4]);
    if (!unique) {
      for (std::size_t i = 0; i < 4; ++i) key[keySize - 4 + i] = static_cast<std::uint8_t>(rng() % 3);
    }
    keys.insert(key);
  }
  return {keys.begin(), keys.end()};
}

// Inserts the sorted keys at 1-based positions 1..n with record numbers 1000+i. The last argument
// is the lower count, 7i+1 on branches and 0 on leaves, which ExpectSameEntries later compares
// through GetLowerKeyEntryCount.
void Fill(TPage& page, const std::vector<TKey>& keys, bool branch) {
  for (std::size_t i = 0; i < keys.size(); ++i) {
    page.InsertKeyEntry(static_cast<int>(i + 1), keys[i].data(), static_cast<std::int32_t>(1000 + i),
                        branch ? static_cast<std::int32_t>(7 * i + 1) : 0);
  }
}

// The ASSERT on the counts stops the check before the loop, so it never reads past the end of the
// shorter page.
void ExpectSameEntries(const TPage& a, const TPage& b) {
  ASSERT_EQ(a.NumberOfKeyEntries(), b.NumberOfKeyEntries());
  for (int i = 1; i <= a.NumberOfKeyEntries(); ++i) {
    EXPECT_EQ(0, std::memcmp(a.GetKeyEntryPtr(i), b.GetKeyEntryPtr(i), a.KeySize())) << "entry " << i;
    EXPECT_EQ(a.GetRecordNumber(i), b.GetRecordNumber(i));
    EXPECT_EQ(a.GetLowerKeyEntryCount(i), b.GetLowerKeyEntryCount(i));
  }
}

struct TCodecCase {
  std::uint16_t KeySize;
  std::uint8_t Compression;
  bool Unique;
  bool Encrypted;
};

class PageRoundTrip : public ::testing::TestWithParam<TCodecCase> {};

// Fills a page until it overflows and backs off by one entry. It then writes the image, reads it
// back, and compares the header fields, the packed size and every entry.
TEST_P(PageRoundTrip, LeafAndBranchImagesUnpackToTheSameEntries) {
  const TCodecCase c = GetParam();
  const TPageSettings settings = Settings(c.KeySize, c.Compression, c.Unique, 1, c.Encrypted);
  for (const bool branch : {false, true}) {
    TPage page;
    page.SetSettings(settings);
    page.Initialize();
    page.SetPageType(branch ? ptBranch : ptLeaf);
    page.SetLeftPageNumber(17);
    page.SetRightPageNumber(23);
    // As many keys as fit.
    const auto keys = SortedKeys(c.KeySize, 2000, c.KeySize * 31u + c.Compression, c.Unique);
    for (const TKey& key : keys) {
      // NumberOfKeyEntries is read before the insert, so entry n gets record number n+4; branches
      // get lower count 3.
      page.InsertKeyEntry(page.NumberOfKeyEntries() + 1, key.data(), page.NumberOfKeyEntries() + 5, branch ? 3 : 0);
      // An insert past capacity is kept but flagged, and Write refuses an overflowed page.
      // Removing the last entry leaves the fullest page that can still be written.
      if (page.PageDataOverflowed()) {
        page.DeleteKeyEntry(page.NumberOfKeyEntries());
        break;
      }
    }
    // At least two entries are needed so that packing against the previous entry is exercised.
    ASSERT_GT(page.NumberOfKeyEntries(), 1);
    TImage image{};
    page.Write(image);
    EXPECT_FALSE(page.Dirty());
    TPage back;
    back.SetSettings(settings);
    // With false the entries are unpacked; ReuseDropsTheEntries shows that true discards them.
    back.Read(image, false);
    EXPECT_EQ(back.PageType(), branch ? ptBranch : ptLeaf);
    EXPECT_EQ(back.LeftPageNumber(), 17);
    EXPECT_EQ(back.RightPageNumber(), 23);
    EXPECT_EQ(back.CompressedSize(), page.CompressedSize());
    ExpectSameEntries(page, back);
    // The stored header carries the packed size of compressed leaves only.
    TImage plain = image;
    // The header is checked on a decrypted copy. Its layout, as the damage test writes it, is type
    // at byte 0, count at 1, left at 3, right at 7 and packed size at 11.
    if (c.Encrypted) DecryptBuffer(plain.data(), plain.size(), kRecordSeeds);
    EXPECT_EQ(codec::GetU16(plain.data(), 1), page.NumberOfKeyEntries());
    // Branches and uncompressed leaves store 0 in the packed-size field.
    EXPECT_EQ(codec::GetU16(plain.data(), 11), page.IsCompressedLeaf() ? page.CompressedSize() : 0);
    if (c.Encrypted) {
      EXPECT_NE(plain, image);
    }
  }
}

// Covers every compression, unique and non-unique keys, encryption, and key sizes from 5 to 522
// bytes.
INSTANTIATE_TEST_SUITE_P(
    Compressions, PageRoundTrip,
    ::testing::Values(TCodecCase{5, icNone, true, false}, TCodecCase{5, icDuplicateByte, true, false},
                      TCodecCase{9, icTrailingByte, false, false}, TCodecCase{26, icFull, false, false},
                      TCodecCase{26, icFull, true, true}, TCodecCase{40, icDuplicateByte, false, true},
                      TCodecCase{130, icTrailingByte, true, false}, TCodecCase{522, icFull, false, false},
                      TCodecCase{522, icNone, true, true}, TCodecCase{300, icFull, true, false}));

// Inserting, replacing and deleting entries at random places adjusts the
// packed size of a compressed leaf by the entries around the change; after
// every step it must equal a count over the whole page, and the image must
// unpack to the same entries.
TEST_P(PageRoundTrip, EntryChangesKeepThePackedSizeOfTheWholePage) {
  const TCodecCase c = GetParam();
  const TPageSettings settings = Settings(c.KeySize, c.Compression, c.Unique, 1, c.Encrypted);
  std::vector<TKey> keys = SortedKeys(c.KeySize, 400, c.KeySize * 7u + c.Compression, c.Unique);
  // A seed apart from the key seed, used both to shuffle the keys and to pick the operations.
  std::mt19937 rng(c.KeySize + 11u * c.Compression);
  std::shuffle(keys.begin(), keys.end(), rng);
  TPage page;
  page.SetSettings(settings);
  page.Initialize();
  page.SetPageType(ptLeaf);
  std::vector<TKey> held;  // the page's keys in order
  // Copies the page into a fresh one and recounts the packed size from scratch. The incrementally
  // kept size must match that recount after every step.
  auto expectCounted = [&](const char* step) {
    TPage recount;
    recount.SetSettings(settings);
    recount.Copy(page);
    recount.CalculateCompressedSize();
    ASSERT_EQ(page.CompressedSize(), recount.CompressedSize()) << step << " with " << held.size() << " entries";
  };
  for (std::size_t i = 0; i < keys.size() && held.size() < 60; ++i) {
    // A value of 3 deletes when the page has entries, 2 replaces when a later entry exists, and
    // anything else inserts.
    const int choice = static_cast<int>(rng() % 4);
    if (choice == 3 && !held.empty()) {
      const int pos = 1 + static_cast<int>(rng() % held.size());
      page.DeleteKeyEntry(pos);
      held.erase(held.begin() + (pos - 1));
      expectCounted("delete");
      continue;
    }
    // Keys are distinct, so the first entry not below the key lies strictly above it. Replacing
    // that entry or inserting before it both keep `held` and the page in order.
    const auto at = std::lower_bound(held.begin(), held.end(), keys[i], TKeyLess());
    const int pos = static_cast<int>(at - held.begin()) + 1;
    if (choice == 2 && at != held.end()) {
      // The first entry not below the key takes it: the order stays.
      page.UpdateKeyEntry(pos, keys[i].data());
      *at = keys[i];
      expectCounted("update");
      continue;
    }
    page.InsertKeyEntry(pos, keys[i].data(), static_cast<std::int32_t>(i + 1), 0);
    held.insert(at, keys[i]);
    expectCounted("insert");
  }
  ASSERT_GT(held.size(), 10u);
  // An overflowed page cannot be written, so the image round trip is skipped for it.
  if (page.PageDataOverflowed()) return;
  TImage image{};
  page.Write(image);
  TPage back;
  back.SetSettings(settings);
  back.Read(image, false);
  EXPECT_EQ(back.CompressedSize(), page.CompressedSize());
  ExpectSameEntries(page, back);
}

// The layout is checked by hand: each entry stores d (the prefix shared with the previous key), t
// (a trailing-zero count), the ks-d-t remaining bytes, then a 4-byte record number.
TEST(PageCodec, FullCompressionStoresSharedPrefixAndTrailingZeros) {
  // A non-unique index over a 21-character string: presence byte, 21 bytes,
  // record ID.
  const std::uint16_t ks = 1 + 21 + 4;
  TKey a(ks, 0), b(ks, 0);
  a[0] = b[0] = 1;
  std::memcpy(a.data() + 1, "ABCDEFGHIJ", 10);
  std::memcpy(b.data() + 1, "ABCDEFGHIK", 10);
  a[ks - 1] = 1;  // record IDs
  b[ks - 1] = 2;
  TPage page;
  page.SetSettings(Settings(ks, icFull, false));
  page.Initialize();
  page.SetPageType(ptRootLeaf);
  page.InsertKeyEntry(1, a.data(), 11, 0);
  page.InsertKeyEntry(2, b.data(), 12, 0);
  TImage image{};
  page.Write(image);
  const std::uint8_t* data = image.data() + kPageHeaderSize;
  // First entry: d = 0, t = 11 (the string's unused tail), 11 bytes of key
  // and the 4 record-ID bytes, then the record number.
  EXPECT_EQ(data[0], 0);
  EXPECT_EQ(data[1], 11);
  // first = 2 + 15 + 4 = 21. The zero bytes of the record-ID tail are stored rather than counted
  // in t.
  const std::size_t first = 2 + (ks - 0 - 11) + 4;
  EXPECT_EQ(0, std::memcmp(data + 2, a.data(), 11));
  EXPECT_EQ(codec::GetI32(data, first - 4), 11);
  // Second entry shares the presence byte and "ABCDEFGHI": d = 10.
  EXPECT_EQ(data[first], 10);
  EXPECT_EQ(data[first + 1], 11);
  // The second entry stores only 'K' and the 4 record-ID bytes, 5 bytes in all, so the size is 21
  // + 2 + 5 + 4 = 32.
  EXPECT_EQ(page.CompressedSize(), first + 2 + (ks - 10 - 11) + 4);
  TPage back;
  back.SetSettings(page.Settings());
  back.Read(image, false);
  ExpectSameEntries(page, back);
}

// Bytes 1 to 299 are zero, but the trailing count stops at 254 and never reaches into the record
// ID. So 304 - 254 = 50 bytes are stored, and the size is 1 + 50 + 4 = 55.
TEST(PageCodec, TrailingCountsStopBeforeTheRecordIdAndAt254) {
  const std::uint16_t ks = 300 + 4;
  TKey key(ks, 0);
  key[0] = 1;
  key[ks - 4] = 9;  // record ID bytes are always stored
  TPage page;
  page.SetSettings(Settings(ks, icTrailingByte, false));
  page.Initialize();
  page.SetPageType(ptRootLeaf);
  page.InsertKeyEntry(1, key.data(), 1, 0);
  TImage image{};
  page.Write(image);
  EXPECT_EQ(image[kPageHeaderSize], 254);
  EXPECT_EQ(page.CompressedSize(), 1 + (ks - 254) + 4);
  TPage back;
  back.SetSettings(page.Settings());
  back.Read(image, false);
  ExpectSameEntries(page, back);
}

// Data pages bypass key packing, so every byte of the data area must come back unchanged; the
// settings play no part.
TEST(PageCodec, DataPagesKeepTheirRawBytes) {
  TPage page;
  page.SetSettings(Settings(68, icFull, true, 32));
  page.Initialize();
  page.SetPageType(ptData);
  for (std::size_t i = 0; i < kPageDataSize; ++i) page.GetPageDataPtr()[i] = static_cast<std::uint8_t>(i * 7);
  TImage image{};
  page.Write(image);
  TPage back;
  back.SetSettings(page.Settings());
  back.Read(image, false);
  EXPECT_EQ(back.PageType(), ptData);
  EXPECT_EQ(0, std::memcmp(back.GetPageDataPtr(), page.GetPageDataPtr(), kPageDataSize));
}

// Slot-32 branches store a 68-byte key and a 4-byte child number per entry, 72 bytes, so 4083/72 =
// 56 fit. In slot 1 the branches add a 4-byte lower count, 76 bytes, so 53 fit.
TEST(PageCodec, TextIndexBranchesStoreNoLowerCounts) {
  TPage page;
  page.SetSettings(Settings(68, icFull, true, 32));
  page.Initialize();
  page.SetPageType(ptRootBranch);
  EXPECT_EQ(page.GetMaximumKeyEntries(), 4083 / 72);
  const auto keys = SortedKeys(68, 3, 5, true);
  Fill(page, keys, true);
  TImage image{};
  page.Write(image);
  // Entry 2 starts right after key + child number of entry 1.
  EXPECT_EQ(0, std::memcmp(image.data() + kPageHeaderSize + 72, keys[1].data(), 68));
  TPage plain;
  plain.SetSettings(Settings(68, icNone, true, 1));
  plain.SetPageType(ptLeaf);
  EXPECT_EQ(plain.GetMaximumKeyEntries(), 4083 / 72);
  plain.SetPageType(ptBranch);
  EXPECT_EQ(plain.GetMaximumKeyEntries(), 4083 / 76);
}

// A free page is written with a zero entry count and a zeroed data area, but it keeps its right
// sibling at byte 7.
TEST(PageCodec, FreePagesAreWrittenWithoutEntries) {
  TPage page;
  page.SetSettings(Settings(5, icNone, true));
  page.Initialize();
  page.SetPageType(ptLeaf);
  Fill(page, SortedKeys(5, 10, 1, true), false);
  page.SetRightPageNumber(44);
  page.SetFree(true);
  TImage image{};
  page.Write(image);
  EXPECT_EQ(codec::GetU16(image.data(), 1), 0);
  EXPECT_EQ(codec::GetI32(image.data(), 7), 44);
  EXPECT_TRUE(std::all_of(image.begin() + kPageHeaderSize, image.end(), [](std::uint8_t b) { return b == 0; }));
}

// Damaged images: each is refused with TARN_INDEXCORRUPT.
struct TDamage {
  const char* Name;
  TPageSettings Settings;
  std::function<void(TImage&)> Damage;
};

TEST(PageCodec, DamagedImagesAreRefused) {
  // Writes the raw header fields into a zeroed image, so each case damages exactly one thing.
  auto header = [](TImage& img, std::uint8_t type, std::uint16_t count, std::int32_t left, std::int32_t right,
                   std::uint16_t size) {
    codec::PutU8(img.data(), 0, type);
    codec::PutU16(img.data(), 1, count);
    codec::PutI32(img.data(), 3, left);
    codec::PutI32(img.data(), 7, right);
    codec::PutU16(img.data(), 11, size);
  };
  const std::vector<TDamage> cases = {
      {"unknown page type", Settings(5, icNone, true), [&](TImage& i) { header(i, 9, 1, 0, 0, 0); }},
      {"leaf entries beyond the page", Settings(5, icNone, true), [&](TImage& i) { header(i, 2, 454, 0, 0, 0); }},
      {"branch entries beyond the page", Settings(5, icNone, true), [&](TImage& i) { header(i, 1, 315, 0, 0, 0); }},
      {"compressed size past 4083", Settings(5, icDuplicateByte, true),
       [&](TImage& i) { header(i, 2, 3, 0, 0, 4084); }},
      {"entries beyond the compressed size", Settings(5, icDuplicateByte, true),
       [&](TImage& i) { header(i, 2, 700, 0, 0, 4083); }},
      {"first entry shares a prefix", Settings(5, icFull, true),
       [&](TImage& i) {
         // The first entry has no predecessor, so any nonzero shared-prefix count is refused.
         header(i, 2, 1, 0, 0, 8);
         i[kPageHeaderSize] = 3;
       }},
      {"duplicate count beyond the key", Settings(5, icDuplicateByte, true),
       [&](TImage& i) {
         // Each entry here takes 1 + 5 + 4 = 10 bytes, so the second entry's count byte sits at
         // offset 10; 6 exceeds the 5-byte key.
         header(i, 2, 2, 0, 0, 20);
         i[kPageHeaderSize + 10] = 6;
       }},
      {"trailing count beyond the key", Settings(5, icTrailingByte, true),
       [&](TImage& i) {
         // A single entry of 1 + 5 + 4 = 10 bytes whose trailing count of 6 exceeds the 5-byte
         // key.
         header(i, 2, 1, 0, 0, 10);
         i[kPageHeaderSize] = 6;
       }},
      {"trailing count into the record ID", Settings(9, icTrailingByte, false),
       [&](TImage& i) {
         // In a non-unique 9-byte key only the first 5 bytes may be counted as trailing zeros, so
         // 6 reaches into the record ID.
         header(i, 2, 1, 0, 0, 10);
         i[kPageHeaderSize] = 6;
       }},
      {"negative sibling", Settings(5, icNone, true), [&](TImage& i) { header(i, 2, 1, -4, 0, 0); }},
      {"negative lower count", Settings(5, icNone, true),
       [&](TImage& i) {
         // A branch entry holds a 5-byte key and a 4-byte child number, so the lower count starts
         // at offset 9.
         header(i, 1, 1, 0, 0, 0);
         codec::PutI32(i.data(), kPageHeaderSize + 9, -1);
       }},
  };
  // Each case starts from its own zeroed image, so damage from one case never carries into the
  // next.
  for (const TDamage& c : cases) {
    TImage image{};
    c.Damage(image);
    TPage page;
    page.SetSettings(c.Settings);
    EXPECT_EQ(RaisedCode([&] { page.Read(image, false); }), TARN_INDEXCORRUPT) << c.Name;
  }
}

// A 5-byte leaf holds 4083/9 = 453 entries, so the 454th overflows it and Write raises
// TARN_INDEXCORRUPT.
TEST(PageCodec, OverflowedLeafIsNotWritten) {
  TPage page;
  page.SetSettings(Settings(5, icNone, true));
  page.Initialize();
  page.SetPageType(ptLeaf);
  Fill(page, SortedKeys(5, 454, 3, true), false);
  EXPECT_TRUE(page.PageDataOverflowed());
  TImage image{};
  EXPECT_EQ(RaisedCode([&] { page.Write(image); }), TARN_INDEXCORRUPT);
}

// Reading with reuse set drops the entries but still reports the count that was stored in the
// header.
TEST(PageCodec, ReuseDropsTheEntries) {
  TPage page;
  page.SetSettings(Settings(5, icNone, true));
  page.Initialize();
  page.SetPageType(ptLeaf);
  Fill(page, SortedKeys(5, 20, 3, true), false);
  TImage image{};
  page.Write(image);
  TPage back;
  back.SetSettings(page.Settings());
  back.Read(image, true);
  EXPECT_EQ(back.NumberOfKeyEntries(), 0);
  EXPECT_EQ(back.StoredEntryCount(), 20);
}

}  // namespace
}  // namespace tarn
