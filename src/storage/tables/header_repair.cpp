// Header verification and repair (see header_repair.h).
#include "storage/tables/header_repair.h"

#include <algorithm>
#include <memory>
#include <set>
#include <string>

#include "core/errors.h"
#include "storage/blobs/blob_file.h"
#include "storage/blobs/block.h"
#include "storage/btree/index_file.h"
#include "platform/code_page.h"
#include "storage/formats/check_header.h"
#include "storage/formats/data_header.h"
#include "storage/formats/object_names.h"
#include "storage/formats/data_types.h"
#include "storage/formats/field_definition.h"
#include "storage/formats/index_header.h"
#include "storage/formats/record_layout.h"
#include "storage/records/data_file.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

// Suffixes appended to a log line only when repairing. kFixed marks a fault this code corrects;
// kNotFixed marks one it leaves as found.
constexpr std::string_view kFixed = ", error fixed";
constexpr std::string_view kNotFixed = ", error cannot be fixed";

// Only these three types carry a declared Size; every other type must store Size 0.
bool StringLike(std::uint8_t type) { return type == dtString || type == dtBytes || type == dtVarBytes; }

// Matches the 30-character name area of TShortField<30>, so a name built by a repair is cut to fit
// it.
constexpr std::size_t kNameLength = 30;

// For example, "_" plus a 30-character name gives 31 characters, and Cut drops the last one.
std::string Cut(std::string name) {
  if (name.size() > kNameLength) name.resize(kNameLength);
  return name;
}

// A name may start with a letter, the underscore or a character 128..254.
bool NameStartValid(std::string_view upper) {
  // Callers test for an empty name first, because front() on an empty view is undefined. Byte 255
  // is not accepted.
  const auto c = static_cast<unsigned char>(upper.front());
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || (c >= 128 && c <= 254);
}

// Name comparisons go through this helper, so they ignore case and whatever TrimName removes.
std::string UpperTrimmed(std::string_view name) { return AnsiUpperCase(TrimName(name)); }

// A stored name as the log shows it: its characters up to a zero byte.
std::string StoredName(const TShortField<30>& name) {
  const std::string_view view = name.View();
  // When there is no zero byte, find gives npos and min keeps the whole view.
  return std::string(view.substr(0, std::min(view.find('\0'), view.size())));
}

// Cuts the file back to size at once (a zero-byte write truncates).
void CutFile(TFileHandler& file, std::int64_t size) {
  // The caller passes a size that leaves the fixed part plus a whole number of records or blocks.
  file.Seek(0, size);
  file.Write(nullptr, 0);
}

// The declared size the stored layout gives string-like field i (0-based),
// whose offset must be the running offset: the bytes up to the next stored
// field's offset (or the record size), less the null flag and a dtString's
// terminator; 0 when that is not a size from 1 to 250.
std::uint8_t LayoutSize(std::span<const TFieldDefinition> fields, std::size_t i, std::uint32_t running,
                        std::uint32_t recordSize) {
  // A field whose offset already disagrees with the running layout gives no usable size.
  if (fields[i].FieldOffset != running) return 0;
  std::uint32_t end = recordSize;
  for (std::size_t j = i + 1; j < fields.size(); ++j) {
    // Auto-increment fields sit at kRecordIdOffset, outside the running sequence, so the next
    // ordinary field bounds this one.
    if (IsAutoIncField(fields[j])) continue;
    end = fields[j].FieldOffset;
    break;
  }
  const std::uint32_t terminator = fields[i].DataType == dtString ? 1u : 0u;
  // This guard keeps the unsigned subtraction below from wrapping and rules out a size of 0.
  // Example: running 10 and a dtString field need an end of at least 13.
  if (end < running + 2u + terminator) return 0;
  // Example: running 10, a dtString field, and the next field at offset 20 give 20 - 10 - 1 - 1 =
  // 8.
  const std::uint32_t size = end - running - 1u - terminator;
  return size <= kMaxDeclaredFieldSize ? static_cast<std::uint8_t>(size) : 0;
}

}  // namespace

// An empty span counts as fixable.
bool FieldDefinitionsFixable(std::span<const TFieldDefinition> fields) {
  return std::none_of(fields.begin(), fields.end(), [](const TFieldDefinition& def) {
    return def.DataType == 0 || (StringLike(def.DataType) && def.Size == 0);
  });
}

