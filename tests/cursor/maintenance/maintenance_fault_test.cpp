// Every write and every rename of optimise, restructure, copy and import
// fails in turn (EIO, ENOSPC or a short write in rotation): afterwards the
// table under its own name is the old one, whole (its files as they were,
// for the operations that replace them), or the new one, whole; a copy
// exists whole or not at all; and no work table or file moved aside is left
// in the private directory or the table's directory.
#include <gtest/gtest.h>

#include <functional>

#include "cursor/maintenance/maintenance_fixture.h"
#include "cursor/maintenance_support.h"
#include "support/faulty_file_system.h"

namespace tarn::cursor_testing {
namespace {

using tarn::testing::TCallKind;
using tarn::testing::TFault;
using tarn::testing::TFaultyFileSystem;

struct FaultCase {
  const char* Name;
  std::function<void(CursorSession&, const std::string& dir)> Operation;
  const char* Result;  // the table the operation makes ("items" when it replaces the table)
  bool FilesPutBack;   // a failure leaves the table's files byte for byte as they were
};

void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.Name; }

std::unique_ptr<TDataCursor> ClosedItems(CursorSession& s) {
  auto cursor = std::make_unique<TDataCursor>(*s.session.directory);
  cursor->SetTableName("items");
  cursor->SetExclusive(true);
  return cursor;
}

TDataCursor::TRestructureArguments Structure(CursorSession& s) {
  TDataCursor cursor(*s.session.directory);
  cursor.SetTableName("items");
  cursor.OpenCursor();
  TDataCursor::TRestructureArguments args;
  TTextIndexParams params;
  static_cast<TDataCursor::TCreateTableArguments&>(args) = maintenance::TableArguments(cursor, true, params);
  args.StopWords = nullptr;
  args.SpaceChars.reset();
  args.IncludeChars.reset();
  return args;
}

const std::string kImportText =
    "NAME,AMOUNT,PRICE,NOTE\r\n"
    "\"imported 1\",5,1.5,\"a note that is long enough " + std::string(700, 'n') + "\"\r\n"
    "\"imported 2\",,2.5,\r\n"
    "\"imported 3\",-7,,\"short\"\r\n";

std::vector<FaultCase> Cases() {
  return {
      {"Optimize", [](CursorSession& s, const std::string&) { ClosedItems(s)->OptimizeTable("ByName", false, false); },
       "items", true},
      {"OptimizeWithoutBackup",
       [](CursorSession& s, const std::string&) { ClosedItems(s)->OptimizeTable("", true, false); }, "items", true},
      {"RestructureRetype",
       [](CursorSession& s, const std::string&) {
         auto args = Structure(s);
         args.Fields[kItemPrice - 1].DataType = dtInteger;
         TFieldDefinition qty = test_support::MakeField("QTY", dtSmallInt);
         qty.FieldNumber = 6;
         args.Fields.push_back(qty);
         ClosedItems(s)->RestructureTable(args);
       },
       "items", true},
      {"RestructureIndexOnly",
       [](CursorSession& s, const std::string&) {
         auto args = Structure(s);
         TIndexDefinition def = MakeEmptyIndexDefinition();
         def.Name.Assign("ByPrice");
         def.KeyFields[0] = kItemPrice;
         args.Indexes.push_back(def);
         args.Indexes.erase(args.Indexes.begin() + 1);
         ClosedItems(s)->RestructureTable(args);
       },
       "items", false},
      {"OptimizeWritingToMakeRoom",
       [](CursorSession& s, const std::string&) {
         // Caches that must write while the work table fills.
         struct TSmallCaches {
           std::size_t Was = TDataTable::WorkTableCacheBytes();
           TSmallCaches() { TDataTable::SetWorkTableCacheBytes(64 << 10); }
           ~TSmallCaches() { TDataTable::SetWorkTableCacheBytes(Was); }
         } small;
         ClosedItems(s)->OptimizeTable("ByAmount", false, false);
       },
       "items", true},
      {"Copy", [](CursorSession& s, const std::string&) { s.Cursor("items")->CopyTable("", "copy", false, true); },
       "copy", false},
      {"CopyNamingTheDirectoryByPath",
       [](CursorSession& s, const std::string& dir) { s.Cursor("items")->CopyTable(dir, "copy", false, true); },
       "copy", false},
      {"Import",
       [](CursorSession& s, const std::string& dir) {
         TDataCursor::TDelimitedTextArguments args;
         args.FileName = dir + "import.csv";
         s.Cursor("items")->ImportTable(args);
       },
       "items", false},
  };
}

class MaintenanceFaults : public ::testing::TestWithParam<FaultCase> {
 protected:
  void SetUp() override {
    {
      TempDirectory seed;
      CursorSession s(seed.Path());
      CreateItems(*s.session.directory, "items");
      FillItems(*s.session.directory, "items", 600);
      seedFiles_ = Snapshot(seed.Path());
      oldRows_ = RowsOf(seed.Path(), "items");
    }
    seedFiles_["import.csv"] = kImportText;
  }

