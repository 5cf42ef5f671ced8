// Verifying and repairing tables: a table made by the engine (a primary and a
// secondary index, a text index with its own stop words, a memo, deleted
// records) is damaged in one way per case by changing bytes of its files.
// Verification logs exactly the expected lines and leaves every file as it
// was; repair logs the lines with their fixed endings, keeps the damaged
// files under their backup names, leaves a table that opens and verifies
// clean, and loses no live record that was readable before. A repair whose
// writes fail part-way puts the files back.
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
#include "support/faulty_file_system.h"
#include "support/raised_code.h"

namespace tarn::cursor_testing {
namespace {

using tarn::testing::TCallKind;
using tarn::testing::TFault;
using tarn::testing::TFaultyFileSystem;

constexpr std::uint16_t kDocId = 1, kTitle = 2, kBody = 3;
constexpr int kDocs = 12;

std::string ReadAll(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  std::ostringstream bytes;
  bytes << file.rdbuf();
  return bytes.str();
}

void WriteAll(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

void PutI32(std::string& bytes, std::size_t at, std::int32_t v) {
  for (int i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(static_cast<std::uint32_t>(v) >> (8 * i));
}
std::int32_t GetI32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(static_cast<std::uint8_t>(bytes[at + i])) << (8 * i);
  return static_cast<std::int32_t>(v);
}
void SetName(std::string& bytes, std::size_t at, const std::string& name) {
  bytes[at] = static_cast<char>(name.size());
  for (std::size_t i = 0; i < 30; ++i) bytes[at + 1 + i] = i < name.size() ? name[i] : '\0';
}
void PutU16(std::string& bytes, std::size_t at, std::uint16_t v) {
  bytes[at] = static_cast<char>(v & 0xFF);
  bytes[at + 1] = static_cast<char>(v >> 8);
}

// The files of table "docs" in the directory.
struct Files {
  std::string Dir;
  std::string Dat() const { return Dir + "docs.DAT"; }
  std::string Idx() const { return Dir + "docs.IDX"; }
  std::string Blb() const { return Dir + "docs.BLB"; }
  std::map<std::string, std::string> Snapshot() const {
    std::map<std::string, std::string> all;
    for (const auto& entry : std::filesystem::directory_iterator(Dir))
      all[entry.path().filename().string()] = ReadAll(entry.path().string());
    return all;
  }
};

struct DamageCase {
  const char* Name;
  std::function<void(const Files&, std::uint16_t recordSize, std::size_t fieldOffsetOfBody)> Damage;
  std::vector<std::string> VerifyLines;  // between the start and end lines
  std::vector<std::string> RepairLines;
  // A document whose memo was damaged: what repair keeps of it is a prefix.
  std::int32_t LostBody = 0;
};

void PrintTo(const DamageCase& c, std::ostream* os) { *os << c.Name; }

std::size_t RecordAt(std::int32_t r, std::uint16_t recordSize) {
  return DataFixedPartSize(3) + static_cast<std::size_t>(r - 1) * recordSize;
}
std::size_t FieldAt(int position, std::size_t offset) {
  return kDataHeaderSize + static_cast<std::size_t>(position - 1) * kFieldDefinitionSize + offset;
}
std::size_t BlockAt(std::int32_t n) { return kBlobHeaderSize + static_cast<std::size_t>(n - 1) * 512; }
std::size_t SlotAt(std::size_t slot, std::size_t offset) {
  return index_header_offsets::Slots + slot * kIndexDefinitionSize + offset;
}

const std::string kIndexesInvalid = "Indexes do not match record data and are invalid";
const std::string kIndexesFixing = kIndexesInvalid + ", starting to fix indexes";
const std::string kIndexesFixed = "Invalid indexes fixed";

std::vector<DamageCase> DamageCases() {
  namespace dh = data_header_offsets;
  namespace fo = field_offsets;
  namespace io = index_definition_offsets;
  return {
      {"StrayBytesAfterRecords",
       [](const Files& f, std::uint16_t, std::size_t) { WriteAll(f.Dat(), ReadAll(f.Dat()) + "12345"); },
       {"Physical records not aligned on even record size boundaries"},
       {"Physical records not aligned on even record size boundaries, error fixed"}},
      {"RecordCountTooHigh",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         PutI32(b, dh::NextRecordNumber, GetI32(b, dh::NextRecordNumber) + 3);
         WriteAll(f.Dat(), b);
       },
       {"Physical record count not correct"},
       {"Physical record count not correct, error fixed"}},
      {"FreeRecordPointerOutside",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         PutI32(b, dh::NextFreeRecordNumber, 9999);
         WriteAll(f.Dat(), b);
       },
       {"Invalid next free record pointer"},
       {"Invalid next free record pointer, error fixed"}},
      {"BlobFieldCount",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         PutU16(b, dh::BlobFieldCount, 5);
         WriteAll(f.Dat(), b);
       },
       {"Invalid BLOB field count in table header"},
       {"Invalid BLOB field count in table header, error fixed"}},
      {"SizeOfIntegerField",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         b[FieldAt(1, fo::Size)] = 4;
         WriteAll(f.Dat(), b);
       },
       {"Invalid field length for field ID in table header"},
       {"Invalid field length for field ID in table header, error fixed"}},
      {"DecimalsOfIntegerField",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         b[FieldAt(1, fo::Decimals)] = 2;
         WriteAll(f.Dat(), b);
       },
       {"Invalid field decimals for field ID in table header"},
       {"Invalid field decimals for field ID in table header, error fixed"}},
      {"FieldNumber",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         PutU16(b, FieldAt(1, fo::FieldNumber), 7);
         WriteAll(f.Dat(), b);
       },
       {"Invalid field number for field ID in table header"},
       {"Invalid field number for field ID in table header, error fixed"}},
      {"FieldNameBlank",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         SetName(b, FieldAt(3, fo::Name), "");
         WriteAll(f.Dat(), b);
       },
       {"Invalid field name (blank) for field # 3 in table header"},
       {"Invalid field name (blank) for field # 3 in table header, error fixed"}},
      {"FieldNameTooLong",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         b[FieldAt(3, fo::Name)] = 40;  // a length beyond the 30-byte name area
         WriteAll(f.Dat(), b);
       },
       {"Invalid field name (too long) for field BODY in table header"},
       {"Invalid field name (too long) for field BODY in table header, error fixed"}},
      {"FieldNameFirstCharacter",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         SetName(b, FieldAt(3, fo::Name), "9ODY");
         WriteAll(f.Dat(), b);
       },
       {"Invalid field name (first character) for field 9ODY in table header"},
       {"Invalid field name (first character) for field 9ODY in table header, error fixed"}},
      {"FieldNameDuplicate",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         SetName(b, FieldAt(1, fo::Name), "title");
         WriteAll(f.Dat(), b);
       },
       {"Invalid field name (duplicate) for field title in table header",
        "Invalid field name (duplicate) for field TITLE in table header"},
       {"Invalid field name (duplicate) for field title in table header, error fixed"}},
      {"IndexKeyFieldCount",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Idx());
         b[SlotAt(1, io::KeyFieldCount)] = 3;
         WriteAll(f.Idx(), b);
       },
       {"Invalid key field count of 3 for index ByTitle", kIndexesInvalid},
       {"Invalid key field count of 3 for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"IndexKeySize",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Idx());
         PutU16(b, SlotAt(1, io::KeySize), 7);
         WriteAll(f.Idx(), b);
       },
       {"Invalid key size of 7 for index ByTitle", kIndexesInvalid},
       {"Invalid key size of 7 for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"IndexFieldGone",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Idx());
         PutU16(b, SlotAt(1, io::KeyFields), 9);
         WriteAll(f.Idx(), b);
       },
       {"Invalid field number 9 in index ByTitle", "Invalid key size of 0 for index ByTitle",
        "Invalid key size of 46 for index ByTitle", kIndexesInvalid},
       {"Invalid field number 9 in index ByTitle, error fixed and field removed from index",
        "Invalid key size of 0 for index ByTitle, error fixed and index removed",
        "Invalid key field count of 1 for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"BlobChainLoop",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         const std::int32_t first = GetI32(ReadAll(f.Dat()), RecordAt(1, size) + body + 1);
         std::string b = ReadAll(f.Blb());
         const std::int32_t second = GetI32(b, BlockAt(first) + block_header_offsets::NextBlock);
         PutI32(b, BlockAt(second) + block_header_offsets::NextBlock, second);
         WriteAll(f.Blb(), b);
       },
       {"Recursive intra-block pointer in BLOB file for physical record # 1",
        "BLOB size mismatch in BLOB file for physical record # 1", kIndexesInvalid},
       {"Recursive intra-block pointer in BLOB file for physical record # 1, error fixed",
        "BLOB size mismatch in BLOB file for physical record # 1, error fixed", kIndexesFixing, kIndexesFixed},
       1},
      {"BlobSignature",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         const std::int32_t first = GetI32(ReadAll(f.Dat()), RecordAt(1, size) + body + 1);
         std::string b = ReadAll(f.Blb());
         PutI32(b, BlockAt(first) + block_header_offsets::Signature, 424242);
         WriteAll(f.Blb(), b);
       },
       {"Invalid BLOB offset in BLOB file for physical record # 1", kIndexesInvalid},
       {"Invalid BLOB offset in BLOB file for physical record # 1, error fixed", kIndexesFixing, kIndexesFixed},
       1},
      {"BlobLength",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         const std::int32_t first = GetI32(ReadAll(f.Dat()), RecordAt(1, size) + body + 1);
         std::string b = ReadAll(f.Blb());
         const std::size_t at = BlockAt(first) + block_header_offsets::BlobLength;
         PutI32(b, at, GetI32(b, at) + 10);
         WriteAll(f.Blb(), b);
       },
       {"BLOB size mismatch in BLOB file for physical record # 1", kIndexesInvalid},
       {"BLOB size mismatch in BLOB file for physical record # 1, error fixed", kIndexesFixing, kIndexesFixed},
       1},
      {"BlobBytesAfterBlocks",
       [](const Files& f, std::uint16_t, std::size_t) { WriteAll(f.Blb(), ReadAll(f.Blb()) + "1234567"); },
       {"BLOB blocks not aligned on even block size boundaries"},
       {"BLOB blocks not aligned on even block size boundaries, error fixed"}},
      {"BlobBlockCountTooHigh",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Blb());
         PutI32(b, blob_header_offsets::NextBlockNumber, GetI32(b, blob_header_offsets::NextBlockNumber) + 2);
         WriteAll(f.Blb(), b);
       },
       {"Physical BLOB block count not correct"},
       {"Physical BLOB block count not correct, error fixed"}},
      {"FreeBlobBlockPointer",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Blb());
         PutI32(b, blob_header_offsets::NextFreeBlockNumber, 99999);
         WriteAll(f.Blb(), b);
       },
       {"Invalid free BLOB block pointer in header"},
       {"Invalid free BLOB block pointer in header, error fixed"}},
      {"RootPagePointer",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Idx());
         PutI32(b, SlotAt(1, io::RootPageNumber), 99999);
         WriteAll(f.Idx(), b);
       },
       {"Invalid root page pointer for index ByTitle", kIndexesInvalid},
       {"Invalid root page pointer for index ByTitle, error fixed", kIndexesFixing, kIndexesFixed}},
      {"TextParametersPage",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Idx());
         const std::int32_t page = GetI32(b, SlotAt(kTextIndexSlot, io::DataRootPageNumber));
         b[kIndexHeaderSize + static_cast<std::size_t>(page - 1) * kPageSize] = 2;  // a leaf, not data
         WriteAll(f.Idx(), b);
       },
       {"Invalid or corrupt text indexing parameters in index", kIndexesInvalid},
       {"Invalid or corrupt text indexing parameters in index, error fixed", kIndexesFixing, kIndexesFixed}},
      {"ActualRecordCount",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Idx());
         PutI32(b, index_header_offsets::ActualRecordCount, GetI32(b, index_header_offsets::ActualRecordCount) + 1);
         WriteAll(f.Idx(), b);
       },
       {kIndexesInvalid},
       {kIndexesFixing, kIndexesFixed}},
      {"RecordIdZero",
       [](const Files& f, std::uint16_t size, std::size_t) {
         std::string b = ReadAll(f.Dat());
         PutI32(b, RecordAt(2, size) + 5, 0);
         WriteAll(f.Dat(), b);
       },
       {"Logical record ID for physical record # 2 is invalid", kIndexesInvalid},
       {"Logical record ID for physical record # 2 is invalid, error fixed", kIndexesFixing, kIndexesFixed}},
      {"BlobReferenceOutside",
       [](const Files& f, std::uint16_t size, std::size_t body) {
         std::string b = ReadAll(f.Dat());
         PutI32(b, RecordAt(3, size) + body + 1, 99999);
         WriteAll(f.Dat(), b);
       },
       {"Invalid BLOB offset into BLOB file for physical record # 3", kIndexesInvalid},
       {"Invalid BLOB offset into BLOB file for physical record # 3, error fixed", kIndexesFixing, kIndexesFixed},
       3},
      {"NextRecordIdBelowUsed",
       [](const Files& f, std::uint16_t, std::size_t) {
         std::string b = ReadAll(f.Dat());
         PutI32(b, dh::LastRecordID, 2);
         WriteAll(f.Dat(), b);
       },
       {"Invalid next available record ID (auto-increment)"},
       {"Invalid next available record ID (auto-increment), error fixed"}},
  };
}