// Walks the fields in stored order and builds the expected offset of each from kRecordHeaderSize.
// That layout then decides the record size, how the file is cut, and the record count. Every check
// logs and keeps going, so a single pass reports every fault.
bool RepairDataHeader(TDataFile& file, bool verifyOnly, const TRepairLog& log) {
  bool ok = true;
  std::span<TFieldDefinition> fields = file.MutableFields();
  // A field of unknown type or a string-like field of size 0 leaves the
  // record layout unknown: a repair then corrects nothing (offsets, record
  // size or a file cut to them would be guesses that can lose every record)
  // and says so in each line.
  const bool correct = !verifyOnly && FieldDefinitionsFixable(fields);
  const std::string_view fixed = correct ? kFixed : kNotFixed;
  // While only verifying, the suffix is empty, so log lines carry no fixed/not-fixed verdict.
  const std::string field = " in table header" + std::string(verifyOnly ? "" : fixed);
  TDataHeader& header = file.MutableHeader();
  std::uint32_t running = kRecordHeaderSize;
  // i is 1-based because stored field numbers are compared against it further down.
  for (std::size_t i = 1; i <= fields.size(); ++i) {
    TFieldDefinition& def = fields[i - 1];
    // These run before the checks. UpdateFieldSize is called again wherever Size changes, so the
    // PhysicalSize added to running matches the final Size.
    UpdateFieldSize(def);
    UpdateFieldDecimals(def);
    std::string name = StoredName(def.Name);
    const std::string upper = UpperTrimmed(name);
    // A blank name is logged by its stored FieldNumber, which may itself be wrong and corrected
    // only later in this loop.
    if (upper.empty()) {
      ok = false;
      log("Invalid field name (blank) for field # " + std::to_string(def.FieldNumber) + std::string(field));
      if (correct) {
        // Example: field number 4 becomes "Repaired_Fld4".
        def.Name.Assign(Cut("Repaired_Fld" + std::to_string(def.FieldNumber)));
        name = def.Name.Str();
      }
    } else if (!NameStartValid(upper)) {
      ok = false;
      log("Invalid field name (first character) for field " + name + std::string(field));
      if (correct) {
        // Example: "1abc" becomes "_1abc". A 30-character name loses its last character to Cut.
        def.Name.Assign(Cut("_" + name));
        name = def.Name.Str();
      }
    }
    if (!def.Name.LengthValid()) {
      // A stored length beyond the 30 characters of the name area.
      ok = false;
      log("Invalid field name (too long) for field " + name + std::string(field));
      // Cut(name) reassigns the name at most 30 characters long.
      if (correct) def.Name.Assign(Cut(name));
    }
    // Compares against every other field, including those already renamed earlier in this walk.
    // Repairing renames the earlier field of a pair, so when the later one is reached it no longer
    // matches. Verifying leaves the names alone and reports both fields. Blank names are skipped
    // so they are not counted as duplicates of each other.
    for (std::size_t j = 1; j <= fields.size(); ++j) {
      if (j == i || UpperTrimmed(fields[j - 1].Name.View()) != UpperTrimmed(name) || UpperTrimmed(name).empty())
        continue;
      ok = false;
      log("Invalid field name (duplicate) for field " + name + std::string(field));
      if (correct) {
        // The number in front would make a name that does not start with a
        // letter, which opening refuses: an underscore leads it.
        def.Name.Assign(Cut("_" + std::to_string(def.FieldNumber) + name));
        name = def.Name.Str();
      }
    }
    // Unknown type: cannot be fixed.
    if (def.DataType == 0) {
      ok = false;
      log("Invalid field data type (Unknown) for field " + name + " in table header" +
          std::string(verifyOnly ? "" : kNotFixed));
    }
    if (StringLike(def.DataType) && def.Size == 0) {
      ok = false;
      log("Invalid field length for field " + name + " in table header (0)" + std::string(verifyOnly ? "" : kNotFixed));
    } else if (StringLike(def.DataType) && def.Size >= 251) {
      ok = false;
      log("Invalid field length for field " + name + " in table header (" + std::to_string(def.Size) + ")" +
          std::string(verifyOnly ? "" : fixed));
      if (correct) {
        // The size the stored layout gives keeps every record readable; 250
        // only when the layout gives none.
        const std::uint8_t size = LayoutSize(fields, i - 1, running, header.RecordSize);
        def.Size = size != 0 ? size : kMaxDeclaredFieldSize;
        UpdateFieldSize(def);
      }
    } else if (!StringLike(def.DataType) && def.Size != 0) {
      ok = false;
      log("Invalid field length for field " + name + std::string(field));
      if (correct) {
        def.Size = 0;
        UpdateFieldSize(def);
      }
    }
    // The entries hold references into def, so Assign("") clears the stored text in place.
    const struct {
      TShortField<50>& Text;
      const char* Message;
    } texts[] = {{def.DefaultValue, "Invalid default value for field "},
                 {def.MinValue, "Invalid minimum value for field "},
                 {def.MaxValue, "Invalid maximum value for field "}};
    for (const auto& text : texts) {
      // Each text is judged against the field's data type.
      if (FieldExpressionTextValid(text.Text, def.DataType)) continue;
      ok = false;
      log(text.Message + name + std::string(field));
      if (correct) text.Text.Assign("");
    }
    // Only dtBCD fields may keep decimals.
    if (def.Decimals != 0 && def.DataType != dtBCD) {
      ok = false;
      log("Invalid field decimals for field " + name + std::string(field));
      if (correct) {
        def.Decimals = 0;
        UpdateFieldDecimals(def);
      }
    }
    const bool autoInc = IsAutoIncField(def);
    // Auto-increment fields must sit at kRecordIdOffset and take no room in the running layout.
    const std::uint32_t expected = autoInc ? kRecordIdOffset : running;
    if (def.FieldOffset != expected) {
      ok = false;
      log("Invalid field offset for field " + name + std::string(field));
      if (correct) {
        def.FieldOffset = static_cast<std::uint16_t>(expected);
      }
    }
    // The extra byte is the field's null flag. running advances by size even when the offset was
    // wrong, so later offsets are judged by the sizes alone.
    if (!autoInc) running += def.PhysicalSize + 1u;
    // Field numbers must equal the 1-based position.
    if (def.FieldNumber != i) {
      ok = false;
      log("Invalid field number for field " + name + std::string(field));
      if (correct) {
        def.FieldNumber = static_cast<std::uint16_t>(i);
      }
    }
  }

  const std::string_view end = verifyOnly ? "" : fixed;
  // Here running equals kRecordHeaderSize plus, for each ordinary field, PhysicalSize + 1.
  if (header.RecordSize != running) {
    ok = false;
    log("Invalid physical record length in table header" + std::string(end));
    // RecordSize is 16 bits wide, so the value is clamped to 65535.
    if (correct) header.RecordSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(running, 65535));
  }
  // The part of the file before the first record; its size depends on the field count.
  const std::int64_t fixedPart = static_cast<std::int64_t>(DataFixedPartSize(fields.size()));
  std::int64_t size = file.GetSize();
  // A repair divides by the corrected size so the cut matches the new header. The floor of 1
  // prevents division by zero when a stored RecordSize of 0 is used while verifying.
  const std::int64_t recordSize = std::max<std::int64_t>(correct ? running : header.RecordSize, 1);
  // Example: a fixed part of 1000, records of 50 and a file of 1120 leave 20 stray bytes, so the
  // file is cut to 1100.
  if (size > fixedPart && (size - fixedPart) % recordSize != 0) {
    ok = false;
    log("Physical records not aligned on even record size boundaries" + std::string(end));
    if (correct) {
      size -= (size - fixedPart) % recordSize;
      CutFile(file, size);
    }
  }
  // Continuing the example, (1100 - 1000) / 50 = 2 records, so NextRecordNumber must be 3.
  const std::int64_t records = size > fixedPart ? (size - fixedPart) / recordSize : 0;
  if (header.NextRecordNumber != records + 1) {
    ok = false;
    log("Physical record count not correct" + std::string(end));
    if (correct) header.NextRecordNumber = static_cast<std::int32_t>(records + 1);
  }
  // A free pointer of 0 means none; any other value must name an existing record.
  if (header.NextFreeRecordNumber < 0 || header.NextFreeRecordNumber > records) {
    ok = false;
    log("Invalid next free record pointer" + std::string(end));
    if (correct) header.NextFreeRecordNumber = 0;
  }
  // The expected count is the number of dtBlob fields.
  const auto blobFields = static_cast<std::uint16_t>(
      std::count_if(fields.begin(), fields.end(), [](const TFieldDefinition& d) { return d.DataType == dtBlob; }));
  if (header.BlobFieldCount != blobFields) {
    ok = false;
    log("Invalid BLOB field count in table header" + std::string(end));
    if (correct) header.BlobFieldCount = blobFields;
  }
  // This runs on every correcting repair, even when nothing was wrong, so the header and fields
  // are always written back.
  if (correct) {
    header.VersionNum = kTableVersion;
    // The free-record list is rebuilt by the record walk that follows.
    header.NextFreeRecordNumber = 0;
    file.MarkHeaderChanged();
    file.MarkFieldsChanged();
  }
  return ok;
}

