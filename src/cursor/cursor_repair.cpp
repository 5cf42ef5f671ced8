// TDataCursor::RepairTable: verifying a table (nothing is written) and
// repairing it. A repair first copies the table's files to their backup names
// (.DBK, .IBK, .BBK, and .JBK for the rollback journal), corrects the headers,
// walks every physical record (record IDs, BLOB references, keys), rebuilds
// the free-record list and every index from the records, and checks the next
// record ID; when it fails part-way the backups are copied back, so the table
// is as it was. A record whose keys cannot be rebuilt is deleted and logged;
// its bytes stay in the backup.
#include <time.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <map>
#include <unordered_map>

#include "core/errors.h"
#include "cursor/cursor_operation.h"
#include "cursor/data_cursor.h"
#include "cursor/field_access.h"
#include "cursor/rebuild_keys.h"
#include "engine/data_session.h"
#include "platform/file_system.h"
#include "storage/blobs/blob_buffer.h"
#include "storage/btree/btree.h"
#include "storage/formats/data_header.h"
#include "storage/formats/index_header.h"
#include "storage/formats/record_layout.h"
#include "storage/keys/key_compare.h"
#include "storage/tables/data_table.h"
#include "storage/tables/header_repair.h"

namespace tarn {

namespace {

// "YYYY-MM-DD HH:MM:SS" in local time.
std::string NowText() {
  const time_t now = ::time(nullptr);
  tm local{};
  ::localtime_r(&now, &local);
  auto two = [](int v) {
    std::string s(2, '0');
    char buffer[8];
    const auto end = std::to_chars(buffer, buffer + sizeof buffer, v).ptr;
    const std::string digits(buffer, end);
    return digits.size() >= 2 ? digits : s.substr(0, 2 - digits.size()) + digits;
  };
  char year[8];
  const auto end = std::to_chars(year, year + sizeof year, local.tm_year + 1900).ptr;
  return std::string(year, end) + "-" + two(local.tm_mon + 1) + "-" + two(local.tm_mday) + " " + two(local.tm_hour) +
         ":" + two(local.tm_min) + ":" + two(local.tm_sec);
}

// Copies a whole file through the file-system interface, replacing target's
// contents; false when source does not exist.
bool CopyWholeFile(const std::string& source, const std::string& target) {
  TFileSystem& fs = CurrentFileSystem();
  if (!fs.Exists(source)) return false;
  TUniqueFd in, out;
  if (fs.Open(source, false, in) != 0) RaiseError(TARN_READERR);
  if (fs.Create(target, false, out) != 0) {
    fs.Close(in);
    RaiseError(TARN_WRITEERR);
  }
  auto fail = [&](TarnErrorCode code) {
    fs.Close(in);
    fs.Close(out);
    RaiseError(code);
  };
  std::vector<std::uint8_t> buffer(1 << 20);  // large reads and writes: few calls per file
  std::int64_t at = 0;
  for (;;) {
    const std::int64_t n = fs.PRead(in.Get(), buffer.data(), static_cast<std::int64_t>(buffer.size()), at);
    if (n < 0) fail(TARN_READERR);
    if (n == 0) break;
    if (fs.PWrite(out.Get(), buffer.data(), n, at) != n) fail(TARN_WRITEERR);
    at += n;
  }
  if (fs.Truncate(out.Get(), at) != 0 || fs.Sync(out.Get()) != 0) fail(TARN_WRITEERR);
  fs.Close(in);
  fs.Close(out);
  return true;
}

// A record of the data file held while it is read or changed.
class TRepairRecord {
 public:
  TRepairRecord(TDataFile& file, TCacheClient* client, std::int32_t r) : file_(file) {
    for (int attempt = 0; attempt < 3 && record_ == nullptr; ++attempt)
      if (!file_.GetRecord(client, r, record_)) record_ = nullptr;
    if (record_ == nullptr) RaiseError(TARN_LOCKTIMEOUT);
  }
  ~TRepairRecord() { file_.PutRecord(record_); }
  TRepairRecord(const TRepairRecord&) = delete;
  TRepairRecord& operator=(const TRepairRecord&) = delete;
  TRecord* operator->() const noexcept { return record_; }
  TRecord& operator*() const noexcept { return *record_; }