class RepairTableTest : public ::testing::TestWithParam<DamageCase> {
 protected:
  void SetUp() override {
    files_.Dir = dir_.Path();
    using test_support::MakeField;
    TDataCursor::TCreateTableArguments arguments;
    arguments.Fields = {MakeField("ID", dtInteger), MakeField("TITLE", dtString, 40),
                        MakeField("BODY", dtBlob, 0, dstMemo)};
    test_support::LayOut(arguments.Fields);
    arguments.Indexes.push_back(test_support::MakeIndex("", {kDocId}, arguments.Fields, true));
    arguments.Indexes.push_back(test_support::MakeIndex("ByTitle", {kTitle}, arguments.Fields, false));
    TIndexDefinition text = MakeEmptyIndexDefinition();
    text.Name.Assign("Sys Text");
    text.Compression = icFull;
    text.KeyFields[0] = kTitle;
    text.KeyFields[1] = kBody;
    text.KeyFieldCount = 2;
    arguments.HasTextIndex = true;
    arguments.TextIndex = text;
    const std::vector<std::string> stop = {"NOISE"};
    arguments.StopWords = &stop;
    {
      TDataCursor creator(*session_.session.directory);
      creator.SetTableName("docs");
      creator.SetExclusive(true);
      creator.CreateTable(arguments);
    }
    auto cursor = session_.Cursor("docs");
    recordSize_ = cursor->GetPhysicalRecordSize();
    TFieldDefinition body;
    cursor->GetFieldDefinition(kBody, body);
    bodyOffset_ = body.FieldOffset;
    for (std::int32_t id = 1; id <= kDocs; ++id) {
      std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
      cursor->InitRecord(buffer.data());
      std::uint8_t value[4];
      StoreInt32(value, id);
      cursor->PutField(kDocId, buffer.data(), value);
      std::string title = "title " + std::to_string(id) + " a noise";
      title.resize(41, '\0');
      cursor->PutField(kTitle, buffer.data(), reinterpret_cast<const std::uint8_t*>(title.data()));
      const std::string note = Body(id);
      ASSERT_EQ(cursor->OpenBlob(kBody, buffer.data(), 0, false, false), 0);
      ASSERT_EQ(cursor->PutBlob(kBody, buffer.data(), false, static_cast<std::int32_t>(note.size()),
                                reinterpret_cast<const std::uint8_t*>(note.data()), 0),
                0);
      cursor->AppendRecord(buffer.data());
      if (id % 5 == 0) {
        ASSERT_EQ(cursor->GetCurrentRecord(buffer.data()), 0);
        cursor->DeleteRecord(buffer.data());
      }
    }
    cursor->CloseCursor();
  }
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
    cursor.SetRepairCallbacks([&](const std::string& line) { lines.push_back(line); },
                              [&](int percent, const std::string&) { percents.push_back(percent); });
    const bool sound = cursor.RepairTable(verifyOnly, false, false, true, true);
    const std::string kind = verifyOnly ? "Verification of table docs " : "Repair of table docs ";
    EXPECT_GE(lines.size(), 2u);
    if (lines.size() < 2) return {sound, lines};
    EXPECT_TRUE(lines.front().starts_with(kind + "started at ")) << lines.front();
    EXPECT_TRUE(lines.back().starts_with(kind + "completed at ")) << lines.back();
    EXPECT_FALSE(percents.empty());
    return {sound, std::vector<std::string>(lines.begin() + 1, lines.end() - 1)};
  }

  // Title and body of every live document, read through an ordinary cursor.
  std::map<std::int32_t, std::pair<std::string, std::string>> LiveDocs() {
    std::map<std::int32_t, std::pair<std::string, std::string>> docs;
    auto cursor = session_.Cursor("docs");
    std::vector<std::uint8_t> buffer(cursor->GetRecordBufferSize());
    cursor->SetToBegin();
    while (cursor->GetNextRecord(buffer.data()) == 0) {
      bool isNull = false;
      std::uint8_t id[4] = {};
      cursor->GetField(kDocId, buffer.data(), id, isNull);
      std::string title(41, '\0');
      cursor->GetField(kTitle, buffer.data(), reinterpret_cast<std::uint8_t*>(title.data()), isNull);
      title.resize(std::strlen(title.c_str()));
      std::string body;
      if (cursor->OpenBlob(kBody, buffer.data(), 0, false, true) == 0) {
        std::int32_t size = 0;
        cursor->GetBlobSize(kBody, buffer.data(), false, size);
        body.resize(static_cast<std::size_t>(size));
        std::int32_t read = 0;
        cursor->GetBlob(kBody, buffer.data(), false, read, size, reinterpret_cast<std::uint8_t*>(body.data()), 0);
        cursor->FreeBlob(kBody, buffer.data(), false, true);
      }
      docs[LoadInt32(id)] = {title, body};
    }
    return docs;
  }

  TempDirectory dir_;
  CursorSession session_{dir_.Path()};
  Files files_;
  std::uint16_t recordSize_ = 0;
  std::size_t bodyOffset_ = 0;
};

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
  EXPECT_TRUE(Run(true).first);
}

