// Faults injected into a change made after an earlier one: inside a caller's
// transaction (where the earlier change is still only in the caches) and on a
// table held exclusively. Each read and each lock of the second change fails in
// turn. The failed change must be taken out alone: after the commit (or the
// close), another process finds the table sound, holding the earlier change and
// not the failed one. Nothing of either change is written before the commit of
// the transaction.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>

#include "cursor/records/noted_table.h"
#include "storage/tables/structure_check.h"
#include "support/faulty_file_system.h"

namespace tarn::cursor_testing {
namespace {

using tarn::testing::TCallKind;
using tarn::testing::TFault;
using tarn::testing::TFaultyFileSystem;

constexpr std::int32_t kBaseRows = 400;
// Far from where the changes land (at the start of both indexes), so they read.
constexpr std::int32_t kEarlierId = -5;

enum class TMode { mTransaction, mExclusive };

TRowMap BaseRows() {
  TRowMap rows;
  for (std::int32_t id = 1; id <= kBaseRows; ++id)
    rows[id] = {"base" + std::to_string(id * 7919 % 1000), id <= 5 ? std::string(300 + id * 200, char('a' + id)) : ""};
  return rows;
}

// What a fresh process finds in the table: "" when it is sound and holds
// exactly the rows expected, else what is wrong.
std::string CheckInOtherProcess(const std::string& path, const TRowMap& expected) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    std::string verdict;
    try {
      CursorSession other(path);
      auto reader = other.Cursor("noted");
      const TFindings findings = CheckTableStructure(*reader->Table());
      for (const std::string& finding : findings) verdict += "structure: " + finding + "\n";
      const TRowMap rows = ReadRows(*reader);
      if (rows != expected) {
        std::ostringstream out;
        out << "rows: " << rows.size() << " read, " << expected.size() << " expected";
        for (const auto& [id, row] : expected)
          if (!rows.contains(id) || rows.at(id) != row) out << "; row " << id << " differs or is missing";
        for (const auto& [id, row] : rows)
          if (!expected.contains(id)) out << "; row " << id << " should not be there";
        verdict += out.str();
      }
    } catch (const ETarnEngineError& e) {
      verdict = "the table does not open or read: " + e.Message();
    }
    (void)!write(fds[1], verdict.data(), verdict.size());
    close(fds[1]);
    _exit(0);
  }
  close(fds[1]);
  std::string verdict;
  char chunk[512];
  for (ssize_t got; (got = read(fds[0], chunk, sizeof chunk)) > 0;) verdict.append(chunk, static_cast<std::size_t>(got));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) verdict += " (the checking process died)";
  return verdict;
}

struct TModeCase {
  const char* Name;
  TMode Mode;
};

class CachedChangeFaults : public ::testing::TestWithParam<std::tuple<TModeCase, TChangeCase>> {
 protected:
  void SetUp() override { installed_ = std::make_unique<TScopedFileSystem>(faulty_); }
  void TearDown() override { installed_.reset(); }

  // Runs the earlier change and then the change with the n-th call of the kind
  // failing (n = 0: none), commits or closes, and checks the table from another
  // process; answers the calls of the kind the change made.
  std::int64_t Run(TCallKind kind, std::int64_t n, TFault fault) {
    const TMode mode = std::get<0>(GetParam()).Mode;
    const TChangeCase& change = std::get<1>(GetParam());
    TempDirectory dir;
    faulty_.Reset();
    CreateTable(dir.Path(), "noted", NotedDefinition());
    TRowMap rows = BaseRows();
    {
      CursorSession writer(dir.Path());
      auto cursor = writer.Cursor("noted");
      for (const auto& [id, row] : rows) AppendRow(*cursor, id, row);
    }

    std::int64_t calls = 0;
    std::string what = "kind " + std::to_string(static_cast<int>(kind)) + " call " + std::to_string(n);
    {
      // A new session, so the change meets cold caches and reads.
      CursorSession session(dir.Path());
      auto cursor = std::make_unique<TDataCursor>(*session.session.directory);
      cursor->SetTableName("noted");
      cursor->SetExclusive(mode == TMode::mExclusive);
      cursor->OpenCursor();
      if (mode == TMode::mTransaction) session.session.directory->StartTransaction();
      AppendRow(*cursor, kEarlierId, {"aardvark", std::string(700, 'e')});
      rows[kEarlierId] = {"aardvark", std::string(700, 'e')};

      if (n == 0) {
        faulty_.Reset();
      } else {
        faulty_.FailNth(kind, n, fault);
      }
      TarnErrorCode raised = 0;
      try {
        change.Change(*cursor);
      } catch (const ETarnEngineError& e) {
        raised = e.ErrorCode();
      }
      calls = faulty_.Count(kind);
      const std::int64_t writes = faulty_.Count(TCallKind::ckWrite);
      const bool fired = faulty_.Fired();
      faulty_.Reset();
      if (n == 0) {
        EXPECT_EQ(raised, 0) << "without faults the change must succeed";
      } else if (fired) {
        EXPECT_NE(raised, 0) << what << ": the failure was not reported";
      }
      // (A table held exclusively writes each change at its commit.)
      if (mode == TMode::mTransaction) {
        EXPECT_EQ(writes, 0) << what << ": the change wrote before its commit";
      }
      what += raised != 0 ? " (failed)" : " (succeeded)";
      if (raised == 0) change.Effect(rows);
      // A failed post keeps the edit's BLOBs for a retry; the caller drops them.
      if (raised != 0) cursor->FreeAllBlobs(true);

      if (mode == TMode::mTransaction) session.session.directory->CommitTransaction({.EndTransaction = true});
    }
    EXPECT_EQ(CheckInOtherProcess(dir.Path(), rows), "") << what;
    return calls;
  }

  TFaultyFileSystem faulty_;
  std::unique_ptr<TScopedFileSystem> installed_;
};

TEST_P(CachedChangeFaults, EachReadOrLockFailingLeavesTheEarlierChangeAlone) {
  std::int64_t total = 0;
  for (const auto& [kind, fault] : {std::pair{TCallKind::ckRead, TFault::fkEIO},
                                    std::pair{TCallKind::ckLock, TFault::fkRefuseLock}}) {
    const std::int64_t calls = Run(kind, 0, fault);
    total += calls;
    for (std::int64_t n = 1; n <= calls && !HasFatalFailure(); ++n) {
      SCOPED_TRACE(::testing::Message() << "call " << n << " of " << calls);
      Run(kind, n, fault);
    }
  }
  EXPECT_GT(total, 0) << "the change met no read or lock to fail";
}

const TModeCase kModes[] = {{"InTransaction", TMode::mTransaction}, {"Exclusive", TMode::mExclusive}};

INSTANTIATE_TEST_SUITE_P(CachedChanges, CachedChangeFaults,
                         ::testing::Combine(::testing::ValuesIn(kModes), ::testing::ValuesIn(kNotedChanges)),
                         [](const auto& info) {
                           return std::string(std::get<0>(info.param).Name) + std::get<1>(info.param).Name;
                         });

}  // namespace
}  // namespace tarn::cursor_testing
