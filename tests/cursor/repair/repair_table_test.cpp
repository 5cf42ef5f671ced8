// Verifying and repairing tables: a table made by the engine (a primary and
// two secondary indexes, a text index with its own stop words, a memo, a BCD
// field, deleted records) is damaged in one way per case by changing bytes of
// its files. Verification logs exactly the expected lines and leaves every
// file as it was; repair logs the lines with their fixed endings, keeps the
// damaged files under their backup names, leaves a table that opens and
// verifies clean, and loses no live record that was readable before. A fault
// that cannot be fixed leaves every file as it was. The same holds for a
// table made with a password, whose files are scrambled; without the
// password nothing is done. A repair whose writes fail part-way puts the
// files back.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>

#include "cursor/cursor_fixture.h"
#include "storage/btree/page_header.h"
#include "storage/formats/data_header.h"
#include "storage/formats/field_definition.h"
#include "storage/formats/index_header.h"
#include "storage/formats/scrambling.h"
#include "support/faulty_file_system.h"
#include "support/raised_code.h"

namespace tarn::cursor_testing {
namespace {

using tarn::testing::TCallKind;
using tarn::testing::TFault;
using tarn::testing::TFaultyFileSystem;

// Builds a small table through the engine in each fixture setup, damages one of its three files by
// rewriting bytes at offsets computed from the format headers, and checks what verification and
// repair log and leave on disk. Files reads and writes table files as the engine sees them,
// descrambling and rescrambling through ScrambleAreas when the table has a password. DamageCases
// pairs each damage with the lines it must produce. CheckDamage runs every case in a fixed order:
// read live documents, damage, verify, repair, verify again, reread and run a text search. The
// encrypted fixture reruns a subset of the cases, and two further cases cover a missing password
// and injected write failures.
constexpr std::uint16_t kDocId = 1, kTitle = 2, kBody = 3, kFields = 4;
// Twelve documents are appended and each fifth one (ids 5 and 10) is deleted right away, so 12 -
// 12/5 = 10 stay live; that is the count CheckDamage and the password case expect.
constexpr int kDocs = 12;

// Reads the whole file as raw bytes; a missing file gives an empty string, which the backup checks
// compare against.
std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

// Replaces the file's contents entirely, so a damage that appends bytes really grows the file.
void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

// Stores v little-endian in the four bytes from at; the caller must make sure at + 4 fits in
// bytes.
void PutI32(std::string& bytes, std::size_t at, std::int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
}
// Reads four little-endian bytes from at, going through uint8_t first so that bytes above 0x7F are
// not sign-extended into the higher bytes.
std::int32_t GetI32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return static_cast<std::int32_t>(v);
}
// Writes a length-prefixed name: the length byte at at, then the name in the following 30 bytes,
// padded with NULs. A name longer than 30 bytes would be cut in the area but still carry its full
// length.
void SetName(std::string& bytes, std::size_t at, const std::string& name) {
  bytes[at] = static_cast<char>(name.size());
  for (std::size_t i = 0; i < 30; ++i) bytes[at + 1 + i] = i < name.size() ? name[i] : '\0';
}
// Stores v as two little-endian bytes.
void PutU16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

// Reads two little-endian bytes as an unsigned value; the cast to uint8_t keeps the high byte from
// picking up sign bits.
std::uint16_t GetU16(const std::string& bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) |
                                    static_cast<std::uint8_t>(bytes[at + 1]) << 8);
}

// Scrambles (or descrambles: the same operation) the areas of a table file of
// an encrypted table that are stored scrambled, each from the seeds' start:
// the field definitions and each record of the data file; the header and each
// page of the index file; the header, and each block's header and data area,
// of the BLOB file. The areas are those of the file as the data header dat
// describes it; a piece of an area at the end is scrambled as far as it goes.
void ScrambleAreas(const std::string& path, std::string& bytes, const std::string& dat) {
  // Clips each area at the end of the file, so a final partial record or block is scrambled only
  // as far as bytes reach, and an area that starts past the end is skipped.
  auto scramble = [&](std::size_t at, std::size_t length) {
    if (at < bytes.size()) EncryptBuffer(bytes.data() + at, std::min(length, bytes.size() - at), kRecordSeeds);
  };
  // Visits the areas of one fixed size one after another, from at up to the end of the file.
  auto areas = [&](std::size_t at, std::size_t size, const std::function<void(std::size_t)>& area) {
    for (; at < bytes.size(); at += size) area(at);
  };
  // The file kind is the first letter of the extension: docs.DAT gives 'D', docs.IDX gives 'I',
  // and docs.BLB falls through to the BLOB branch.
  const char kind = path[path.size() - 3];
  if (kind == 'D') {
    // The field count and record size are taken from dat, the data file as it lies on disk, and
    // not from the bytes being changed. A data-file write is therefore scrambled by the layout
    // from before its own damage.
    const std::size_t fields = GetU16(dat, data_header_offsets::FieldCount);
    scramble(kDataHeaderSize, fields * kFieldDefinitionSize);
    const std::size_t size = GetU16(dat, data_header_offsets::RecordSize);
    // Records follow the header and the field definitions; each one is scrambled on its own,
    // starting again from the seeds.
    areas(DataFixedPartSize(fields), size, [&](std::size_t at) { scramble(at, size); });
  } else if (kind == 'I') {
    // The index file is scrambled page by page from offset 0, which takes in its header.
    areas(0, kPageSize, [&](std::size_t at) { scramble(at, kPageSize); });
  } else {
    const std::size_t size = static_cast<std::size_t>(GetI32(dat, data_header_offsets::BlobBlockSize));
    // A block size of zero in the data header is read as 512, the same block size BlockAt assumes.
    const std::size_t block = size == 0 ? 512 : size;
    scramble(0, kBlobHeaderSize);
    areas(kBlobHeaderSize, block, [&](std::size_t at) {
      // The block header and the block's data area are two separate areas, so each one starts from
      // the seeds again.
      scramble(at, kBlockHeaderSize);
      scramble(at + kBlockHeaderSize, block - kBlockHeaderSize);
    });
  }
}