 private:
  TDataFile& file_;
  TRecord* record_ = nullptr;
};

// The backup name of a table file: .DBK, .IBK, .BBK, and .JBK for the journal.
std::string BackupFileName(const std::string& file) {
  const std::size_t dot = file.rfind('.');
  const std::string stem = dot == std::string::npos ? file : file.substr(0, dot);
  const std::string ext = dot == std::string::npos ? std::string() : file.substr(dot + 1);
  const char first = ext.empty() ? 'J' : static_cast<char>(ext[0] & ~0x20);
  const char* backup = first == 'D' ? ".DBK" : first == 'I' ? ".IBK" : first == 'B' ? ".BBK" : ".JBK";
  return stem + backup;
}

// A 64-bit fingerprint of an index entry (key bytes and record number): the
// verification scans each index once and looks the records' keys up among
// the fingerprints, instead of one descent per key.
std::uint64_t Fingerprint(const std::uint8_t* key, std::size_t size, std::int32_t r) {
  auto mix = [](std::uint64_t h) {
    h ^= h >> 32;
    h *= 0xd6e8feb86659fd93ull;
    h ^= h >> 32;
    return h;
  };
  std::uint64_t h = 0x9E3779B97F4A7C15ull ^ size;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, key + i, 8);
    h = mix(h ^ word) * 0x100000001b3ull;
  }
  std::uint64_t tail = 0;
  for (std::size_t shift = 0; i < size; ++i, shift += 8) tail |= static_cast<std::uint64_t>(key[i]) << shift;
  h = mix(h ^ tail) * 0x100000001b3ull;
  return mix(h ^ static_cast<std::uint32_t>(r) * 0x9E3779B97F4A7C15ull);
}

// The entries of one index slot as a set of fingerprints (open addressing,
// 0 marks a free place), and how many entries the index and the records hold.
struct TSlotEntries {
  std::vector<std::uint64_t> Prints;
  std::vector<std::uint64_t> Table;
  std::int64_t Expected = 0;

  static std::uint64_t Stored(std::uint64_t print) noexcept { return print == 0 ? 1 : print; }
  void Index() {
    std::size_t capacity = 16;
    while (capacity < Prints.size() * 2) capacity *= 2;
    Table.assign(capacity, 0);
    for (const std::uint64_t print : Prints) {
      const std::uint64_t stored = Stored(print);
      for (std::size_t at = stored & (capacity - 1);; at = (at + 1) & (capacity - 1)) {
        if (Table[at] == stored) break;
        if (Table[at] == 0) {
          Table[at] = stored;
          break;
        }
      }
    }
  }
  bool Has(std::uint64_t print) const noexcept {
    if (Table.empty()) return false;
    const std::uint64_t stored = Stored(print);
    const std::size_t mask = Table.size() - 1;
    for (std::size_t at = stored & mask;; at = (at + 1) & mask) {
      if (Table[at] == stored) return true;
      if (Table[at] == 0) return false;
    }
  }
};

constexpr std::size_t kBlobReferenceOffset = 1;
constexpr std::size_t kBlobSignatureOffset = 5;

}  // namespace

void TDataCursor::SetRepairCallbacks(TRepairLogCallback log, TRepairProgressCallback progress) {
  repairLog_ = std::move(log);
  repairProgress_ = std::move(progress);
}