TEST_P(RepairTableTest, DamageIsFoundAndFixed) {
  const DamageCase& c = GetParam();
  const auto docs = LiveDocs();
  ASSERT_EQ(docs.size(), static_cast<std::size_t>(kDocs - kDocs / 5));
  c.Damage(files_, recordSize_, bodyOffset_);
  const auto damaged = files_.Snapshot();

  const auto [sound, verifyLines] = Run(true);
  EXPECT_FALSE(sound);
  EXPECT_EQ(verifyLines, c.VerifyLines);
  EXPECT_EQ(files_.Snapshot(), damaged) << "verification changed a file";

  const auto [repaired, repairLines] = Run(false);
  EXPECT_FALSE(repaired);
  EXPECT_EQ(repairLines, c.RepairLines);
  // The damaged files are kept under their backup names.
  EXPECT_EQ(ReadAll(files_.Dir + "docs.DBK"), damaged.at("docs.DAT"));
  EXPECT_EQ(ReadAll(files_.Dir + "docs.IBK"), damaged.at("docs.IDX"));
  EXPECT_EQ(ReadAll(files_.Dir + "docs.BBK"), damaged.at("docs.BLB"));

  const auto [clean, cleanLines] = Run(true);
  EXPECT_TRUE(clean);
  EXPECT_TRUE(cleanLines.empty()) << cleanLines.front();
  auto after = LiveDocs();
  auto expected = docs;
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
  // The text index answers again, from the index.
  auto cursor = session_.Cursor("docs");
  TAddFilterOptions filter;
  filter.Text = "TEXTSEARCH('title' IN TITLE)";
  cursor->ActivateFilter(cursor->AddFilter(std::move(filter)));
  EXPECT_EQ(WalkIds(*cursor).size(), docs.size());
}

INSTANTIATE_TEST_SUITE_P(Damage, RepairTableTest, ::testing::ValuesIn(DamageCases()),
                         [](const auto& info) { return std::string(info.param.Name); });

// A repair whose n-th write fails puts every file back as it was before.
TEST_F(RepairTableTest, FailedRepairPutsTheFilesBack) {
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
    restore();
    SCOPED_TRACE(::testing::Message() << "write " << n << " of " << writes);
    const auto before = files_.Snapshot();
    bool failed = false;
    {
      TScopedFileSystem installed(faulty);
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
    if (!failed) continue;
    ++failures;
    auto now = files_.Snapshot();
    for (const char* name : {"docs.DAT", "docs.IDX", "docs.BLB"}) EXPECT_EQ(now[name], before.at(name)) << name;
  }
  EXPECT_GT(failures, 10);
  restore();
  EXPECT_FALSE(Run(false).first);
  EXPECT_TRUE(Run(true).first);
}

}  // namespace
}  // namespace tarn::cursor_testing
