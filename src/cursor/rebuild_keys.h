// TRebuildKeys: the keys an index rebuild gathers from the records, per index
// slot, and their load into the emptied slots. Keys of unique indexes are kept
// in key order as they come, so that a record whose key is already there can
// be refused; the keys of the other indexes (each ends with the record ID) and
// of the text index are sorted once at the end. Each slot's tree is then built
// bottom-up from its sorted keys (TBTreeLoader), with no descent per key.
//
// A text key is held as its field, its word (one copy per distinct word) and
// its record ID; the words are put in the index's order once, so that sorting
// the text keys compares numbers instead of words. Text keys equal in that
// order (the same word of the same field for two records with one record ID)
// are loaded once, as adding a text key that is already present adds nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "storage/btree/index_file.h"
#include "storage/keys/key_layout.h"

namespace tarn {

class TRebuildKeys {
 public:
  TRebuildKeys();
  ~TRebuildKeys();
  TRebuildKeys(const TRebuildKeys&) = delete;
  TRebuildKeys& operator=(const TRebuildKeys&) = delete;

  // Declares a slot and the layout its keys are compared with (the text
  // slot included). A checked slot keeps its keys ordered as they come, for
  // Holds.
  void AddSlot(std::size_t slot, const TKeyLayout& layout, bool checked);
  // Whether a checked slot holds a key equal to key already.
  bool Holds(std::size_t slot, const std::uint8_t* key) const;
  // The key of record r in a slot (key size bytes).
  void Add(std::size_t slot, const std::uint8_t* key, std::int32_t r);
  // The text key of a word of a field of record r.
  void AddText(std::uint16_t field, std::string_view word, std::int32_t recordID, std::int32_t r);

  // Builds every declared slot's tree from its keys; the slots must be empty.
  void Load(TIndexFile& file, TCacheClient* cursor);

 private:
  struct TSlot;
  struct TTextEntry {
    std::uint32_t Field = 0;  // the field number's key bytes, as a big-endian number
    std::uint32_t Rank = 0;   // the word's place in the index's order (equal words share it)
    std::uint32_t Id = 0;     // the record ID's key bytes, as a big-endian number
    std::uint32_t Word = 0;   // which word
    std::int32_t Record = 0;
  };
  TSlot& SlotOf(std::size_t slot) const;
  void LoadText(TIndexFile& file, TCacheClient* cursor, const TSlot& slot);

  std::vector<std::unique_ptr<TSlot>> slots_;
  std::unordered_map<std::string, std::uint32_t> wordIds_;
  std::vector<std::string> words_;
  std::vector<TTextEntry> text_;
};

}  // namespace tarn