// The files of table "docs" in the directory.
struct Files {
  // The directory path with its trailing separator, since file names are appended to it directly.
  std::string Dir;
  // Set from the fixture; when true, Read and Write pass every table file through ScrambleAreas.
  bool Encrypted = false;
  std::string Dat() const { return Dir + "docs.DAT"; }
  std::string Idx() const { return Dir + "docs.IDX"; }
  std::string Blb() const { return Dir + "docs.BLB"; }
  // A table file's bytes as the engine reads them, descrambled when the table
  // is encrypted; Write stores such bytes, scrambled again as the file on disk
  // is laid out (so a damage may change the layout it is scrambled by).
  std::string Read(const std::string& path) const {
    std::string bytes = ReadAll(path);
    // Descrambling uses the same operation as scrambling, so one call turns the bytes on disk into
    // the bytes the engine reads.
    if (Encrypted) ScrambleAreas(path, bytes, ReadAll(Dat()));
    return bytes;
  }
  void Write(const std::string& path, std::string bytes) const {
    // The layout is read from docs.DAT before the new bytes are written, so damage written to the
    // data file is scrambled by the layout from before it.
    if (Encrypted) ScrambleAreas(path, bytes, ReadAll(Dat()));
    WriteAll(path, bytes);
  }
  // Every file in the directory, keyed by file name, backups included; comparing two snapshots
  // therefore also catches a file that was added or removed.
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
      all[entry.path().filename().string()] = ReadAll(entry.path().string());
    return all;
  }
};

// One kind of damage with the exact log lines it must produce. The fields are filled in order by
// aggregate initialisation, so the trailing flags keep their defaults unless a case spells them
// out.
struct DamageCase {
  const char* Name;
  // Changes the files of a freshly made table. It receives the physical record size and the BODY
  // field's offset within a record, so that it can find records and their BLOB references.
  std::function<void(const Files&, std::uint16_t recordSize, std::size_t fieldOffsetOfBody)> Damage;
  std::vector<std::string> VerifyLines;  // between the start and end lines
  // The same lines as the repair logs them, each with its ending; they can differ in number from
  // VerifyLines, because a fix can make later checks pass or change what they report.
  std::vector<std::string> RepairLines;
  // A document whose memo was damaged: what repair keeps of it is a prefix.
  std::int32_t LostBody = 0;
  // The damage took the text-index parameters: the repaired table has the
  // default stop words instead of its own.
  bool ParametersLost = false;
  // A fault that cannot be fixed: the repair changes no file and the table
  // still fails its header check at open.
  bool Unfixable = false;
};

// Makes gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.Name; }

// Byte offset of physical record r, counting from 1: the fixed part for four fields, then (r - 1)
// records. Record 3 is fixed part + 2 * recordSize.
std::size_t RecordAt(std::int32_t r, std::uint16_t recordSize) {
  return DataFixedPartSize(kFields) + static_cast<std::size_t>(r - 1) * recordSize;
}
// Byte offset of a field within the definition of field position (counting from 1); FieldAt(3,
// fo::Name) is the name of the third definition, BODY.
std::size_t FieldAt(int position, std::size_t offset) {
  return kDataHeaderSize + static_cast<std::size_t>(position - 1) * kFieldDefinitionSize + offset;
}
// Byte offset of BLOB block n (counting from 1), assuming 512-byte blocks after the BLOB header.
std::size_t BlockAt(std::int32_t n) { return kBlobHeaderSize + static_cast<std::size_t>(n - 1) * 512; }
// Byte offset within the index header of the definition in the given slot, counting from 0. Slot 0
// holds the primary index, slot 1 ByTitle and slot 2 ById.
std::size_t SlotAt(std::size_t slot, std::size_t offset) {
  return index_header_offsets::Slots + slot * kIndexDefinitionSize + offset;
}

// Logged whenever the indexes no longer match the records; repair logs the longer line in its
// place and then kIndexesFixed after rebuilding.
const std::string kIndexesInvalid = "Indexes do not match record data and are invalid";
const std::string kIndexesFixing = kIndexesInvalid + ", starting to fix indexes";
const std::string kIndexesFixed = "Invalid indexes fixed";