bool TDataCursor::RepairTable(bool verifyOnly, bool adoptSignatures, bool forceIndexRebuild, bool logWanted,
                              bool progressWanted) {
  CheckNotOpen();
  CheckExclusive();
  if (!verifyOnly) CheckNotReadOnly();
  const TRepairLog log = [&](const std::string& line) {
    if (logWanted && repairLog_) repairLog_(line);
  };
  int reported = -1;
  const int step = std::max(1, directory_.Session().GetProgressPercent());
  const TRepairProgress progress = [&, step](int percent, const std::string& text) mutable {
    if (!progressWanted || !repairProgress_) return;
    if (percent != 0 && percent != 100 && percent - reported < step) return;
    reported = percent;
    repairProgress_(percent, text);
  };

  const bool wasReadOnly = readOnly_, wasRepair = repairMode_;
  const std::string name = tableName_;

  repairMode_ = true;
  readOnly_ = verifyOnly;
  std::vector<std::pair<std::string, std::string>> backups;
  bool sound = false;
  try {
    OpenCursor();
    // Started once the table is open: a table that cannot be opened (no
    // password, not there) fails with nothing logged.
    log((verifyOnly ? "Verification of table " : "Repair of table ") + name + " " + "started at " + NowText());
    if (!verifyOnly) {
      for (const std::string& file :
           {table_->DataFileName(), table_->IndexFileName(), table_->BlobFileName(), table_->JournalFileName()}) {
        const std::string target = BackupFileName(file);
        if (CopyWholeFile(file, target)) backups.emplace_back(file, target);
      }
    }
    sound = RepairPass(verifyOnly, adoptSignatures, forceIndexRebuild, log, progress);
    // A repair that cannot fix the field definitions changed nothing.
    if (!verifyOnly && FieldDefinitionsFixable(table_->DataFile().Fields()))
      FlushBuffers({.Force = true, .DataChanged = true, .IndexChanged = true, .BlobChanged = true});
    CloseCursor();
  } catch (...) {
    try {
      CloseCursor();
    } catch (...) {
      // The backups below put the files back whatever the close wrote.
    }
    for (const auto& [file, backup] : backups) (void)CopyWholeFile(backup, file);
    repairMode_ = wasRepair;
    readOnly_ = wasReadOnly;
    throw;
  }
  repairMode_ = wasRepair;
  readOnly_ = wasReadOnly;
  log((verifyOnly ? "Verification of table " : "Repair of table ") + name + " " + "completed at " + NowText());
  return sound;
}