  // Runs the operation on a fresh copy of the table with the n-th call of
  // the kind failing (0: none); answers whether it failed, and the calls of
  // the kind it made.
  bool Run(TCallKind kind, std::int64_t n, TFault fault, std::int64_t& calls) {
    const FaultCase& c = GetParam();
    TempDirectory dir;
    for (const auto& [name, bytes] : seedFiles_) WriteFileBytes(dir.Path() + name, bytes);
    bool failed = false;
    std::string privateDir;
    std::vector<std::string> privateBefore;
    {
      CursorSession s(dir.Path());
      privateDir = s.session.session.GetPrivateDirectory();
      privateBefore = FileNames(privateDir);
      TScopedFileSystem installed(faulty_);
      if (n == 0) {
        faulty_.Reset();
      } else {
        faulty_.FailNth(kind, n, fault);
      }
      try {
        c.Operation(s, dir.Path());
      } catch (const ETarnEngineError&) {
        failed = true;
      }
      calls = faulty_.Count(kind);
      const bool fired = faulty_.Fired();
      faulty_.Reset();
      if (n > 0 && fired) {
        EXPECT_TRUE(failed) << "the failure was not reported";
      }
    }
    const std::string what = std::string(failed ? "failed" : "succeeded") + " at call " + std::to_string(n);
    EXPECT_EQ(FileNames(privateDir), privateBefore) << what << ": the work table stayed behind";
    for (const std::string& name : FileNames(dir.Path()))
      EXPECT_EQ(name.find(".~TA"), std::string::npos) << what << ": a file moved aside stayed: " << name;
    if (n == 0) {
      newRows_ = RowsOf(dir.Path(), c.Result);
      return failed;
    }
    if (!failed) {
      EXPECT_EQ(Soundness(dir.Path(), c.Result), "") << what;
      EXPECT_EQ(RowsOf(dir.Path(), c.Result), newRows_) << what;
      return false;
    }
    // The old table, whole, under its own name.
    EXPECT_EQ(Soundness(dir.Path(), "items"), "") << what;
    EXPECT_EQ(RowsOf(dir.Path(), "items"), oldRows_) << what;
    if (c.FilesPutBack) {
      const auto now = Snapshot(dir.Path());
      for (const char* name : {"items.DAT", "items.IDX", "items.BLB"})
        EXPECT_EQ(now.at(name), seedFiles_.at(name)) << what << ": " << name;
    }
    if (std::string(c.Result) != "items") {
      for (const std::string& name : FileNames(dir.Path()))
        EXPECT_FALSE(name.starts_with(c.Result)) << what << ": a part of the new table stayed: " << name;
    }
    return true;
  }

  std::map<std::string, std::string> seedFiles_;
  TRows oldRows_;
  TRows newRows_;
  TFaultyFileSystem faulty_;
};

TEST_P(MaintenanceFaults, EachWriteOrRenameFailingLeavesTheOldTableOrTheNew) {
  const TFault rotation[] = {TFault::fkEIO, TFault::fkENOSPC, TFault::fkShortWrite};
  for (const TCallKind kind : {TCallKind::ckWrite, TCallKind::ckRename}) {
    std::int64_t calls = 0;
    ASSERT_FALSE(Run(kind, 0, TFault::fkEIO, calls)) << "without faults the operation must succeed";
    ASSERT_NE(newRows_, TRows{});
    if (kind == TCallKind::ckWrite) {
      ASSERT_GT(calls, 0);
    }
    int failures = 0;
    // Every call when they are few; else an even spread over them, the
    // first and the last included.
    const std::int64_t stride = std::max<std::int64_t>(1, calls / 30);
    for (std::int64_t n = 1; n <= calls && !HasFatalFailure(); n = n == calls ? calls + 1 : std::min(calls, n + stride)) {
      SCOPED_TRACE(::testing::Message() << (kind == TCallKind::ckWrite ? "write " : "rename ") << n << " of " << calls);
      std::int64_t ignored = 0;
      if (Run(kind, n, rotation[n % 3], ignored)) ++failures;
    }
    if (calls > 0) {
      EXPECT_GT(failures, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Operations, MaintenanceFaults, ::testing::ValuesIn(Cases()),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarn::cursor_testing