bool RepairIndexHeader(TIndexFile& file, std::span<const TFieldDefinition> fields, bool verifyOnly,
                       const TRepairLog& log) {
  // Checks slot 0 (the primary index) and the secondary slots up to last, then the text index
  // slot, and when repairing deletes the slots marked for removal.
  bool ok = true;
  TIndexHeader& header = file.MutableHeader();
  const std::string end = verifyOnly ? "" : std::string(kFixed);
  // The loop therefore covers slots 0 through last and never reaches kDeletedIndexSlot.
  const std::size_t last = std::min<std::size_t>(header.IndexCount, kDeletedIndexSlot - 1);
  // Field numbers are 1-based positions in fields.
  auto knownField = [&](std::uint16_t n) { return n >= 1 && n <= fields.size(); };

  // Key field entries (step 3): answers the key sum and the entry count.
  auto keyFields = [&](std::size_t slot, const std::string& name, bool primaryRules, std::size_t& sum) {
    TIndexDefinition& def = header.Slots[slot];
    sum = 0;
    std::size_t k = 0;
    while (k < kMaxKeyFields) {
      const std::uint16_t n = def.KeyFields[k];
      // Only two zeros in a row, or a zero in the last position, end the list. A single zero
      // followed by another entry counts as an invalid entry.
      const bool endOfList = n == 0 && (k + 1 == kMaxKeyFields || def.KeyFields[k + 1] == 0);
      if (endOfList) break;
      if (primaryRules && header.NoPrimaryIndex != 0) {
        // With NoPrimaryIndex set, an unknown entry ends the walk. A known one shows the primary
        // index has keys, so the flag is wrong.
        if (!knownField(n)) break;
        ok = false;
        log("Invalid internal primary index flag in header" + end);
        if (!verifyOnly) header.NoPrimaryIndex = 0;
      }
      if (n != 0 && knownField(n)) {
        // Each key field adds its indexed size plus one byte to the key sum.
        sum += GetIndexedSize(fields[n - 1u]) + 1u;
        ++k;
        continue;
      }
      ok = false;
      if (verifyOnly) {
        // While verifying, the bad entry stays and is counted among the entries.
        log("Invalid field number " + std::to_string(n) + " in index " + name);
        ++k;
        continue;
      }
      log("Invalid field number " + std::to_string(n) + " in index " + name + ", error fixed and field " +
          "removed from index");
      // Shifting the later entries left removes entry k and leaves k in place, so the next pass
      // reads the shifted entry. Example: [3, 0, 5, 0…] becomes [3, 5, 0…].
      for (std::size_t m = k; m + 1 < kMaxKeyFields; ++m) {
        def.KeyFields[m] = def.KeyFields[m + 1];
        def.KeyFieldDescending[m] = def.KeyFieldDescending[m + 1];
      }
      def.KeyFields[kMaxKeyFields - 1] = 0;
      def.KeyFieldDescending[kMaxKeyFields - 1] = 0;
    }
    // The count returned is the number of entries kept, plus any invalid ones left in place while
    // verifying.
    return k;
  };
  auto fieldCount = [&](std::size_t slot, const std::string& name, std::size_t entries) {
    TIndexDefinition& def = header.Slots[slot];
    if (def.KeyFieldCount == entries) return;
    ok = false;
    log("Invalid key field count of " + std::to_string(def.KeyFieldCount) + " for index " + name + end);
    // KeyFieldCount is brought into line with the entries actually walked.
    if (!verifyOnly) def.KeyFieldCount = static_cast<std::uint8_t>(entries);
  };
  auto pointers = [&](std::size_t slot, const std::string& name) {
    const TIndexDefinition& def = header.Slots[slot];
    const struct {
      std::int32_t Page;
      const char* Text;
    } checks[] = {{def.RootPageNumber, "Invalid root page pointer for index "},
                  {def.NextFreePageNumber, "Invalid free page pointer for index "},
                  {def.DataRootPageNumber, "Invalid data root page pointer for index "}};
    for (const auto& check : checks) {
      // Page 0 means no page. Other numbers are only checked and logged; nothing here changes the
      // stored pointers.
      if (check.Page == 0 || file.CheckPageNumber(check.Page)) continue;
      ok = false;
      log(check.Text + name + end);
    }
  };

  for (std::size_t slot = 0; slot <= last; ++slot) {
    TIndexDefinition& def = header.Slots[slot];
    // The mark is cleared first so that only a key-size fault found in this pass removes the slot.
    def.RemovalMark = 0;
    std::string name = def.Name.Str();
    if (slot != 0) {
      const std::string upper = UpperTrimmed(name);
      // The short-circuit keeps an empty name away from NameStartValid.
      if (upper.empty() || !NameStartValid(upper)) {
        ok = false;
        log("Invalid index name for index " + name + end);
        if (!verifyOnly) {
          // A blank name becomes "_".
          def.Name.Assign(Cut("_" + name));
          name = def.Name.Str();
        }
      }
      // Only secondary slots are compared. Repairing renames the earlier slot of a pair, so the
      // later one no longer matches it.
      for (std::size_t other = 1; other <= last; ++other) {
        if (other == slot || UpperTrimmed(header.Slots[other].Name.View()) != UpperTrimmed(name)) continue;
        ok = false;
        log("Duplicate index name for index " + name + end);
        if (!verifyOnly) {
          def.Name.Assign(Cut("_" + name));
          name = def.Name.Str();
        }
      }
    } else if (!name.empty()) {
      // Opening refuses a named primary index: a fault to report, not only
      // to clear.
      ok = false;
      log("Invalid index name for index " + name + end);
      if (!verifyOnly) {
        def.Name.Assign("");
        // The cleared primary index is also made unique.
        def.Unique = 1;
        name.clear();
      }
    }
    std::size_t sum = 0;
    const std::size_t entries = keyFields(slot, name, slot == 0, sum);
    // A primary index with no key fields means the table has none. The flag is set, and the slot
    // is reset to an empty definition instead of being removed.
    if (slot == 0 && sum == 0 && header.NoPrimaryIndex == 0) {
      ok = false;
      log("Invalid internal primary index flag in header" + end);
      if (!verifyOnly) {
        header.NoPrimaryIndex = 1;
        def = MakeEmptyIndexDefinition();
      }
    } else if (sum > kMaxKeySize || (slot != 0 && sum == 0)) {
      ok = false;
      log("Invalid key size of " + std::to_string(sum) + " for index " + name +
          (verifyOnly ? "" : ", error fixed and index removed"));
      if (!verifyOnly) def.RemovalMark = 1;
    }
    if (def.RemovalMark == 0 && !(slot == 0 && header.NoPrimaryIndex != 0)) {
      // Example: a key sum of 12 needs KeySize 12 when unique, or 12 + kRecordIdKeyBytes
      // otherwise.
      const std::size_t expected = sum + (def.Unique != 0 ? 0u : kRecordIdKeyBytes);
      if (def.KeySize != expected) {
        ok = false;
        log("Invalid key size of " + std::to_string(def.KeySize) + " for index " + name + end);
        if (!verifyOnly) def.KeySize = static_cast<std::uint16_t>(expected);
      }
    }
    fieldCount(slot, name, entries);
    pointers(slot, name);
  }
  {
    // The text index gets only the key-field, count and pointer checks; its name and key size are
    // overwritten below when repairing.
    const std::string name = header.Slots[kTextIndexSlot].Name.Str();
    std::size_t sum = 0;
    const std::size_t entries = keyFields(kTextIndexSlot, name, false, sum);
    fieldCount(kTextIndexSlot, name, entries);
    pointers(kTextIndexSlot, name);
  }
  if (!verifyOnly) {
    // The slot-- > 0 form visits last down to 0 without unsigned wrap-around.
    for (std::size_t slot = last + 1; slot-- > 0;) {
      if (header.Slots[slot].RemovalMark != 0) tarn::DeleteIndex(header, slot, true);
    }
    // The deleted and text slots are reset to fixed values on every repair, whatever they held.
    TIndexDefinition& deleted = header.Slots[kDeletedIndexSlot];
    deleted.Name.Assign("Sys Deleted");
    deleted.KeySize = 5;
    deleted.Compression = icNone;
    TIndexDefinition& text = header.Slots[kTextIndexSlot];
    text.Name.Assign(kTextIndexName);
    text.KeySize = kTextIndexKeySize;
    text.Compression = icFull;
    header.VersionNum = kTableVersion;
    file.MarkHeaderChanged();
  }
  return ok;
}