bool TDataCursor::RepairPass(bool verifyOnly, bool adoptSignatures, bool forceIndexRebuild, const TRepairLog& log,
                             const TRepairProgress& progress) {
  bool sound = true;
  const char* headers = verifyOnly ? "Verifying headers" : "Repairing headers";
  progress(0, headers);
  const THeaderRepairResult headerResult = RepairHeaders(*table_, verifyOnly, log);
  sound = headerResult.DataOK && headerResult.IndexOK && headerResult.BlobOK;
  progress(100, headers);
  if (!headerResult.Fixable) return false;

  // Text-index parameters: defaults in place of a damaged page. They are
  // read whatever else the index header check found, as the rebuild clears
  // the header and writes them anew.
  TTextIndexParams params = TTextIndexParams::Defaults();
  try {
    params = GetTextIndexParams();
  } catch (const ETarnEngineError& error) {
    if (error.ErrorCode() != TARN_INDEXCORRUPT) throw;
    sound = false;
    log(std::string("Invalid or corrupt text indexing parameters in index") + (verifyOnly ? "" : ", error fixed"));
  }
  textParams_ = params;
  textParamsLoaded_ = true;

  TDataFile& data = table_->DataFile();
  // Only the records the file holds are read (a verification leaves a header
  // that counts more as it is).
  const std::int64_t fixedPart = static_cast<std::int64_t>(DataFixedPartSize(data.Fields().size()));
  const std::int64_t present = (data.GetSize() - fixedPart) / std::max<std::int64_t>(data.GetRecordSize(), 1);
  const auto used = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(std::min<std::int64_t>(data.GetPhysicalRecordsUsed(), present), 0, INT32_MAX));
  const char* records = verifyOnly ? "Verifying record and BLOB data" : "Repairing record and BLOB data";
  progress(0, records);
  bool keysMissing = false;
  std::int32_t live = 0;
  std::int32_t largestID = 0;
  std::vector<std::int32_t> deleted;
  const std::vector<TSlotKeys> slots = headerResult.IndexOK ? KeySlots() : std::vector<TSlotKeys>{};
  const TSlotKeys deletedSlot = DeletedRecordsSlot();
  const std::string number = "physical record # ";
  const std::vector<std::uint16_t> textFields = TextIndexFields();
  std::map<std::size_t, TSlotEntries> entries;
  bool scanned = false;
  if (headerResult.IndexOK) {
    try {
      auto scan = [&](std::size_t slot, const TKeyLayout& layout) {
        const TLayoutKeyComparator comparator(layout);
        TIndexPath path;
        TBTree tree(table_->IndexFile(), this, slot, comparator, path);
        std::vector<std::uint64_t>& prints = entries[slot].Prints;
        const std::size_t size = layout.KeySize();
        tree.ScanKeys([&](const std::uint8_t* key, std::int32_t r) {
          prints.push_back(Fingerprint(key, size, r));
          return true;
        });
        entries[slot].Index();
      };
      for (const TSlotKeys& slot : slots) scan(slot.Slot, slot.Layout);
      scan(kDeletedIndexSlot, deletedSlot.Layout);
      if (!textFields.empty()) {
        TIndexDefinition def;
        table_->IndexFile().GetIndexDefinition(kTextIndexSlot, def);
        scan(kTextIndexSlot, MakeIndexKeyLayout(def, data.Fields(), kTextIndexSlot, languageID_, sortID_));
      }
      scanned = true;
    } catch (const ETarnEngineError&) {
      keysMissing = true;  // a tree that cannot be walked is rebuilt
    }
  }
  // Looks an expected entry up; false when the index lacks it.
  auto indexHas = [&](std::size_t slot, const std::vector<std::uint8_t>& key, std::int32_t r) {
    TSlotEntries& slotEntries = entries[slot];
    ++slotEntries.Expected;
    return slotEntries.Has(Fingerprint(key.data(), key.size(), r));
  };
  std::unordered_map<std::string, bool> stopWords;
  auto isStopWord = [&](const std::string& word) {
    const auto [at, added] = stopWords.try_emplace(word, false);
    if (added) at->second = IsStopWord(word, textParams_, languageID_, sortID_);
    return at->second;
  };
  for (std::int32_t r = 1; r <= used; ++r) {
    try {
      TRepairRecord stored(data, this, r);
      std::span<std::uint8_t> bytes = stored->Bytes();
      if (bytes[kRecordDeletedOffset] == kRecordDeleted) {
        deleted.push_back(r);
        const std::vector<std::uint8_t> record(bytes.begin(), bytes.end());
        if (scanned && !keysMissing && !indexHas(kDeletedIndexSlot, SlotKey(deletedSlot, record.data()), r))
          keysMissing = true;
      } else {
        ++live;
        std::int32_t id = LoadInt32(bytes.data() + kRecordIdOffset);
        if (id == 0) {
          sound = false;
          log("Logical record ID for " + number + std::to_string(r) + " is " +
              (verifyOnly ? "invalid" : "invalid, error fixed"));
          if (!verifyOnly) {
            id = data.GetNextFreeRecordID();
            stored->SetRecordID(id);
          }
        }
        largestID = std::max(largestID, id);
        bool blobBad = false;
        for (const TFieldDefinition& def : data.Fields()) {
          if (def.DataType != dtBlob) continue;
          std::uint8_t* field = bytes.data() + def.FieldOffset;
          const std::int32_t first = LoadInt32(field + kBlobReferenceOffset);
          if (first == 0) continue;
          const bool outside = !table_->HasBlobFile() || first < 0 || !table_->BlobFile().CheckBlockNumber(first);
          std::int32_t kept = first;
          if (outside) {
            sound = false;
            log("Invalid BLOB offset into BLOB file for " + number + std::to_string(r) +
                (verifyOnly ? "" : ", error fixed"));
            kept = 0;
          } else if (!RepairBlobBlocks(table_->BlobFile(), this, verifyOnly, kept,
                                       LoadInt32(field + kBlobSignatureOffset), r, adoptSignatures, log)) {
            sound = false;
          } else {
            continue;
          }
          // The record's keys are not checked against a damaged BLOB.
          blobBad = true;
          if (!verifyOnly && kept == 0) {
            // Nothing of the BLOB can be kept: the field becomes null (its
            // bytes stay in the backup).
            std::vector<std::uint8_t> copy(bytes.begin(), bytes.end());
            std::memset(copy.data() + def.FieldOffset, 0, def.PhysicalSize + 1u);
            stored->CopyRecordBuffer(copy.data());
          }
        }
        if (blobBad) keysMissing = true;
        if (scanned && !keysMissing) {
          const std::vector<std::uint8_t> record(bytes.begin(), bytes.end());
          for (const TSlotKeys& slot : slots)
            if (!indexHas(slot.Slot, SlotKey(slot, record.data()), r)) keysMissing = true;
          if (!indexHas(kDeletedIndexSlot, SlotKey(deletedSlot, record.data()), r)) keysMissing = true;
          for (const std::uint16_t field : textFields) {
            std::string text;
            if (keysMissing || !TextOfField(field, record.data(), text)) continue;
            for (const TTextWord& word : TextWords(text)) {
              if (isStopWord(word.Word)) continue;
              if (!indexHas(kTextIndexSlot, TextKey(field, word.Word, id), r)) keysMissing = true;
            }
          }
        }
      }
    } catch (const ETarnEngineError& error) {
      sound = false;
      keysMissing = true;
      log("Unexpected error " + error.Message() +
          (verifyOnly ? " during verification for " : " during repair for ") + number + std::to_string(r) +
          (verifyOnly ? ", continuing with verification" : ", continuing with repair"));
    }
    progress(static_cast<int>(static_cast<std::int64_t>(r) * 100 / std::max(used, 1)), records);
  }
  progress(100, records);
  // An index holding entries no record calls for does not match either.
  if (scanned && !keysMissing)
    for (const auto& [slot, slotEntries] : entries)
      if (static_cast<std::int64_t>(slotEntries.Prints.size()) != slotEntries.Expected) keysMissing = true;

  const bool countWrong = live != table_->IndexFile().GetActualRecordCount();
  const bool rebuild = keysMissing || countWrong || !headerResult.IndexOK || forceIndexRebuild;
  if (rebuild && (keysMissing || countWrong || !headerResult.IndexOK)) {
    sound = false;
    log(verifyOnly ? "Indexes do not match record data and are invalid"
                   : "Indexes do not match record data and are invalid, starting to fix indexes");
  }
  if (!verifyOnly) {
    // The free-record list and every index are rebuilt from the records: the
    // deleted-records index names the free records by their list links.
    progress(0, "Repairing indexes");
    data.MutableHeader().NextFreeRecordNumber = 0;
    for (auto it = deleted.rbegin(); it != deleted.rend(); ++it) {
      TRepairRecord stored(data, this, *it);
      data.SetNextFreeRecord(*stored);
    }
    table_->IndexFile().ClearHeader();
    progress(100, "Repairing indexes");
    live = RebuildIndexes(log, progress);
    table_->SetActualRecordCount(live);
    if (!TextIndexFields().empty() && !(textParams_ == TTextIndexParams::Defaults())) textParamsChanged_ = true;
    if (rebuild && !forceIndexRebuild) log("Invalid indexes fixed");
  }

  if (largestID > data.GetLastRecordID()) {
    sound = false;
    log(std::string("Invalid next available record ID (auto-increment)") + (verifyOnly ? "" : ", error fixed"));
    if (!verifyOnly) data.SetNextFreeRecordID(largestID);
  }
  return sound;
}