std::vector<DamageCase> DamageCases() {
  namespace dh = data_header_offsets;
  namespace fo = field_offsets;
  namespace io = index_definition_offsets;
  // Each case reads a file as the engine sees it, changes a few bytes and writes it back; the log
  // lines are compared in full and in order.
  return {
      {"StrayBytesAfterRecords",
       [](const Files& f, std::uint16_t, std::size_t) { f.Write(f.Dat(), f.Read(f.Dat()) + "12345"); },
       {"Physical records not aligned on even record size boundaries"},
       {"Physical records not aligned on even record size boundaries, error fixed"}},
      {"RecordCountTooHigh",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // Raises the next record number by 3 above what the file's length holds.
         PutI32(b, dh::NextRecordNumber, GetI32(b, dh::NextRecordNumber) + 3);
         f.Write(f.Dat(), b);
       },
       {"Physical record count not correct"},
       {"Physical record count not correct, error fixed"}},
      {"FreeRecordPointerOutside",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // A free record pointer far beyond the records in the file.
         PutI32(b, dh::NextFreeRecordNumber, 9999);
         f.Write(f.Dat(), b);
       },
       {"Invalid next free record pointer"},
       {"Invalid next free record pointer, error fixed"}},
      {"BlobFieldCount",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         PutU16(b, dh::BlobFieldCount, 5);
         f.Write(f.Dat(), b);
       },
       {"Invalid BLOB field count in table header"},
       {"Invalid BLOB field count in table header, error fixed"}},
      {"SizeOfIntegerField",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // A size byte of 4 on ID, the first field, which is an integer field.
         b[FieldAt(1, fo::Size)] = 4;
         f.Write(f.Dat(), b);
       },
       {"Invalid field length for field ID in table header"},
       {"Invalid field length for field ID in table header, error fixed"}},
      {"SizeOfBcdField",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         b[FieldAt(4, fo::Size)] = 8;
         f.Write(f.Dat(), b);
       },
       {"Invalid field length for field PRICE in table header"},
       {"Invalid field length for field PRICE in table header, error fixed"}},
      {"DecimalsOfIntegerField",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // Gives the integer ID field two decimals.
         b[FieldAt(1, fo::Decimals)] = 2;
         f.Write(f.Dat(), b);
       },
       {"Invalid field decimals for field ID in table header"},
       {"Invalid field decimals for field ID in table header, error fixed"}},
      {"FieldNumber",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // A field number of 7 on the first definition, in a table with only four fields.
         PutU16(b, FieldAt(1, fo::FieldNumber), 7);
         f.Write(f.Dat(), b);
       },
       {"Invalid field number for field ID in table header"},
       {"Invalid field number for field ID in table header, error fixed"}},
      {"FieldNameBlank",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // Leaves the third definition's name empty with a length of zero.
         SetName(b, FieldAt(3, fo::Name), "");
         f.Write(f.Dat(), b);
       },
       {"Invalid field name (blank) for field # 3 in table header"},
       {"Invalid field name (blank) for field # 3 in table header, error fixed"}},
      {"FieldNameTooLong",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         b[FieldAt(3, fo::Name)] = 40;  // a length beyond the 30-byte name area
         f.Write(f.Dat(), b);
       },
       {"Invalid field name (too long) for field BODY in table header"},
       {"Invalid field name (too long) for field BODY in table header, error fixed"}},
      {"FieldNameFirstCharacter",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // A name whose first character is a digit.
         SetName(b, FieldAt(3, fo::Name), "9ODY");
         f.Write(f.Dat(), b);
       },
       {"Invalid field name (first character) for field 9ODY in table header"},
       {"Invalid field name (first character) for field 9ODY in table header, error fixed"}},
      {"FieldNameDuplicate",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // Renaming ID to "title" clashes with TITLE regardless of case. Verification reports both
         // names, while repair logs a single fix.
         SetName(b, FieldAt(1, fo::Name), "title");
         f.Write(f.Dat(), b);
       },
       {"Invalid field name (duplicate) for field title in table header",
        "Invalid field name (duplicate) for field TITLE in table header"},
       {"Invalid field name (duplicate) for field title in table header, error fixed"}},
      {"IndexKeyFieldCount",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // A key field count of 3 on ByTitle, which has one key field.
         b[SlotAt(1, io::KeyFieldCount)] = 3;
         f.Write(f.Idx(), b);
       },
       {"Invalid key field count of 3 for index ByTitle", kIndexesInvalid},
       {"Invalid key field count of 3 for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"IndexKeySize",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         PutU16(b, SlotAt(1, io::KeySize), 7);
         f.Write(f.Idx(), b);
       },
       {"Invalid key size of 7 for index ByTitle", kIndexesInvalid},
       {"Invalid key size of 7 for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"IndexFieldGone",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Field 9 does not exist. Verification then reports the key size as 0 and as 46; repair
         // drops the field, then the index, and logs the count as 1.
         PutU16(b, SlotAt(1, io::KeyFields), 9);
         f.Write(f.Idx(), b);
       },
       {"Invalid field number 9 in index ByTitle", "Invalid key size of 0 for index ByTitle",
        "Invalid key size of 46 for index ByTitle", kIndexesInvalid},
       {"Invalid field number 9 in index ByTitle, error fixed and field removed from index",
        "Invalid key size of 0 for index ByTitle, error fixed and index removed",
        "Invalid key field count of 1 for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"BlobChainLoop",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         // Reads record 1's first BLOB block number, the four bytes one past the BODY field's
         // offset, from the data file.
         const std::int32_t first = GetI32(f.Read(f.Dat()), RecordAt(1, size) + body + 1);
         std::string b = f.Read(f.Blb());
         // Follows the first block to the second, then points the second block's next pointer at
         // itself, so the chain never ends.
         const std::int32_t second = GetI32(b, BlockAt(first) + block_header_offsets::NextBlock);
         PutI32(b, BlockAt(second) + block_header_offsets::NextBlock, second);
         f.Write(f.Blb(), b);
       },
       {"Recursive intra-block pointer in BLOB file for physical record # 1",
        "BLOB size mismatch in BLOB file for physical record # 1", kIndexesInvalid},
       {"Recursive intra-block pointer in BLOB file for physical record # 1, error fixed",
        "BLOB size mismatch in BLOB file for physical record # 1, error fixed", kIndexesFixing, kIndexesFixed},
       1},
      {"BlobSignature",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         const std::int32_t first = GetI32(f.Read(f.Dat()), RecordAt(1, size) + body + 1);
         std::string b = f.Read(f.Blb());
         // Overwrites the signature of record 1's first BLOB block.
         PutI32(b, BlockAt(first) + block_header_offsets::Signature, 424242);
         f.Write(f.Blb(), b);
       },
       {"Invalid BLOB offset in BLOB file for physical record # 1", kIndexesInvalid},
       {"Invalid BLOB offset in BLOB file for physical record # 1, error fixed", kIndexesFixing, kIndexesFixed},
       1},
      {"BlobLength",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         const std::int32_t first = GetI32(f.Read(f.Dat()), RecordAt(1, size) + body + 1);
         std::string b = f.Read(f.Blb());
         const std::size_t at = BlockAt(first) + block_header_offsets::BlobLength;
         // Makes the stored BLOB length 10 bytes longer than the data the chain holds.
         PutI32(b, at, GetI32(b, at) + 10);
         f.Write(f.Blb(), b);
       },
       {"BLOB size mismatch in BLOB file for physical record # 1", kIndexesInvalid},
       {"BLOB size mismatch in BLOB file for physical record # 1, error fixed", kIndexesFixing, kIndexesFixed},
       1},
      {"BlobBytesAfterBlocks",
       [](const Files& f, std::uint16_t, std::size_t) { f.Write(f.Blb(), f.Read(f.Blb()) + "1234567"); },
       {"BLOB blocks not aligned on even block size boundaries"},
       {"BLOB blocks not aligned on even block size boundaries, error fixed"}},
      {"BlobBlockCountTooHigh",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Blb());
         // Raises the next block number by 2 above the blocks the file holds.
         PutI32(b, blob_header_offsets::NextBlockNumber, GetI32(b, blob_header_offsets::NextBlockNumber) + 2);
         f.Write(f.Blb(), b);
       },
       {"Physical BLOB block count not correct"},
       {"Physical BLOB block count not correct, error fixed"}},
      {"FreeBlobBlockPointer",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Blb());
         // A free block pointer far beyond the BLOB file.
         PutI32(b, blob_header_offsets::NextFreeBlockNumber, 99999);
         f.Write(f.Blb(), b);
       },
       {"Invalid free BLOB block pointer in header"},
       {"Invalid free BLOB block pointer in header, error fixed"}},
      {"RootPagePointer",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Points ByTitle's root at a page beyond the index file.
         PutI32(b, SlotAt(1, io::RootPageNumber), 99999);
         f.Write(f.Idx(), b);
       },
       {"Invalid root page pointer for index ByTitle", kIndexesInvalid},
       {"Invalid root page pointer for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"TextParametersPage",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // The text index keeps its parameters, stop words included, on the page its data root
         // points to; that page's first byte is its kind.
         const std::int32_t page = GetI32(b, SlotAt(kTextIndexSlot, io::DataRootPageNumber));
         b[kIndexHeaderSize + static_cast<std::size_t>(page - 1) * kPageSize] = 2;  // a leaf, not data
         f.Write(f.Idx(), b);
       },
       {"Invalid or corrupt text indexing parameters in index", kIndexesInvalid},
       {"Invalid or corrupt text indexing parameters in index, error fixed", kIndexesFixing, kIndexesFixed},
       /*LostBody=*/0, /*ParametersLost=*/true},
      {"ActualRecordCount",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // The index header claims one record more than the data file holds, which only the index
         // comparison notices.
         PutI32(b, index_header_offsets::ActualRecordCount, GetI32(b, index_header_offsets::ActualRecordCount) + 1);
         f.Write(f.Idx(), b);
       },
       {kIndexesInvalid},
       {kIndexesFixing, kIndexesFixed}},
      {"RecordIdZero",
       [](const Files& f, std::uint16_t size, std::size_t) {
         std::string b = f.Read(f.Dat());
         // Zeroes the four bytes at offset 5 of physical record 2; the engine logs this as an
         // invalid logical record ID.
         PutI32(b, RecordAt(2, size) + 5, 0);
         f.Write(f.Dat(), b);
       },
       {"Logical record ID for physical record # 2 is invalid", kIndexesInvalid},
       {"Logical record ID for physical record # 2 is invalid, error fixed", kIndexesFixing, kIndexesFixed}},
      {"BlobReferenceOutside",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         std::string b = f.Read(f.Dat());
         // Points record 3's BLOB reference beyond the BLOB file; with no chain left to read,
         // document 3's body is checked only as a prefix.
         PutI32(b, RecordAt(3, size) + body + 1, 99999);
         f.Write(f.Dat(), b);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 3", kIndexesInvalid},
       {"Invalid BLOB offset into BLOB file for physical record # 3, error fixed", kIndexesFixing, kIndexesFixed},
       3},
      {"NextRecordIdBelowUsed",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // The next record ID is set to 2, below ids up to 12 that are already in use.
         PutI32(b, dh::LastRecordID, 2);
         f.Write(f.Dat(), b);
       },
       {"Invalid next available record ID (auto-increment)"},
       {"Invalid next available record ID (auto-increment), error fixed"}},
      {"FieldTypeUnknown",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // A data type of 0 on TITLE. Every later offset and the record length then fail too, and
         // repair can fix none of them.
         b[FieldAt(2, fo::DataType)] = 0;
         f.Write(f.Dat(), b);
       },
       {"Invalid field data type (Unknown) for field TITLE in table header",
        "Invalid field length for field TITLE in table header", "Invalid field offset for field BODY in table header",
        "Invalid field offset for field PRICE in table header", "Invalid physical record length in table header",
        "Invalid key size of 46 for index ByTitle", kIndexesInvalid},
       {"Invalid field data type (Unknown) for field TITLE in table header, error cannot be fixed",
        "Invalid field length for field TITLE in table header, error cannot be fixed",
        "Invalid field offset for field BODY in table header, error cannot be fixed",
        "Invalid field offset for field PRICE in table header, error cannot be fixed",
        "Invalid physical record length in table header, error cannot be fixed"},
       /*LostBody=*/0, /*ParametersLost=*/false, /*Unfixable=*/true},
      {"StringFieldSizeZero",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // A size of zero on TITLE cannot be fixed, unlike the size of 255 below, which repair
         // fixes.
         b[FieldAt(2, fo::Size)] = 0;
         f.Write(f.Dat(), b);
       },
       {"Invalid field length for field TITLE in table header (0)",
        "Invalid field offset for field BODY in table header",
        "Invalid field offset for field PRICE in table header", "Invalid physical record length in table header",
        "Invalid key size of 46 for index ByTitle", kIndexesInvalid},
       {"Invalid field length for field TITLE in table header (0), error cannot be fixed",
        "Invalid field offset for field BODY in table header, error cannot be fixed",
        "Invalid field offset for field PRICE in table header, error cannot be fixed",
        "Invalid physical record length in table header, error cannot be fixed"},
       /*LostBody=*/0, /*ParametersLost=*/false, /*Unfixable=*/true},
      {"StringFieldSizeTooLarge",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         b[FieldAt(2, fo::Size)] = static_cast<char>(255);
         f.Write(f.Dat(), b);
       },
       {"Invalid field length for field TITLE in table header (255)",
        "Invalid field offset for field BODY in table header",
        "Invalid field offset for field PRICE in table header", "Invalid physical record length in table header",
        "Invalid key size of 46 for index ByTitle", kIndexesInvalid},
       {"Invalid field length for field TITLE in table header (255), error fixed"}},
      {"FieldOffset",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Dat());
         // Shifts BODY's offset by 3 bytes, so verification reads every record's BLOB reference
         // from the wrong place; repair restores the offset and logs only that fix.
         PutU16(b, FieldAt(3, fo::FieldOffset), static_cast<std::uint16_t>(GetU16(b, FieldAt(3, fo::FieldOffset)) + 3));
         f.Write(f.Dat(), b);
       },
       {"Invalid field offset for field BODY in table header",
        "Invalid BLOB offset into BLOB file for physical record # 1",
        "Invalid BLOB offset into BLOB file for physical record # 2",
        "Invalid BLOB offset into BLOB file for physical record # 3",
        "Invalid BLOB offset into BLOB file for physical record # 4",
        "Invalid BLOB offset into BLOB file for physical record # 5",
        "Invalid BLOB offset into BLOB file for physical record # 6",
        "Invalid BLOB offset into BLOB file for physical record # 7",
        "Invalid BLOB offset into BLOB file for physical record # 8",
        "Invalid BLOB offset into BLOB file for physical record # 9",
        "Invalid BLOB offset into BLOB file for physical record # 10", kIndexesInvalid},
       {"Invalid field offset for field BODY in table header, error fixed"}},
      {"RecordLength",
       [](const Files& f, std::uint16_t size, std::size_t) {
         std::string b = f.Read(f.Dat());
         // One byte more than the real record size also throws off the record count, the alignment
         // and the BLOB references.
         PutU16(b, dh::RecordSize, static_cast<std::uint16_t>(size + 1));
         f.Write(f.Dat(), b);
       },
       {"Invalid physical record length in table header",
        "Physical records not aligned on even record size boundaries", "Physical record count not correct",
        "Invalid BLOB offset into BLOB file for physical record # 2",
        "Invalid BLOB offset into BLOB file for physical record # 3",
        "Invalid BLOB offset into BLOB file for physical record # 4",
        "Invalid BLOB offset in BLOB file for physical record # 5", kIndexesInvalid,
        "Invalid next available record ID (auto-increment)"},
       {"Invalid physical record length in table header, error fixed"}},
      {"IndexNameFirstCharacter",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // An index name that starts with a digit.
         SetName(b, SlotAt(1, io::Name), "9ByTitle");
         f.Write(f.Idx(), b);
       },
       {"Invalid index name for index 9ByTitle", kIndexesInvalid},
       {"Invalid index name for index 9ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"IndexNameBlank",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         SetName(b, SlotAt(1, io::Name), "");
         f.Write(f.Idx(), b);
       },
       {"Invalid index name for index ", kIndexesInvalid},
       {"Invalid index name for index , error fixed", kIndexesFixing, kIndexesFixed}},
      {"IndexNameDuplicate",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Renames ById, in slot 2, to "bytitle", which clashes with ByTitle regardless of case.
         SetName(b, SlotAt(2, io::Name), "bytitle");
         f.Write(f.Idx(), b);
       },
       {"Duplicate index name for index ByTitle", "Duplicate index name for index bytitle",
        kIndexesInvalid},
       {"Duplicate index name for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"PrimaryIndexName",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Gives the primary index, which is otherwise unnamed, the name "Primary".
         SetName(b, SlotAt(0, io::Name), "Primary");
         f.Write(f.Idx(), b);
       },
       {"Invalid index name for index Primary", kIndexesInvalid},
       {"Invalid index name for index Primary, error fixed", kIndexesFixing, kIndexesFixed}},
      {"NoPrimaryIndexFlagSet",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Sets the header flag that says the table has no primary index, although slot 0 holds
         // one.
         b[index_header_offsets::NoPrimaryIndex] = 1;
         f.Write(f.Idx(), b);
       },
       {"Invalid internal primary index flag in header", kIndexesInvalid},
       {"Invalid internal primary index flag in header, error fixed", kIndexesFixing, kIndexesFixed}},
      {"PrimaryKeyFieldsGone",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Clears the primary index's key field; verification then also reports its key size and
         // key field count under an empty name.
         PutU16(b, SlotAt(0, io::KeyFields), 0);
         f.Write(f.Idx(), b);
       },
       {"Invalid internal primary index flag in header", "Invalid key size of 5 for index ",
        "Invalid key field count of 1 for index ", kIndexesInvalid},
       {"Invalid internal primary index flag in header, error fixed", kIndexesFixing, kIndexesFixed}},
      {"FreePagePointer",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Points ByTitle's free page list past the end of the index file.
         PutI32(b, SlotAt(1, io::NextFreePageNumber), 99999);
         f.Write(f.Idx(), b);
       },
       {"Invalid free page pointer for index ByTitle", kIndexesInvalid},
       {"Invalid free page pointer for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"DataRootPagePointer",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // An out-of-range data root on ByTitle, an index that is not a text index.
         PutI32(b, SlotAt(1, io::DataRootPageNumber), 99999);
         f.Write(f.Idx(), b);
       },
       {"Invalid data root page pointer for index ByTitle", kIndexesInvalid},
       {"Invalid data root page pointer for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"TextDataRootPagePointer",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = f.Read(f.Idx());
         // Loses the text index's parameter page, so both the pointer and the parameters are
         // reported, and the repaired table falls back to the default stop words.
         PutI32(b, SlotAt(kTextIndexSlot, io::DataRootPageNumber), 99999);
         f.Write(f.Idx(), b);
       },
       {"Invalid data root page pointer for index Sys Text",
        "Invalid or corrupt text indexing parameters in index", kIndexesInvalid},
       {"Invalid data root page pointer for index Sys Text, error fixed",
        "Invalid or corrupt text indexing parameters in index, error fixed", kIndexesFixing, kIndexesFixed},
       /*LostBody=*/0, /*ParametersLost=*/true},
  };
}