bool RepairBlobHeader(TBlobFile& file, bool verifyOnly, const TRepairLog& log) {
  bool ok = true;
  TBlobHeader& header = file.MutableHeader();
  const std::string end = verifyOnly ? "" : std::string(kFixed);
  const std::int64_t blockSize = file.GetBlockSize();
  const auto fixedPart = static_cast<std::int64_t>(kBlobHeaderSize);
  std::int64_t size = file.GetSize();
  // Trailing bytes that do not fill a whole block are cut, just as partial records are for the
  // data file.
  if (size > fixedPart && (size - fixedPart) % blockSize != 0) {
    ok = false;
    log("BLOB blocks not aligned on even block size boundaries" + end);
    if (!verifyOnly) {
      size -= (size - fixedPart) % blockSize;
      CutFile(file, size);
    }
  }
  const std::int64_t blocks = size > fixedPart ? (size - fixedPart) / blockSize : 0;
  if (header.NextBlockNumber != blocks + 1) {
    ok = false;
    log("Physical BLOB block count not correct" + end);
    if (!verifyOnly) header.NextBlockNumber = static_cast<std::int32_t>(blocks + 1);
  }
  // While verifying, the header count is not corrected, so the smaller of that count and the
  // blocks actually present bounds the free pointer.
  const std::int64_t inUse = verifyOnly ? std::min<std::int64_t>(header.NextBlockNumber - 1, blocks) : blocks;
  // A free pointer is invalid when it is set while no block is in use, when it is negative, or
  // when it lies past the last block in use.
  if ((header.NextFreeBlockNumber != 0 && header.NextBlockNumber == 1) || header.NextFreeBlockNumber < 0 ||
      header.NextFreeBlockNumber > inUse) {
    ok = false;
    log("Invalid free BLOB block pointer in header" + end);
    if (!verifyOnly) header.NextFreeBlockNumber = 0;
  }
  if (!verifyOnly) {
    header.VersionNum = kTableVersion;
    file.MarkHeaderChanged();
  }
  return ok;
}

