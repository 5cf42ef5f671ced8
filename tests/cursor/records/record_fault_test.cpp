// I/O faults injected into cursor appends, modifies and deletes. Each change is
// first run with counting to learn how many writes it makes; then, on a fresh
// table each time, each of those writes fails in turn (EIO, ENOSPC, a short
// write). The change must raise an engine error; another session must find the
// table sound with exactly the rows committed before; and the same cursor must
// go on: once the failed edit's BLOBs are dropped, its next append succeeds and
// gets the next record ID.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "cursor/records/noted_table.h"
#include "storage/tables/structure_check.h"
#include "support/faulty_file_system.h"

namespace tarn::cursor_testing {
namespace {

using tarn::testing::TCallKind;
using tarn::testing::TFault;
using tarn::testing::TFaultyFileSystem;

constexpr std::int32_t kBaseRows = 40;
constexpr std::int32_t kAfterId = 9000;

TRowMap BaseRows() {
  TRowMap rows;
  for (std::int32_t id = 1; id <= kBaseRows; ++id)
    rows[id] = {"base" + std::to_string(id), id <= 5 ? std::string(300 + id * 200, char('a' + id)) : ""};
  return rows;
}

class RecordFaults : public ::testing::TestWithParam<TChangeCase> {
 protected:
  void SetUp() override { installed_ = std::make_unique<TScopedFileSystem>(faulty_); }
  void TearDown() override { installed_.reset(); }

  // Runs the change on a fresh table with the n-th write failing (n = 0: none);
  // answers the writes the change made.
  std::int64_t Run(std::int64_t n, TFault fault) {
    const TChangeCase& c = GetParam();
    TempDirectory dir;
    faulty_.Reset();
    CreateTable(dir.Path(), "noted", NotedDefinition());
    CursorSession session(dir.Path());
    auto cursor = session.Cursor("noted");
    TRowMap rows = BaseRows();
    for (const auto& [id, row] : rows) AppendRow(*cursor, id, row);
    const std::int32_t lastID = cursor->Table()->DataFile().GetLastRecordID();

    if (n == 0) {
      faulty_.Reset();
    } else {
      faulty_.FailNth(TCallKind::ckWrite, n, fault);
    }
    TarnErrorCode raised = 0;
    try {
      c.Change(*cursor);
    } catch (const ETarnEngineError& e) {
      raised = e.ErrorCode();
    }
    const std::int64_t writes = faulty_.Count(TCallKind::ckWrite);
    const bool fired = faulty_.Fired();
    faulty_.Reset();
    const std::string what = std::string(tarn::testing::FaultName(fault)) + " at write " + std::to_string(n);
    if (n == 0) {
      EXPECT_EQ(raised, 0) << "without faults the change must succeed";
    } else if (fired) {
      EXPECT_NE(raised, 0) << what << ": the failure was not reported";
    }
    if (raised == 0) c.Effect(rows);

    {
      CursorSession other(dir.Path());
      auto reader = other.Cursor("noted");
      EXPECT_EQ(CheckTableStructure(*reader->Table()), TFindings{}) << what;
      EXPECT_EQ(ReadRows(*reader), rows) << what;
    }
    // The cursor goes on once the caller has dropped the failed edit's BLOBs
    // (a failed post keeps them for a retry); a refused change gave out no
    // record ID.
    try {
      if (raised != 0) {
        if (std::string(c.Name) != "DeleteWithNote") {
          EXPECT_EQ(cursor->OpenBlobCount(), 1u) << what;
        }
        cursor->FreeAllBlobs(true);
      }
      AppendRow(*cursor, kAfterId, {"after", "after note"});
      rows[kAfterId] = {"after", "after note"};
      const std::int32_t expectedID = lastID + (raised == 0 && std::string(c.Name) == "Append" ? 2 : 1);
      EXPECT_EQ(LoadInt32(cursor->CurrentRecordBuffer() + kRecordIdOffset), expectedID) << what;
      EXPECT_EQ(ReadRows(*cursor), rows) << what;
      EXPECT_EQ(CheckTableStructure(*cursor->Table()), TFindings{}) << what;
    } catch (const ETarnEngineError& e) {
      ADD_FAILURE() << what << ": the cursor is unusable afterwards: " << e.Message();
    }
    return writes;
  }

  TFaultyFileSystem faulty_;
  std::unique_ptr<TScopedFileSystem> installed_;
};

TEST_P(RecordFaults, EachWriteFailingLeavesTheCommittedRows) {
  const std::int64_t writes = Run(0, TFault::fkEIO);
  ASSERT_GT(writes, 0);
  const TFault rotation[] = {TFault::fkEIO, TFault::fkENOSPC, TFault::fkShortWrite};
  for (std::int64_t n = 1; n <= writes && !HasFatalFailure(); ++n) {
    SCOPED_TRACE(::testing::Message() << GetParam().Name << " write " << n << " of " << writes);
    Run(n, rotation[(n - 1) % 3]);
  }
}

INSTANTIATE_TEST_SUITE_P(CursorChanges, RecordFaults, ::testing::ValuesIn(kNotedChanges),
                         [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace tarn::cursor_testing