// Used both to create the encrypted table and to reopen it through the session.
const std::string kPassword = "Sesame";

// Builds the table in SetUp and gives each case a fresh directory; CheckDamage holds the steps
// shared with the encrypted fixture.
class RepairTableTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  // The flag is fixed at construction, so SetUp knows whether to create the table with a password
  // and Files whether to scramble.
  explicit RepairTableTest(bool encrypted = false) : encrypted_(encrypted) {}
  void SetUp() override {
    files_.Dir = dir_.Path();
    files_.Encrypted = encrypted_;
    // The session needs the password before the table is created, since every later open of the
    // table goes through the session.
    if (encrypted_) session_.session.session.AddPassword(kPassword);
    using test_support::MakeField;
    TDataCursor::TCreateTableArguments arguments;
    arguments.Fields = {MakeField("ID", dtInteger), MakeField("TITLE", dtString, 40),
                        MakeField("BODY", dtBlob, 0, dstMemo), MakeField("PRICE", dtBCD)};
    // PRICE is a BCD field with two decimals; SizeOfBcdField damages its size.
    arguments.Fields.back().Decimals = 2;
    test_support::LayOut(arguments.Fields);
    // The unnamed index on ID occupies slot 0, ByTitle slot 1 and ById slot 2; the damage cases
    // depend on this order.
    arguments.Indexes.push_back(test_support::MakeIndex("", {kDocId}, arguments.Fields, true));
    arguments.Indexes.push_back(test_support::MakeIndex("ByTitle", {kTitle}, arguments.Fields, false));
    arguments.Indexes.push_back(test_support::MakeIndex("ById", {kDocId}, arguments.Fields, false));
    // The text index "Sys Text" covers TITLE and BODY with full compression. Its stop word list
    // holds only NOISE, so the check after a repair can tell it apart from the defaults.
    TIndexDefinition text = MakeEmptyIndexDefinition();
    text.Name.Assign("Sys Text");
    text.Compression = icFull;
    text.KeyFields[0] = kTitle;
    text.KeyFields[1] = kBody;
    text.KeyFieldCount = 2;
    arguments.Encrypted = encrypted_;
    if (encrypted_) arguments.Password = kPassword;
    arguments.HasTextIndex = true;
    arguments.TextIndex = text;
    const std::vector<std::string> stop = {"NOISE"};
    // A pointer to the local vector, which stays alive until CreateTable below has returned.
    arguments.StopWords = &stop;
    {
      TDataCursor creator(*session_.session.directory);
      creator.SetTableName("docs");
      creator.SetExclusive(true);
      creator.CreateTable(arguments);
    }
    auto cursor = session_.Cursor("docs");
    // Saved for the damage callbacks, which work out record and BLOB-reference offsets from them.
    recordSize_ = cursor->GetPhysicalRecordSize();
    TFieldDefinition body;
    cursor->GetFieldDefinition(kBody, body);
    bodyOffset_ = body.FieldOffset;
    // Appends documents 1 to 12 in id order; physical record numbers therefore match ids, which
    // LostBody relies on.
    for (std::int32_t id = 1; id <= kDocs; ++id) {
      std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
      cursor->InitRecord(buffer.data());
      std::uint8_t value[4];
      StoreInt32(value, id);
      cursor->PutField(kDocId, buffer.data(), value);
      // Every title contains "title" for the text search and the stop word "noise"; it is padded
      // with NULs to 41 bytes, 40 for the field plus a terminator.
      std::string title = "title " + std::to_string(id) + " a noise";
      title.resize(41, '\0');
      cursor->PutField(kTitle, buffer.data(), reinterpret_cast<const std::uint8_t*>(title.data()));
      const std::string note = Body(id);
      // The BLOB is opened on the record buffer before its data is put, and AppendRecord writes
      // the record together with its memo.
      ASSERT_EQ(cursor->OpenBlob(kBody, buffer.data(), 0, false, false), 0);
      ASSERT_EQ(cursor->PutBlob(kBody, buffer.data(), false, static_cast<std::int32_t>(note.size()),
                                reinterpret_cast<const std::uint8_t*>(note.data()), 0),
                0);
      cursor->AppendRecord(buffer.data());
      if (id % 5 == 0) {
        // Reloads the appended record into the buffer so that DeleteRecord works on the record
        // just written.
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
        cursor->DeleteRecord(buffer.data());
      }
    }
    cursor->CloseCursor();
  }
  // Gives each document its own 200-word memo. Word i is "word" plus (id * 7 + i) % 23, so
  // document 1 starts "word7 word8 ", which makes a kept prefix checkable.
  static std::string Body(std::int32_t id) {
    std::string note;
    for (int i = 0; i < 200; ++i) note += "word" + std::to_string((id * 7 + i) % 23) + " ";
    return note;
  }

  // Runs verify or repair; answers the result and the log lines between the
  // start and end lines (which are checked here).
  std::pair<bool, std::vector<std::string>> Run(bool verifyOnly) {
    TDataCursor cursor(*session_.session.directory);
    cursor.SetTableName("docs");
    cursor.SetExclusive(true);
    std::vector<std::string> lines;
    std::vector<int> percents;
    // Log lines and progress percentages are collected separately; a run must report at least one
    // percentage.
    cursor.SetRepairCallbacks([&](const std::string& line) { lines.push_back(line); },
                              [&](int percent, const std::string&) { percents.push_back(percent); });
    // Returns whether the table was found sound, so any damage, fixed or not, gives false.
    const bool sound = cursor.RepairTable(verifyOnly, false, false, true, true);
    const std::string kind = verifyOnly ? "Verification of table docs " : "Repair of table docs ";
    EXPECT_GE(lines.size(), 2u);
    // Without a start and an end line there is nothing to strip, so the raw lines are returned and
    // the failed expectation above reports the problem.
    if (lines.size() < 2) return {sound, lines};
    EXPECT_TRUE(lines.front().starts_with(kind + "started at ")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with(kind + "completed at ")) << lines.back();
    EXPECT_FALSE(percents.empty());
    // Drops the start and end lines, whose timestamps differ from run to run.
    return {sound, std::vector<std::string>(lines.begin() + 1, lines.end() - 1)};
  }

  // Title and body of every live document, read through an ordinary cursor.
  std::map<std::int32_t, std::pair<std::string, std::string>> LiveDocs() {
    std::map<std::int32_t, std::pair<std::string, std::string>> docs;
    // Opens a new cursor through the session each time, so the table is read as it now lies on
    // disk.
    auto cursor = session_.Cursor("docs");
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
      bool isNull = false;
      std::uint8_t id[4] = {};
      cursor->GetField(kDocId, buffer.data(), id, isNull);
      // TITLE is read into 41 bytes and cut at its first NUL.
      std::string title(41, '\0');
      cursor->GetField(kTitle, buffer.data(), reinterpret_cast<std::uint8_t*>(title.data()), isNull);
      title.resize(std::strlen(title.c_str()));
      std::string body;
      // A body that cannot be opened is left empty instead of failing, so a lost memo shows up as
      // a difference from the saved documents.
      if (cursor->OpenBlob(kBody, buffer.data(), 0, false, true) == 0) {
        std::int32_t size = 0;
        cursor->GetBlobSize(kBody, buffer.data(), false, size);
        body.resize(static_cast<std::size_t>(size));
        std::int32_t read = 0;
        cursor->GetBlob(kBody, buffer.data(), false, read, size, reinterpret_cast<std::uint8_t*>(body.data()), 0);
        cursor->FreeBlob(kBody, buffer.data(), false, true);
      }
      // Documents are keyed by their ID field, so physical order plays no part in the comparison.
      docs[LoadInt32(id)] = {title, body};
    }
    return docs;
  }

  // Damages the table, then verifies (the expected lines, no file changed),
  // repairs (the lines with their endings, the damaged files kept as
  // backups) and checks the repaired table: it verifies clean, holds every
  // live document (a damaged memo as far as it could be kept), keeps its
  // stop words and answers a text search from its index again.
  void CheckDamage(const DamageCase& c);

  // Set only by the constructor; the encrypted fixture passes true.
  const bool encrypted_;
  TempDirectory dir_;
  // Members are initialised in declaration order, so dir_ exists before the session is opened on
  // its path.
  CursorSession session_{dir_.Path()};
  Files files_;
  // The physical record size read after creation, passed to each damage callback.
  std::uint16_t recordSize_ = 0;
  // BODY's offset within a record; its BLOB reference starts one byte further on.
  std::size_t bodyOffset_ = 0;
};

