// A condition no index serves is decided record by record in one pass over
// the table, which reads the records in runs straight from the file with what
// the cache holds over them. These tests check that the pass sees what a
// record-by-record read would: changes of a transaction not yet written
// (changed, deleted and appended records, the last beyond the file's end), an
// encrypted table, a table of many runs, and a change another session
// committed between two statements.
#include <gtest/gtest.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "sql_fixture.h"

namespace tarn::sql_testing {
namespace {

constexpr int kRows = 5000;  // about 100 bytes each: several runs of 64 KiB

// K = 1..count, V from a seeded generator, PAD filling the record.
std::map<int, int> FillTable(SqlDatabase& db, const std::string& table, const std::string& options = "") {
  db.Query("CREATE TABLE " + table + " (K INTEGER, V INTEGER, PAD CHAR(80), PRIMARY KEY (K)" + options + ")");
  std::map<int, int> model;
  std::mt19937 random(88);
  db.Directory().StartTransaction();
  for (int k = 1; k <= kRows; ++k) {
    const int v = static_cast<int>(random() % 10000);
    db.Query("INSERT INTO " + table + " VALUES (" + std::to_string(k) + ", " + std::to_string(v) + ", 'pad')");
    model[k] = v;
  }
  db.Directory().CommitTransaction({.EndTransaction = true});
  return model;
}

// The rows with V in [low, high), counted in the model.
TextRow Expected(const std::map<int, int>& model, int low, int high) {
  std::int64_t count = 0;
  for (const auto& [k, v] : model) count += v >= low && v < high ? 1 : 0;
  return {std::to_string(count)};
}

// A count with one table and a condition no index serves: the condition
// becomes the table's filter, decided in one pass.
std::vector<TextRow> CountBetween(SqlDatabase& db, const std::string& table, int low, int high) {
  return db.Query("SELECT COUNT(*) FROM " + table + " WHERE V >= " + std::to_string(low) + " AND V < " +
                  std::to_string(high));
}

TEST(ScanRuns, APassSeesTheTransactionsChangesNotYetWritten) {
  SqlDatabase db;
  std::map<int, int> model = FillTable(db, "t");
  const std::map<int, int> committed = model;
  ASSERT_EQ(CountBetween(db, "t", 2500, 7500), (std::vector<TextRow>{Expected(model, 2500, 7500)}));

  db.Directory().StartTransaction();
  // Changed records spread over every run, deleted ones, and appended ones
  // past the file's end: all only in the cache until the commit.
  db.Query("UPDATE t SET V = 5000 WHERE K >= 100 AND K < 4900 AND V < 2500");
  for (auto& [k, v] : model) {
    if (k >= 100 && k < 4900 && v < 2500) v = 5000;
  }
  db.Query("DELETE FROM t WHERE K >= 1000 AND K < 1500");
  for (int k = 1000; k < 1500; ++k) model.erase(k);
  for (int k = kRows + 1; k <= kRows + 700; ++k) {
    db.Query("INSERT INTO t VALUES (" + std::to_string(k) + ", " + std::to_string(k % 10000) + ", 'new')");
    model[k] = k % 10000;
  }
  for (const auto& [low, high] : std::vector<std::pair<int, int>>{{2500, 7500}, {5000, 5001}, {0, 10000}}) {
    EXPECT_EQ(CountBetween(db, "t", low, high), (std::vector<TextRow>{Expected(model, low, high)}))
        << low << ".." << high;
  }
  db.Directory().RollbackTransaction();
  EXPECT_EQ(CountBetween(db, "t", 2500, 7500), (std::vector<TextRow>{Expected(committed, 2500, 7500)}));
}

TEST(ScanRuns, AnEncryptedTableIsReadAsItsRecords) {
  SqlDatabase db;
  db.Session().AddPassword("secret");
  const std::map<int, int> model = FillTable(db, "e", " ENCRYPTED WITH 'secret'");
  EXPECT_EQ(CountBetween(db, "e", 1000, 3000), (std::vector<TextRow>{Expected(model, 1000, 3000)}));
  EXPECT_EQ(db.Query("SELECT K FROM e WHERE PAD = 'pad' AND V = " + std::to_string(model.at(4321)) + " AND K = 4321"),
            (std::vector<TextRow>{{"4321"}}));
}

TEST(ScanRuns, ACommitOfAnotherSessionIsSeenByTheNextStatement) {
  SqlDatabase db;
  std::map<int, int> model = FillTable(db, "t");
  ASSERT_EQ(CountBetween(db, "t", 0, 100), (std::vector<TextRow>{Expected(model, 0, 100)}));
  {
    TDataSession other;
    other.SetPrivateDirectory(db.PrivatePath());
    TDataDirectory& directory = other.OpenDataDirectory("", db.Path());
    TQueryStatement statement(directory);
    statement.PrepareStatement("UPDATE t SET V = 50 WHERE K > 4000");
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result);
  }
  for (auto& [k, v] : model) {
    if (k > 4000) v = 50;
  }
  EXPECT_EQ(CountBetween(db, "t", 0, 100), (std::vector<TextRow>{Expected(model, 0, 100)}));
}

}  // namespace
}  // namespace tarn::sql_testing
