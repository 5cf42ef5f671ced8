// TRebuildKeys (see rebuild_keys.h).
#include "cursor/rebuild_keys.h"

#include <algorithm>
#include <cstring>

#include "core/errors.h"
#include "storage/btree/btree_loader.h"
#include "storage/formats/index_header.h"
#include "storage/keys/key_compare.h"
#include "storage/keys/key_encoding.h"

namespace tarn {

struct TRebuildKeys::TSlot {
  // Orders positions in Keys by the slot's layout; a key given by its bytes
  // is looked up the same way.
  struct TLess {
    using is_transparent = void;
    const TSlot* Owner;
    // Position i of a slot maps to byte offset i * KeySize in Keys; for example, with KeySize 12,
    // position 3 starts at byte 36.
    const std::uint8_t* At(std::uint32_t i) const { return Owner->Keys.data() + i * Owner->KeySize; }
    bool operator()(std::uint32_t a, std::uint32_t b) const {
      return CompareKeys(Owner->Layout, At(a), At(b), Owner->KeySize) < 0;
    }
    // The mixed overloads, together with is_transparent, let Ordered.find take raw key bytes, so
    // Holds can look a key up without first appending it to Keys.
    bool operator()(std::uint32_t a, const std::uint8_t* b) const {
      return CompareKeys(Owner->Layout, At(a), b, Owner->KeySize) < 0;
    }
    bool operator()(const std::uint8_t* a, std::uint32_t b) const {
      return CompareKeys(Owner->Layout, a, At(b), Owner->KeySize) < 0;
    }
  };

  TSlot(std::size_t slot, const TKeyLayout& layout, bool checked)
      : Slot(slot), Layout(layout), KeySize(layout.KeySize()), Checked(checked), Ordered(TLess{this}) {}