// An undamaged table: verification logs nothing and changes no file; repair reports it sound and
// leaves every document as it was.
TEST_F(RepairTableTest, SoundTableVerifiesAndRepairsClean) {
  const auto before = files_.Snapshot();
  const auto [sound, lines] = Run(true);
  EXPECT_TRUE(sound);
  EXPECT_TRUE(lines.empty());
  EXPECT_EQ(files_.Snapshot(), before);
  const auto docs = LiveDocs();
  const auto [repaired, repairLines] = Run(false);
  EXPECT_TRUE(repaired);
  EXPECT_TRUE(repairLines.empty());
  EXPECT_EQ(LiveDocs(), docs);
  // A second verification confirms that the repair run left the table sound.
  EXPECT_TRUE(Run(true).first);
}

void RepairTableTest::CheckDamage(const DamageCase& c) {
  const auto docs = LiveDocs();
  // Ten documents are live before any damage.
  ASSERT_EQ(docs.size(), static_cast<std::size_t>(kDocs - kDocs / 5));
  // The damage is applied after the documents were read, so the expectations reflect the table as
  // it was made.
  c.Damage(files_, recordSize_, bodyOffset_);
  const auto damaged = files_.Snapshot();

  // Verification must report the damage with exactly the case's lines, and it must not touch any
  // file, not even to make a backup.
  const auto [sound, verifyLines] = Run(true);
  EXPECT_FALSE(sound);
  EXPECT_EQ(verifyLines, c.VerifyLines);
  EXPECT_EQ(files_.Snapshot(), damaged) << "verification changed a file";

  const auto [repaired, repairLines] = Run(false);
  // Repair returns false because it found damage, whether or not it could fix it.
  EXPECT_FALSE(repaired);
  EXPECT_EQ(repairLines, c.RepairLines);
  // The damaged files are kept under their backup names.
  EXPECT_EQ(ReadAll(files_.Dir + "docs.DBK"), damaged.at("docs.DAT"));
  EXPECT_EQ(ReadAll(files_.Dir + "docs.IBK"), damaged.at("docs.IDX"));
  EXPECT_EQ(ReadAll(files_.Dir + "docs.BBK"), damaged.at("docs.BLB"));
  // When the damage cannot be fixed, the table files must match the damaged snapshot byte for
  // byte, and the open must still fail its header check.
  if (c.Unfixable) {
    // Nothing is changed: the fault stays, and with it every record's bytes.
    auto now = files_.Snapshot();
    for (const char* name : {"docs.DAT", "docs.IDX", "docs.BLB"}) EXPECT_EQ(now[name], damaged.at(name)) << name;
    EXPECT_EQ(test_support::RaisedCode([&] { session_.Cursor("docs"); }), TARN_HEADERCORRUPT);
    return;
  }

  // The repaired table must verify clean; when it does not, the first leftover line is printed.
  const auto [clean, cleanLines] = Run(true);
  EXPECT_TRUE(clean);
  EXPECT_TRUE(cleanLines.empty()) << cleanLines.front();
  auto after = LiveDocs();
  auto expected = docs;
  // Documents with a damaged memo are compared separately: the title must be intact and the body a
  // prefix of the original. They are then removed, so the remaining documents must match exactly.
  if (c.LostBody != 0) {
    // The memo was damaged before the repair; the document stays with what
    // could be kept of it.
    ASSERT_EQ(after.count(c.LostBody), 1u);
    EXPECT_TRUE(expected[c.LostBody].second.starts_with(after[c.LostBody].second));
    EXPECT_EQ(after[c.LostBody].first, expected[c.LostBody].first);
    after.erase(c.LostBody);
    expected.erase(c.LostBody);
  }
  EXPECT_EQ(after, expected);
  // The text index keeps its stop words and answers again, from the index.
  auto cursor = session_.Cursor("docs");
  // The stop words show whether the text parameters survived the repair or were rebuilt from the
  // defaults.
  EXPECT_EQ(cursor->GetTextStopWords(),
            c.ParametersLost ? TTextIndexParams::Defaults().StopWords : std::vector<std::string>{"NOISE"});
  TAddFilterOptions filter;
  // Every live title contains "title", so a rebuilt text index must return all ten documents.
  filter.Text = "TEXTSEARCH('title' IN TITLE)";
  cursor->ActivateFilter(cursor->AddFilter(std::move(filter)));
  EXPECT_EQ(WalkIds(*cursor).size(), docs.size());
}

