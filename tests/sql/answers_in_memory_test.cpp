// Answers (result tables) kept in memory up to the session's bound: the same
// rows whether they stay in memory or spill to the private directory, nothing
// left behind when the statement goes, and a spill that fails fails the
// statement without touching the tables it read.
#include <gtest/gtest.h>

#include "sql_fixture.h"
#include "storage/files/file_list.h"
#include "support/faulty_file_system.h"

namespace tarn::sql_testing {
namespace {

class AnswersInMemory : public ::testing::Test {
 protected:
  void SetUp() override {
    db_.CreateTable("nums", {{"ID", dtInteger}, {"NAME", dtString, 40}}, {{"", {1}}});
    std::vector<Row> rows;
    for (std::int64_t i = 1; i <= 2000; ++i) rows.push_back({i, "name number " + std::to_string(i)});
    db_.Insert("nums", rows);
  }

  // Runs the query and reads its rows while the statement is alive; notes
  // the data files the private directory held meanwhile.
  std::vector<TextRow> Answer(const std::string& sql, std::vector<std::string>* filesMeanwhile = nullptr) {
    TQueryStatement statement(db_.Directory());
    statement.PrepareStatement(sql);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result);
    if (filesMeanwhile != nullptr) *filesMeanwhile = db_.PrivateTables();
    return SqlDatabase::ReadRows(*result);
  }

  SqlDatabase db_;
};

TEST_F(AnswersInMemory, TheSameRowsInMemoryAndSpilledAndNothingLeftBehind) {
  const std::string sql = "SELECT NAME, ID FROM nums WHERE ID > 10 ORDER BY NAME DESC";
  const std::size_t objectsBefore = TFileList::Instance().Count();

  std::vector<std::string> files;
  const std::vector<TextRow> inMemory = Answer(sql, &files);
  ASSERT_EQ(inMemory.size(), 1990u);
  EXPECT_EQ(files, std::vector<std::string>{});

  // 2,000 rows of 45 bytes outgrow 4 KiB: the answer goes to disk.
  db_.Session().SetTemporaryMemoryBound(4096);
  EXPECT_EQ(Answer(sql, &files), inMemory);
  EXPECT_EQ(files.size(), 1u);

  db_.Session().SetTemporaryMemoryBound(0);
  EXPECT_EQ(Answer(sql, &files), inMemory);
  EXPECT_EQ(files.size(), 1u);

  EXPECT_EQ(db_.PrivateFiles(), std::vector<std::string>{});
  // Only the kept source table's files stay listed.
  EXPECT_LE(TFileList::Instance().Count(), objectsBefore + 2);
}

TEST_F(AnswersInMemory, ASpillThatFailsFailsTheStatementAndLosesNothing) {
  const std::string sql = "SELECT * FROM nums ORDER BY NAME";
  const std::vector<TextRow> expected = Answer(sql);
  db_.Session().SetTemporaryMemoryBound(4096);
  for (testing::TFault fault : {testing::TFault::fkENOSPC, testing::TFault::fkEIO}) {
    SCOPED_TRACE(testing::FaultName(fault));
    testing::TFaultyFileSystem faulty;
    // The first write to disk is the spill's.
    faulty.FailNth(testing::TCallKind::ckWrite, 1, fault);
    {
      TScopedFileSystem scope(faulty);
      EXPECT_THROW(Answer(sql), ETarnEngineError);
    }
    EXPECT_TRUE(faulty.Fired());
    EXPECT_EQ(db_.PrivateFiles(), std::vector<std::string>{});
    EXPECT_EQ(Answer(sql), expected);
  }
}

}  // namespace
}  // namespace tarn::sql_testing