namespace {

// A block of the cache held while the chain is walked.
class THeldBlock {
 public:
  // GetBlock is tried up to three times. Only when all three fail is TARN_LOCKTIMEOUT raised, and
  // then the destructor has nothing to put back.
  THeldBlock(TBlobFile& file, TCacheClient* client, std::int32_t n, std::int32_t readAhead) : file_(file) {
    for (int attempt = 0; attempt < 3 && block_ == nullptr; ++attempt)
      if (!file_.GetBlock(client, n, block_, readAhead, readAhead > 1)) block_ = nullptr;
    if (block_ == nullptr) RaiseError(TARN_LOCKTIMEOUT);
  }
  ~THeldBlock() {
    if (block_ != nullptr) file_.PutBlock(block_);
  }
  // Copying is not allowed, so each held block is put back exactly once.
  THeldBlock(const THeldBlock&) = delete;
  THeldBlock& operator=(const THeldBlock&) = delete;
  TBlock* operator->() const noexcept { return block_; }

 private:
  TBlobFile& file_;
  TBlock* block_ = nullptr;
};

}  // namespace

bool RepairBlobBlocks(TBlobFile& file, TCacheClient* client, bool verifyOnly, std::int32_t& firstBlock,
                      std::int32_t signature, std::int32_t recordNumber, bool adoptSignatures,
                      const TRepairLog& log) {
  // A reference with first block 0 holds no BLOB and is left alone.
  if (firstBlock == 0) return true;
  const std::string record = std::to_string(recordNumber) + (verifyOnly ? "" : ", error fixed");
  const std::int32_t used = file.GetPhysicalBlocksUsed();
  auto fault = [&](const char* text) { log(text + record); };
  // Valid block numbers run from 1 to used.
  if (firstBlock < 1 || firstBlock > used) {
    fault("Invalid BLOB offset in BLOB file for physical record # ");
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  THeldBlock first(file, client, firstBlock, 1);
  // A first block with another signature belongs to some other BLOB unless signatures are adopted.
  if (first->GetBlobSignature() != signature) {
    if (!adoptSignatures) {
      fault("Invalid BLOB offset in BLOB file for physical record # ");
      if (!verifyOnly) firstBlock = 0;
      return false;
    }
    if (!verifyOnly) first->SetBlobSignature(signature);
  }
  // The first block of a chain has no previous block.
  if (!verifyOnly) first->SetPrevBlockNumber(0);
  const std::int64_t total = first->GetBlobLength();
  if (total <= 0) {
    fault("BLOB size mismatch in BLOB file for physical record # ");
    if (!verifyOnly) firstBlock = 0;
    return false;
  }
  bool ok = true;
  const std::int64_t capacity = file.GetBlockBufferSize();
  // visited stops a chain that loops back on itself. first stays held for the whole walk so its
  // length can be corrected at the end.
  std::set<std::int32_t> visited = {firstBlock};
  std::int64_t counted = 0;
  std::unique_ptr<THeldBlock> current;  // null while the first block is current
  auto block = [&]() -> TBlock* { return current ? current->operator->() : first.operator->(); };
  while (block()->GetNextBlockNumber() != 0) {
    const std::int32_t next = block()->GetNextBlockNumber();
    const char* problem = nullptr;
    // Every block except the last must be full. Example: with capacity 1000 and total 2500, the
    // first two blocks must each hold 1000, and the last block is checked only by the sum at the
    // end.
    if (block()->GetBlockLength() != std::min(capacity, total - counted)) {
      problem = "Invalid block size in BLOB file for physical record # ";
    } else if (next < 1 || next > used) {
      problem = "Invalid intra-block pointer in BLOB file for physical record # ";
    } else if (visited.count(next) != 0) {
      problem = "Recursive intra-block pointer in BLOB file for physical record # ";
    }
    std::unique_ptr<THeldBlock> following;
    if (problem == nullptr) {
      // The read-ahead hint is the number of whole blocks still to come, at least 1. Example: 2500
      // bytes with 0 counted gives 2.
      const auto remaining = static_cast<std::int32_t>(std::max<std::int64_t>(1, (total - counted) / capacity));
      following = std::make_unique<THeldBlock>(file, client, next, remaining);
      if ((*following)->GetBlobSignature() != signature) {
        if (adoptSignatures) {
          if (!verifyOnly) (*following)->SetBlobSignature(signature);
        } else {
          problem = "Invalid intra-block pointer in BLOB file for physical record # ";
        }
      }
    }
    if (problem != nullptr) {
      ok = false;
      fault(problem);
      // The chain is cut after the current block, so the bytes counted so far become the BLOB.
      if (!verifyOnly) block()->SetNextBlockNumber(0);
      break;
    }
    // Each followed block's previous link is pointed back at the block before it.
    if (!verifyOnly) (*following)->SetPrevBlockNumber(block()->GetBlockNumber());
    counted += block()->GetBlockLength();
    visited.insert(next);
    // Replacing current releases the block held before it, so at most first, current and following
    // are held at once.
    current = std::move(following);
  }
  // The last block reached, whether the chain ended or was cut, adds its length here.
  counted += block()->GetBlockLength();
  if (counted != total) {
    ok = false;
    fault("BLOB size mismatch in BLOB file for physical record # ");
    // The stored length becomes the number of bytes actually reachable along the chain.
    if (!verifyOnly) first->SetBlobLength(static_cast<std::int32_t>(counted));
  }
  return ok;
}

THeaderRepairResult RepairHeaders(TDataTable& table, bool verifyOnly, const TRepairLog& log) {
  THeaderRepairResult result;
  // The data header is checked first, since the index checks use its field definitions.
  result.DataOK = RepairDataHeader(table.DataFile(), verifyOnly, log);
  // A repair that cannot fix the field definitions corrects nothing else:
  // the index checks would correct key sizes by a layout that is not known.
  result.Fixable = verifyOnly || FieldDefinitionsFixable(table.DataFile().Fields());
  if (!result.Fixable) return result;
  result.IndexOK = RepairIndexHeader(table.IndexFile(), table.DataFile().Fields(), verifyOnly, log);
  // The BLOB header is checked only when the table has a BLOB file; otherwise BlobOK keeps its
  // true default.
  if (table.HasBlobFile()) result.BlobOK = RepairBlobHeader(table.BlobFile(), verifyOnly, log);
  return result;
}

}  // namespace tarn