std::int32_t TDataCursor::RebuildIndexes(const TRepairLog& log, const TRepairProgress& progress) {
  TDataFile& data = table_->DataFile();
  const std::int32_t used = data.GetPhysicalRecordsUsed();
  const std::vector<TSlotKeys> slots = KeySlots();
  const TSlotKeys deletedSlot = DeletedRecordsSlot();
  TSlotKeys textSlot;
  textSlot.Slot = kTextIndexSlot;
  {
    TIndexDefinition def;
    table_->IndexFile().GetIndexDefinition(kTextIndexSlot, def);
    textSlot.Layout = MakeIndexKeyLayout(def, data.Fields(), kTextIndexSlot, languageID_, sortID_);
  }
  const std::vector<std::uint16_t> textFields = TextIndexFields();

  // Every key is gathered first and each tree is then built from its sorted
  // keys; the unique indexes keep theirs in order as they come, so that a
  // record whose key another record has taken already is found.
  TRebuildKeys keys;
  for (const TSlotKeys& slot : slots) keys.AddSlot(slot.Slot, slot.Layout, slot.Layout.Unique);
  keys.AddSlot(deletedSlot.Slot, deletedSlot.Layout, false);
  if (!textFields.empty()) keys.AddSlot(textSlot.Slot, textSlot.Layout, false);
  auto add = [&](const TSlotKeys& slot, const std::vector<std::uint8_t>& key, std::int32_t r) {
    keys.Add(slot.Slot, key.data(), r);
  };
  std::unordered_map<std::string, bool> stopWords;
  auto isStopWord = [&](const std::string& word) {
    const auto [at, added] = stopWords.try_emplace(word, false);
    if (added) at->second = IsStopWord(word, textParams_, languageID_, sortID_);
    return at->second;
  };

  std::int32_t live = 0;
  for (std::int32_t r = 1; r <= used; ++r) {
    std::vector<std::uint8_t> record;
    {
      TRepairRecord stored(data, this, r);
      record.assign(stored->Bytes().begin(), stored->Bytes().end());
    }
    if (record[kRecordDeletedOffset] == kRecordDeleted) {
      add(deletedSlot, SlotKey(deletedSlot, record.data()), r);
      continue;
    }
    try {
      std::vector<std::vector<std::uint8_t>> slotKeys;
      bool violation = false;
      for (const TSlotKeys& slot : slots) {
        slotKeys.push_back(SlotKey(slot, record.data()));
        if (slot.Layout.Unique && keys.Holds(slot.Slot, slotKeys.back().data())) violation = true;
      }
      if (violation) {
        // Deleted with its keys gone; the record's bytes stay in the backup.
        log("Error rebuilding index keys for physical record # " + std::to_string(r) + ", " +
            "error fixed but physical record deleted");
        TRepairRecord stored(data, this, r);
        data.SetNextFreeRecord(*stored);
        const std::vector<std::uint8_t> now(stored->Bytes().begin(), stored->Bytes().end());
        add(deletedSlot, SlotKey(deletedSlot, now.data()), r);
        continue;
      }
      // The text keys first: a memo that cannot be read stops before any key
      // of the record was added.
      std::vector<std::pair<std::uint16_t, std::string>> textWords;
      const std::int32_t id = LoadInt32(record.data() + kRecordIdOffset);
      for (const std::uint16_t field : textFields) {
        std::string text;
        if (!TextOfField(field, record.data(), text)) continue;
        for (TTextWord& word : TextWords(text))
          if (!isStopWord(word.Word)) textWords.emplace_back(field, std::move(word.Word));
      }
      for (std::size_t i = 0; i < slots.size(); ++i) add(slots[i], slotKeys[i], r);
      add(deletedSlot, SlotKey(deletedSlot, record.data()), r);
      for (const auto& [field, word] : textWords) keys.AddText(field, word, id, r);
      ++live;
    } catch (const ETarnEngineError& error) {
      log("Unexpected error " + error.Message() + " during rebuild of index keys for physical record # " +
          std::to_string(r));
      throw;
    }
    progress(static_cast<int>(static_cast<std::int64_t>(r) * 100 / std::max(used, 1)), "Rebuilding indexes");
  }
  keys.Load(table_->IndexFile(), this);
  progress(100, "Rebuilding indexes");
  return live;
}

}  // namespace tarn