// Runs CheckDamage once for each entry in DamageCases, named after the case.
TEST_P(RepairTableTest, DamageIsFoundAndFixed) { CheckDamage(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Damage, RepairTableTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A table made with a password: verification and repair work through the
// password the session holds (the damaged areas are scrambled on disk), and
// the repaired table opens with it and holds every record.
class EncryptedRepairTableTest : public RepairTableTest {
 protected:
  // Passes true so that SetUp creates the table with the password and Files scrambles the table
  // files.
  EncryptedRepairTableTest() : RepairTableTest(true) {}
};

// Picks six cases from DamageCases by name, one from each file and kind of damage. The full list
// stays alive for the whole loop, so each chosen case can be moved out of it.
std::vector<DamageCase> EncryptedDamageCases() {
  std::vector<DamageCase> cases;
  for (DamageCase& c : DamageCases())
    for (std::string_view name : {"StrayBytesAfterRecords", "FreeRecordPointerOutside", "FieldNumber", "IndexKeySize",
                                  "BlobChainLoop", "RecordIdZero"})
      if (c.Name == name) cases.push_back(std::move(c));
  return cases;
}

// Each chosen case runs through the same CheckDamage as the plain table; only the scrambling in
// Files differs.
TEST_P(EncryptedRepairTableTest, DamageIsFoundAndFixed) { CheckDamage(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Damage, EncryptedRepairTableTest, ::testing::ValuesIn(EncryptedDamageCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// Without the password neither verification nor repair gets at the table:
// both fail with the engine's error for a missing password, log nothing and
// leave every file as it was (no backups either).
TEST_F(EncryptedRepairTableTest, WithoutThePasswordNothingIsDone) {
  // The damage is written scrambled while the session still holds the password.
  std::string b = files_.Read(files_.Dat());
  PutI32(b, data_header_offsets::NextFreeRecordNumber, 9999);
  files_.Write(files_.Dat(), b);
  const auto damaged = files_.Snapshot();
  // Dropping every password makes opening the table fail before any logging or backup.
  session_.session.session.DeleteAllPasswords();
  for (const bool verifyOnly : {true, false}) {
    SCOPED_TRACE(verifyOnly ? "verify" : "repair");
    TDataCursor cursor(*session_.session.directory);
    cursor.SetTableName("docs");
    cursor.SetExclusive(true);
    std::vector<std::string> lines;
    cursor.SetRepairCallbacks([&](const std::string& line) { lines.push_back(line); }, nullptr);
    EXPECT_EQ(test_support::RaisedCode([&] { cursor.RepairTable(verifyOnly, false, false, true, true); }),
              TARN_NOTSUFFTABLERIGHTS);
    EXPECT_TRUE(lines.empty()) << lines.front();
    // The snapshot includes backups, so an unchanged snapshot also shows that no backup was
    // written.
    EXPECT_EQ(files_.Snapshot(), damaged);
  }
  // With the password back, repair finds and fixes the damage, and the fixed table verifies clean
  // with all ten documents.
  session_.session.session.AddPassword(kPassword);
  EXPECT_FALSE(Run(false).first);
  EXPECT_TRUE(Run(true).first);
  EXPECT_EQ(LiveDocs().size(), static_cast<std::size_t>(kDocs - kDocs / 5));
}

// A repair whose n-th write fails puts every file back as it was before.
TEST_F(RepairTableTest, FailedRepairPutsTheFilesBack) {
  // The table is not encrypted, so the raw bytes can be changed without Files.
  std::string b = ReadAll(files_.Dat());
  PutI32(b, data_header_offsets::NextFreeRecordNumber, 9999);
  WriteAll(files_.Dat(), b);
  const auto damaged = files_.Snapshot();
  TFaultyFileSystem faulty;
  std::int64_t writes = 0;
  {
    TScopedFileSystem installed(faulty);
    faulty.Reset();
    TDataCursor cursor(*session_.session.directory);
    cursor.SetTableName("docs");
    cursor.SetExclusive(true);
    cursor.RepairTable(false, false, false, false, false);
    writes = faulty.Count(TCallKind::ckWrite);
  }
  // More than three writes are needed so that some of them come after the backup copies.
  ASSERT_GT(writes, 3);
  // Each run starts from the damaged files (the backups left by the last
  // run are part of the snapshot compared).
  auto restore = [&] {
    for (const auto& [name, bytes] : damaged) WriteAll(files_.Dir + name, bytes);
  };
  const TFault rotation[] = {TFault::fkEIO, TFault::fkENOSPC, TFault::fkShortWrite};
  int failures = 0;
  // Writes after the backups are taken (the first few copy the files).
  for (std::int64_t n = 1; n <= writes; n += std::max<std::int64_t>(1, writes / 25)) {
    // Restoring the damaged files first brings back both the damage and the backups left by the
    // last run.
    restore();
    SCOPED_TRACE(::testing::Message() << "write " << n << " of " << writes);
    const auto before = files_.Snapshot();
    bool failed = false;
    {
      TScopedFileSystem installed(faulty);
      // The kind of failure rotates with n: write 1 gets ENOSPC, write 2 a short write and write 3
      // EIO.
      faulty.FailNth(TCallKind::ckWrite, n, rotation[n % 3]);
      TDataCursor cursor(*session_.session.directory);
      cursor.SetTableName("docs");
      cursor.SetExclusive(true);
      try {
        cursor.RepairTable(false, false, false, false, false);
      } catch (const ETarnEngineError&) {
        failed = true;
      }
    }
    // A run in which the failed write raised no engine error is skipped and not counted.
    if (!failed) continue;
    ++failures;
    // Only the three table files are compared; the backup files may have been written before the
    // failure.
    auto now = files_.Snapshot();
    for (const char* name : {"docs.DAT", "docs.IDX", "docs.BLB"}) EXPECT_EQ(now[name], before.at(name)) << name;
  }
  // More than ten of the tried writes must have ended the repair with an error.
  EXPECT_GT(failures, 10);
  // After the last failed run the damaged files are put back, so an undisturbed repair can still
  // fix them and leave a table that verifies clean.
  restore();
  EXPECT_FALSE(Run(false).first);
  EXPECT_TRUE(Run(true).first);
}

}  // namespace
}  // namespace tarn::cursor_testing