  std::size_t Slot;
  TKeyLayout Layout;
  std::size_t KeySize;
  bool Checked;
  std::vector<std::uint8_t> Keys;
  std::vector<std::int32_t> Records;
  std::set<std::uint32_t, TLess> Ordered;  // checked slots: every key, in key order
};

TRebuildKeys::TRebuildKeys() = default;
TRebuildKeys::~TRebuildKeys() = default;

void TRebuildKeys::AddSlot(std::size_t slot, const TKeyLayout& layout, bool checked) {
  slots_.push_back(std::make_unique<TSlot>(slot, layout, checked));
}

// Looks the slot up by a linear scan over the declared slots; a slot number never passed to
// AddSlot raises TARN_INDEXCORRUPT.
TRebuildKeys::TSlot& TRebuildKeys::SlotOf(std::size_t slot) const {
  for (const auto& s : slots_)
    if (s->Slot == slot) return *s;
  RaiseError(TARN_INDEXCORRUPT);
}

bool TRebuildKeys::Holds(std::size_t slot, const std::uint8_t* key) const {
  const TSlot& s = SlotOf(slot);
  // An unchecked slot never inserts into Ordered, so Holds on it always answers false.
  return s.Ordered.find(key) != s.Ordered.end();
}

void TRebuildKeys::Add(std::size_t slot, const std::uint8_t* key, std::int32_t r) {
  TSlot& s = SlotOf(slot);
  // The position is taken before appending, so it names the new key. If a checked slot already
  // holds an equal key, set::insert adds nothing: the duplicate stays in Keys and Records, but
  // Load never reaches it.
  const auto index = static_cast<std::uint32_t>(s.Records.size());
  s.Keys.insert(s.Keys.end(), key, key + s.KeySize);
  s.Records.push_back(r);
  if (s.Checked) s.Ordered.insert(index);
}

void TRebuildKeys::AddText(std::uint16_t field, std::string_view word, std::int32_t recordID, std::int32_t r) {
  std::uint8_t bytes[4];
  TTextEntry entry;
  FlipWordBits(field, bytes);
  // Field and Id hold the big-endian numbers of their key bytes, so comparing the numbers orders
  // them as the bytes would; for example, bytes 0x01 0x02 give 0x0102 = 258.
  entry.Field = static_cast<std::uint32_t>(bytes[0]) << 8 | bytes[1];
  FlipIntegerBits(recordID, bytes);
  entry.Id = static_cast<std::uint32_t>(bytes[0]) << 24 | static_cast<std::uint32_t>(bytes[1]) << 16 |
             static_cast<std::uint32_t>(bytes[2]) << 8 | bytes[3];
  // The word is cut to the bytes a key can hold before lookup, so words that agree in that prefix
  // share one entry. A new word gets the next index, words_.size().
  const auto [at, added] = wordIds_.try_emplace(std::string(word.substr(0, kTextKeyWordBytes)),
                                                static_cast<std::uint32_t>(words_.size()));
  if (added) words_.push_back(at->first);
  entry.Word = at->second;
  entry.Record = r;
  text_.push_back(entry);
}

void TRebuildKeys::Load(TIndexFile& file, TCacheClient* cursor) {
  for (const auto& owned : slots_) {
    const TSlot& s = *owned;
    if (s.Layout.Kind == kkText) {
      LoadText(file, cursor, s);
      continue;
    }
    TBTreeLoader loader(file, cursor, s.Slot);
    if (s.Checked) {
      // Ordered already yields positions in key order, so no sort is needed.
      for (const std::uint32_t i : s.Ordered) loader.Add(s.Keys.data() + i * s.KeySize, s.Records[i]);
    } else {
      // Only the 32-bit positions are sorted, not the key bytes themselves.
      std::vector<std::uint32_t> order(s.Records.size());
      for (std::uint32_t i = 0; i < order.size(); ++i) order[i] = i;
      // Equal keys keep the order of their records.
      std::stable_sort(order.begin(), order.end(), TSlot::TLess{&s});
      for (const std::uint32_t i : order) loader.Add(s.Keys.data() + i * s.KeySize, s.Records[i]);
    }
    loader.Finish();
  }
}

void TRebuildKeys::LoadText(TIndexFile& file, TCacheClient* cursor, const TSlot& slot) {
  // The words in the index's order, as the word part of a key compares them.
  auto keyOf = [](std::uint8_t* key, std::uint32_t field, const std::string& word, std::uint32_t id) {
    // The key is zeroed first, so a short word is padded with zero bytes. Byte 0 is 1, bytes 1 and
    // 2 hold the field big-endian, then the word, then the four-byte ID big-endian.
    std::memset(key, 0, kTextIndexKeySize);
    key[0] = 1;
    key[1] = static_cast<std::uint8_t>(field >> 8);
    key[2] = static_cast<std::uint8_t>(field);
    std::memcpy(key + kTextKeyPrefixBytes, word.data(), std::min(word.size(), kTextKeyWordBytes));
    for (int b = 0; b < 4; ++b)
      key[kTextKeyPrefixBytes + kTextKeyWordBytes + b] = static_cast<std::uint8_t>(id >> (24 - 8 * b));
  };
  // keyOf always writes kTextIndexKeySize bytes, so a slot declared with any other size is
  // refused.
  if (slot.KeySize != kTextIndexKeySize) RaiseError(TARN_INDEXCORRUPT);
  std::vector<std::uint8_t> wordKeys(words_.size() * kTextIndexKeySize);
  // Every word key is built with field 0 and ID 0, so two word keys can differ only in their word
  // bytes.
  for (std::size_t w = 0; w < words_.size(); ++w) keyOf(wordKeys.data() + w * kTextIndexKeySize, 0, words_[w], 0);
  std::vector<std::uint32_t> byWord(words_.size());
  for (std::uint32_t w = 0; w < byWord.size(); ++w) byWord[w] = w;
  auto compareWords = [&](std::uint32_t a, std::uint32_t b) {
    return CompareKeys(slot.Layout, wordKeys.data() + a * kTextIndexKeySize, wordKeys.data() + b * kTextIndexKeySize,
                       kTextIndexKeySize);
  };
  std::sort(byWord.begin(), byWord.end(), [&](std::uint32_t a, std::uint32_t b) { return compareWords(a, b) < 0; });
  std::vector<std::uint32_t> rank(words_.size());
  // Words that compare equal under the layout share a rank. For example, sorted words comparing A
  // < B == B' < C get ranks 0, 1, 1, 2.
  for (std::size_t i = 0; i < byWord.size(); ++i)
    rank[byWord[i]] = i == 0 ? 0 : rank[byWord[i - 1]] + (compareWords(byWord[i - 1], byWord[i]) != 0 ? 1 : 0);
  for (TTextEntry& e : text_) e.Rank = rank[e.Word];

  // The sort is stable, so entries equal in field, rank and ID stay in the order they were added,
  // and the first one added is the one loaded.
  std::stable_sort(text_.begin(), text_.end(), [](const TTextEntry& a, const TTextEntry& b) {
    if (a.Field != b.Field) return a.Field < b.Field;
    if (a.Rank != b.Rank) return a.Rank < b.Rank;
    return a.Id < b.Id;
  });
  TBTreeLoader loader(file, cursor, slot.Slot);
  std::uint8_t key[kTextIndexKeySize];
  const TTextEntry* last = nullptr;
  for (const TTextEntry& e : text_) {
    // Equal entries sit next to each other after the sort, so comparing each entry with the last
    // one loaded drops every repeat.
    if (last != nullptr && last->Field == e.Field && last->Rank == e.Rank && last->Id == e.Id) continue;
    keyOf(key, e.Field, words_[e.Word], e.Id);
    loader.Add(key, e.Record);
    last = &e;
  }
  loader.Finish();
}

}  // namespace tarn
