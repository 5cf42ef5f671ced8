// Header verification and repair (see header_repair.h).
#include "storage/tables/header_repair.h"

#include <algorithm>
#include <string>

#include "storage/blobs/blob_file.h"
#include "storage/btree/index_file.h"
#include "storage/formats/data_header.h"
#include "storage/formats/data_types.h"
#include "storage/formats/field_definition.h"
#include "storage/formats/index_header.h"
#include "storage/formats/record_layout.h"
#include "storage/records/data_file.h"
#include "storage/tables/data_table.h"

namespace tarn {

namespace {

constexpr std::string_view kFixed = ", error fixed";

bool StringLike(std::uint8_t type) { return type == dtString || type == dtBytes || type == dtVarBytes; }

// Cuts the file back to size at once (a zero-byte write truncates).
void CutFile(TFileHandler& file, std::int64_t size) {
  file.Seek(0, size);
  file.Write(nullptr, 0);
}

}  // namespace

bool RepairDataHeader(TDataFile& file, bool verifyOnly, const TRepairLog& log) {
  bool ok = true;
  const std::string_view field = verifyOnly ? " in table header" : " in table header, error fixed";
  std::span<TFieldDefinition> fields = file.MutableFields();
  std::uint32_t running = kRecordHeaderSize;
  for (std::size_t i = 1; i <= fields.size(); ++i) {
    TFieldDefinition& def = fields[i - 1];
    UpdateFieldSize(def);
    UpdateFieldDecimals(def);
    const std::string name = def.Name.Str();
    // Unknown type: cannot be fixed.
    if (def.DataType == 0) {
      ok = false;
      log("Invalid field data type (Unknown) for field " + name +
          (verifyOnly ? " in table header" : " in table header, error cannot be fixed"));
    }
    if (StringLike(def.DataType) && def.Size == 0) {
      ok = false;
      log("Invalid field length for field " + name + " in table header (0" +
          (verifyOnly ? ")" : "), error cannot be fixed"));
    } else if (StringLike(def.DataType) && def.Size >= 251) {
      ok = false;
      log("Invalid field length for field " + name + " in table header (" + std::to_string(def.Size) +
          (verifyOnly ? ")" : "), error fixed"));
      if (!verifyOnly) {
        def.Size = 250;
        UpdateFieldSize(def);
      }
    } else if (!StringLike(def.DataType) && def.DataType != dtBCD && def.Size != 0) {
      ok = false;
      log("Invalid field length for field " + name + std::string(field));
      if (!verifyOnly) {
        def.Size = 0;
        UpdateFieldSize(def);
      }
    }
    if (def.Decimals != 0 && def.DataType != dtBCD) {
      ok = false;
      log("Invalid field decimals for field " + name + std::string(field));
      if (!verifyOnly) {
        def.Decimals = 0;
        UpdateFieldDecimals(def);
      }
    }
    const bool autoInc = IsAutoIncField(def);
    const std::uint32_t expected = autoInc ? kRecordIdOffset : running;
    if (def.FieldOffset != expected) {
      ok = false;
      log("Invalid field offset for field " + name + std::string(field));
      if (!verifyOnly) {
        def.FieldOffset = static_cast<std::uint16_t>(expected);
      }
    }
    if (!autoInc) running += def.PhysicalSize + 1u;
    if (def.FieldNumber != i) {
      ok = false;
      log("Invalid field number for field " + name + std::string(field));
      if (!verifyOnly) {
        def.FieldNumber = static_cast<std::uint16_t>(i);
      }
    }
  }

  TDataHeader& header = file.MutableHeader();
  const std::string_view end = verifyOnly ? "" : kFixed;
  if (header.RecordSize != running) {
    ok = false;
    log("Invalid physical record length in table header" + std::string(end));
    if (!verifyOnly) header.RecordSize = static_cast<std::uint16_t>(std::min<std::uint32_t>(running, 65535));
  }
  const std::int64_t fixedPart = static_cast<std::int64_t>(DataFixedPartSize(fields.size()));
  std::int64_t size = file.GetSize();
  const std::int64_t recordSize = std::max<std::int64_t>(verifyOnly ? header.RecordSize : running, 1);
  if (size > fixedPart && (size - fixedPart) % recordSize != 0) {
    ok = false;
    log("Physical records not aligned on even record size boundaries" + std::string(end));
    if (!verifyOnly) {
      size -= (size - fixedPart) % recordSize;
      CutFile(file, size);
    }
  }
  const std::int64_t records = size > fixedPart ? (size - fixedPart) / recordSize : 0;
  if (header.NextRecordNumber != records + 1) {
    ok = false;
    log("Physical record count not correct" + std::string(end));
    if (!verifyOnly) header.NextRecordNumber = static_cast<std::int32_t>(records + 1);
  }
  if (header.NextFreeRecordNumber < 0 || header.NextFreeRecordNumber > records) {
    ok = false;
    log("Invalid next free record pointer" + std::string(end));
    if (!verifyOnly) header.NextFreeRecordNumber = 0;
  }
  const auto blobFields = static_cast<std::uint16_t>(
      std::count_if(fields.begin(), fields.end(), [](const TFieldDefinition& d) { return d.DataType == dtBlob; }));
  if (header.BlobFieldCount != blobFields) {
    ok = false;
    log("Invalid BLOB field count in table header" + std::string(end));
    if (!verifyOnly) header.BlobFieldCount = blobFields;
  }
  if (!verifyOnly) {
    header.VersionNum = kTableVersion;
    // The free-record list is rebuilt by the record walk that follows.
    header.NextFreeRecordNumber = 0;
    file.MarkHeaderChanged();
    file.MarkFieldsChanged();
  }
  return ok;
}

bool RepairIndexHeader(TIndexFile& file, bool verifyOnly, const TRepairLog& log) {
  bool ok = true;
  TIndexHeader& header = file.MutableHeader();
  const std::string end = verifyOnly ? "" : std::string(kFixed);
  auto pointers = [&](std::size_t slot) {
    TIndexDefinition& def = header.Slots[slot];
    def.RemovalMark = 0;
    const std::string name = def.Name.Str();
    const struct {
      std::int32_t Page;
      const char* Text;
    } checks[] = {{def.RootPageNumber, "Invalid root page pointer for index "},
                  {def.NextFreePageNumber, "Invalid free page pointer for index "},
                  {def.DataRootPageNumber, "Invalid data root page pointer for index "}};
    for (const auto& check : checks) {
      if (check.Page == 0 || file.CheckPageNumber(check.Page)) continue;
      ok = false;
      log(check.Text + name + end);
    }
  };
  const std::size_t last = std::min<std::size_t>(header.IndexCount, kDeletedIndexSlot - 1);
  for (std::size_t slot = 0; slot <= last; ++slot) pointers(slot);
  pointers(kTextIndexSlot);
  // The deleted-records index is rebuilt with the others when anything here is
  // wrong; its pointers are checked like theirs.
  pointers(kDeletedIndexSlot);
  if (!verifyOnly) {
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
  const std::int64_t inUse = verifyOnly ? std::min<std::int64_t>(header.NextBlockNumber - 1, blocks) : blocks;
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

THeaderRepairResult RepairHeaders(TDataTable& table, bool verifyOnly, const TRepairLog& log) {
  THeaderRepairResult result;
  result.DataOK = RepairDataHeader(table.DataFile(), verifyOnly, log);
  result.IndexOK = RepairIndexHeader(table.IndexFile(), verifyOnly, log);
  if (table.HasBlobFile()) result.BlobOK = RepairBlobHeader(table.BlobFile(), verifyOnly, log);
  return result;
}

}  // namespace tarn
