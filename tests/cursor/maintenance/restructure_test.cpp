// Restructuring tables, one case per kind of change (add, drop, redefine,
// move, retype with conversion, add and drop the primary key, table options,
// indexes alone): the records keep their values in their new form, every
// loss reaches the data-lost callback with its cause and the field or index,
// the table is sound afterwards with its old files as backups; a callback
// that stops the restructure leaves the table exactly as it was.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "cursor/maintenance/maintenance_fixture.h"
#include "cursor/maintenance_support.h"
#include "support/raised_code.h"

namespace tarn::cursor_testing {
namespace {

using tarn::test_support::MakeField;
using tarn::test_support::RaisedCode;
using TArgs = TDataCursor::TRestructureArguments;
using TLoss = std::pair<TDataCursor::TDataLossCause, std::string>;

// The table's structure as restructure arguments (fields keep their numbers).
TArgs CurrentStructure(TDataDirectory& directory, const std::string& table, TTextIndexParams& params) {
  // Opens the table, takes its current structure through maintenance::TableArguments, and copies
  // it into the base part of the restructure arguments. StopWords, SpaceChars and IncludeChars are
  // then cleared, so that passing the result unchanged gives no new text-index parameters.
  TDataCursor cursor(directory);
  cursor.SetTableName(table);
  cursor.OpenCursor();
  TArgs args;
  static_cast<TDataCursor::TCreateTableArguments&>(args) = maintenance::TableArguments(cursor, true, params);
  args.StopWords = nullptr;
  args.SpaceChars.reset();
  args.IncludeChars.reset();
  return args;
}

// Throws if no field has the name, so a misspelt name fails the test instead of editing the wrong
// field.
TFieldDefinition& Field(TArgs& args, const std::string& name) {
  for (TFieldDefinition& def : args.Fields)
    if (def.Name.Str() == name) return def;
  throw std::runtime_error("no field " + name);
}

// Removes every field with the name, or none if it is absent. The remaining fields keep the
// FieldNumber they already had.
void Remove(TArgs& args, const std::string& name) {
  std::erase_if(args.Fields, [&](const TFieldDefinition& d) { return d.Name.Str() == name; });
}

// Renames a key of every row.
TRows Renamed(TRows rows, const std::string& from, const std::string& to) {
  for (auto& [id, row] : rows) {
    if (auto it = row.find(from); it != row.end()) {
      row[to] = it->second;
      row.erase(it);
    }
  }
  return rows;
}

// Change edits the current structure, Expected maps the rows read before the restructure to the
// rows expected after it, and Losses is the exact set of (cause, field or index) pairs the
// data-lost callback must see.
struct RestructureCase {
  const char* Name;
  std::function<void(TArgs&)> Change;
  std::function<TRows(const TRows&)> Expected;
  std::set<TLoss> Losses;
  bool IndexOnly = false;  // the records stay where they are; only the index file changes
};

// Prints only the case name, which is enough for gtest to identify the parameter.
void PrintTo(const RestructureCase& c, std::ostream* os) { *os << c.Name; }

const auto kSame = [](const TRows& rows) { return rows; };

std::vector<RestructureCase> Cases() {
  using C = TDataCursor;
  return {
      {"AddFieldWithDefault",
       [](TArgs& a) {
         // The new field takes number 6, after NOTE. Every row, including existing ones, is
         // expected to read "7", so the default fills old records as well.
         TFieldDefinition f = MakeField("QTY", dtSmallInt);
         f.FieldNumber = 6;
         f.DefaultValue.Assign("7");
         a.Fields.push_back(f);
       },
       [](const TRows& before) {
         TRows rows = before;
         for (auto& [id, row] : rows) row["QTY"] = "7";
         return rows;
       },
       {}},
      {"DropField",
       [](TArgs& a) { Remove(a, "PRICE"); },
       [](const TRows& before) {
         TRows rows = before;
         for (auto& [id, row] : rows) row.erase("PRICE");
         return rows;
       },
       {{C::dlFieldDeletion, "PRICE"}}},
      {"RenameField", [](TArgs& a) { Field(a, "NAME").Name.Assign("TITLE"); },
       [](const TRows& before) { return Renamed(before, "NAME", "TITLE"); }, {}},
      {"MoveField",
       [](TArgs& a) {
         // AMOUNT is moved to the front but keeps number 3. Rows are compared by name, so their
         // values are unchanged, and the test checks that the stored numbers follow the new
         // positions.
         TFieldDefinition amount = Field(a, "AMOUNT");
         Remove(a, "AMOUNT");
         a.Fields.insert(a.Fields.begin(), amount);
       },
       kSame, {}},
      {"IntegerToString", [](TArgs& a) {
         TFieldDefinition& f = Field(a, "AMOUNT");
         f.DataType = dtString;
         // Ten characters hold the text of every filled amount, which runs from -50 to 149, so the
         // conversion loses nothing.
         f.Size = 10;
       },
       kSame, {}},
      {"StringToIntegerLosesText",
       [](TArgs& a) {
         // NAME holds "item" followed by digits, which is not a number, so every NAME becomes
         // NULL. The text index is reduced to NOTE alone because NAME would no longer be text.
         Field(a, "NAME").DataType = dtInteger;
         Field(a, "NAME").Size = 0;
         a.TextIndex.KeyFields = {};  // the text index takes strings and memos only
         a.TextIndex.KeyFields[0] = kItemNote;
       },
       [](const TRows& before) {
         TRows rows = before;
         for (auto& [id, row] : rows) row.erase("NAME");
         return rows;
       },
       {{C::dlFieldConversion, "NAME"}}},
      {"ShorterStringIsCut", [](TArgs& a) { Field(a, "NAME").Size = 5; },
       [](const TRows& before) {
         TRows rows = before;
         for (auto& [id, row] : rows) row["NAME"] = row["NAME"].substr(0, 5);
         return rows;
       },
       {{C::dlFieldConversion, "NAME"}}},
      {"MemoToStringIsCut",
       [](TArgs& a) {
         // A note is cut to 30 characters and trailing blanks are removed. For item 33, for
         // example, 33 % 11 is 0, so the note is "note of item 33 " and is stored as "note of item
         // 33".
         TFieldDefinition& f = Field(a, "NOTE");
         f.DataType = dtString;
         f.SubType = dstNone;
         f.Size = 30;
       },
       [](const TRows& before) {
         TRows rows = before;
         for (auto& [id, row] : rows)
           if (row.contains("NOTE")) {
             // A stored string never ends in a blank.
             std::string cut = row["NOTE"].substr(0, 30);
             cut.erase(cut.find_last_not_of(' ') + 1);
             row["NOTE"] = cut;
           }
         return rows;
       },
       {{C::dlFieldConversion, "NOTE"}}},
      {"StringToMemo",
       [](TArgs& a) {
         TFieldDefinition& f = Field(a, "NAME");
         f.DataType = dtBlob;
         f.SubType = dstMemo;
         f.Size = 0;
         // Index 1 is ByName, which is erased because it would be keyed on a memo. The text index
         // keeps NAME, since memos are allowed there.
         a.Indexes.erase(a.Indexes.begin() + 1);  // ByName: a memo is no key
       },
       kSame, {}},
      {"FloatToIntegerTruncates",
       [](TArgs& a) { Field(a, "PRICE").DataType = dtInteger; },
       [](const TRows& before) {
         TRows rows = before;
         for (auto& [id, row] : rows) {
           const double price = std::stod(row["PRICE"]);
           row["PRICE"] = std::to_string(static_cast<std::int32_t>(price));
         }
         return rows;
       },
       {}},
      {"RequiredFieldDropsRecordsWithoutIt", [](TArgs& a) { Field(a, "AMOUNT").Required = 1; },
       [](const TRows& before) {
         TRows rows = before;
         std::erase_if(rows, [](const auto& r) { return !r.second.contains("AMOUNT"); });
         return rows;
       },
       {{C::dlValidityCheckFail, "AMOUNT"}}},
      {"MinimumDropsRecordsBelowIt", [](TArgs& a) { Field(a, "AMOUNT").MinValue.Assign("0"); },
       [](const TRows& before) {
         TRows rows = before;
         std::erase_if(rows, [](const auto& r) {
           return r.second.contains("AMOUNT") && std::stoi(r.second.at("AMOUNT")) < 0;
         });
         return rows;
       },
       {{C::dlValidityCheckFail, "AMOUNT"}}},
      {"TableOptions",
       [](TArgs& a) {
         a.Description = "restructured items";
         a.UserMajorVersion = 3;
         a.UserMinorVersion = 4;
         a.BlobBlockSize = 1024;
       },
       kSame, {}},
      {"DropPrimaryKey", [](TArgs& a) { a.Indexes[0] = MakeEmptyIndexDefinition(); }, kSame, {}, true},
      {"AddSecondaryIndex",
       [](TArgs& a) {
         TIndexDefinition def = MakeEmptyIndexDefinition();
         def.Name.Assign("ByPrice");
         def.KeyFields[0] = kItemPrice;
         a.Indexes.push_back(def);
       },
       kSame, {}, true},
      {"PrimaryKeyOverDuplicatesKeepsTheFirstOfEach",
       [](TArgs& a) {
         TIndexDefinition def = MakeEmptyIndexDefinition();
         def.KeyFields[0] = kItemAmount;
         def.Unique = 1;
         a.Indexes[0] = def;
       },
       [](const TRows& before) {
         TRows rows;
         std::set<std::string> seen;
         for (const auto& [id, row] : before) {
           const std::string key = row.contains("AMOUNT") ? row.at("AMOUNT") : "(null)";
           if (seen.insert(key).second) rows[id] = row;
         }
         return rows;
       },
       {{C::dlKeyViolation, "Primary"}}},
  };
}

// Every case starts from 120 filled items. FillItems deletes the records whose ID is a multiple of
// five, so restructures meet deleted records too.
class RestructureTest : public ::testing::TestWithParam<RestructureCase> {
 protected:
  void SetUp() override {
    CreateItems(*session_.session.directory, "items");
    FillItems(*session_.session.directory, "items", 120);
  }
  TempDirectory dir_;
  CursorSession session_{dir_.Path()};
};

TEST_P(RestructureTest, KeepsTheDataAndReportsEveryLoss) {
  const RestructureCase& c = GetParam();
  const TRows before = RowsOf(dir_.Path(), "items");
  const auto files = Snapshot(dir_.Path());
  TTextIndexParams params;
  TArgs args = CurrentStructure(*session_.session.directory, "items", params);
  c.Change(args);
  std::set<TLoss> losses;
  int asked = 0;
  TDataCursor cursor(*session_.session.directory);
  cursor.SetTableName("items");
  cursor.SetExclusive(true);
  // goOn arrives true by default, and the callback leaves it true so the restructure goes on. Each
  // loss is recorded once per (cause, context) pair.
  cursor.SetDataLostCallback([&](TDataCursor::TDataLossCause cause, const std::string& context, bool& goOn, bool&) {
    EXPECT_TRUE(goOn);
    losses.emplace(cause, context);
    ++asked;
  });
  cursor.RestructureTable(args);
  EXPECT_EQ(losses, c.Losses);
  EXPECT_EQ(RowsOf(dir_.Path(), "items"), c.Expected(before));
  EXPECT_EQ(Soundness(dir_.Path(), "items"), "");
  // An index-only change backs up just the index file and leaves the data file in place, so no DBK
  // appears.
  if (c.IndexOnly) {
    EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.IBK"), files.at("items.IDX"));
    EXPECT_FALSE(std::filesystem::exists(dir_.Path() + "items.DBK"));
  } else {
    EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.DBK"), files.at("items.DAT"));
    EXPECT_EQ(ReadFileBytes(dir_.Path() + "items.IBK"), files.at("items.IDX"));
  }
  // The structure is the one asked for.
  auto open = session_.Cursor("items");
  ASSERT_EQ(open->GetFieldCount(), args.Fields.size());
  for (std::uint16_t f = 1; f <= open->GetFieldCount(); ++f) {
    TFieldDefinition def;
    open->GetFieldDefinition(f, def);
    EXPECT_EQ(def.Name.Str(), args.Fields[f - 1u].Name.Str());
    // Field numbers follow the new positions, which matters for MoveField, where the moved field
    // kept number 3 in the arguments.
    EXPECT_EQ(def.FieldNumber, f);
    EXPECT_EQ(def.DataType, args.Fields[f - 1u].DataType);
  }
  // Indexes[0] is the primary slot, which GetIndexCount leaves out.
  EXPECT_EQ(open->GetIndexCount(), args.Indexes.size() - 1);
  EXPECT_EQ(open->GetDescription(), args.Description);
}

INSTANTIATE_TEST_SUITE_P(Cases, RestructureTest, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

class RestructureRulesTest : public RestructureTest {};

// The callback clears goOn at the first loss, so the restructure raises TARN_REQDERR after asking
// once. Every file is left byte for byte as it was.
TEST_F(RestructureRulesTest, AStoppedRestructureLeavesTheTableAsItWas) {
  const auto files = Snapshot(dir_.Path());
  TTextIndexParams params;
  TArgs args = CurrentStructure(*session_.session.directory, "items", params);
  Field(args, "AMOUNT").Required = 1;
  TDataCursor cursor(*session_.session.directory);
  cursor.SetTableName("items");
  cursor.SetExclusive(true);
  int asked = 0;
  cursor.SetDataLostCallback([&](TDataCursor::TDataLossCause, const std::string&, bool& goOn, bool&) {
    ++asked;
    goOn = false;
  });
  EXPECT_EQ(RaisedCode([&] { cursor.RestructureTable(args); }), TARN_REQDERR);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Snapshot(dir_.Path()), files);
  // A dropped field stopped before any record is copied.
  Remove(args, "NOTE");
  args.HasTextIndex = false;
  Field(args, "AMOUNT").Required = 0;
  EXPECT_EQ(RaisedCode([&] { cursor.RestructureTable(args); }), TARN_INVALIDFLDTYPE);
  EXPECT_EQ(Snapshot(dir_.Path()), files);
}

// Cutting NAME to three characters affects every record, but once stopAsking is set the callback
// is not called again, and the restructure completes.
TEST_F(RestructureRulesTest, StopAskingTakesEveryLaterLossAsTheLast) {
  TTextIndexParams params;
  TArgs args = CurrentStructure(*session_.session.directory, "items", params);
  Field(args, "NAME").Size = 3;
  TDataCursor cursor(*session_.session.directory);
  cursor.SetTableName("items");
  cursor.SetExclusive(true);
  int asked = 0;
  cursor.SetDataLostCallback([&](TDataCursor::TDataLossCause, const std::string&, bool&, bool& stopAsking) {
    ++asked;
    stopAsking = true;
  });
  cursor.RestructureTable(args);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Soundness(dir_.Path(), "items"), "");
}

// A duplicate field name and an index keyed on a field that does not exist are both rejected
// before any file changes.
TEST_F(RestructureRulesTest, AnInvalidStructureTouchesNothing) {
  const auto files = Snapshot(dir_.Path());
  TTextIndexParams params;
  TArgs args = CurrentStructure(*session_.session.directory, "items", params);
  Field(args, "PRICE").Name.Assign("NAME");
  TDataCursor cursor(*session_.session.directory);
  cursor.SetTableName("items");
  cursor.SetExclusive(true);
  EXPECT_EQ(RaisedCode([&] { cursor.RestructureTable(args); }), TARN_INVALIDFIELDNAME);
  args = CurrentStructure(*session_.session.directory, "items", params);
  args.Indexes[1].KeyFields[0] = 99;  // no such field
  EXPECT_EQ(RaisedCode([&] { cursor.RestructureTable(args); }), TARN_INVALIDIDXDESC);
  EXPECT_EQ(Snapshot(dir_.Path()), files);
  // Nothing to change changes nothing.
  args = CurrentStructure(*session_.session.directory, "items", params);
  // An unchanged structure writes nothing, not even backups, as the identical snapshot shows.
  cursor.RestructureTable(args);
  EXPECT_EQ(Snapshot(dir_.Path()), files);
}

// Stop words given once are stored in the table. The next restructure passes none, because
// CurrentStructure clears them, and a change to PRICE forces a real rewrite, yet the stored words
// are kept.
TEST_F(RestructureRulesTest, TextIndexParametersAreKeptUnlessGiven) {
  TTextIndexParams params;
  TArgs args = CurrentStructure(*session_.session.directory, "items", params);
  const std::vector<std::string> stop{"ITEM"};
  args.StopWords = &stop;
  TDataCursor cursor(*session_.session.directory);
  cursor.SetTableName("items");
  cursor.SetExclusive(true);
  cursor.RestructureTable(args);
  {
    auto open = session_.Cursor("items");
    EXPECT_EQ(open->GetTextStopWords(), stop);
  }
  // A later restructure that gives none keeps them.
  args = CurrentStructure(*session_.session.directory, "items", params);
  Field(args, "PRICE").DataType = dtInteger;
  cursor.RestructureTable(args);
  EXPECT_EQ(session_.Cursor("items")->GetTextStopWords(), stop);
}

}  // namespace
}  // namespace tarn::cursor_testing
