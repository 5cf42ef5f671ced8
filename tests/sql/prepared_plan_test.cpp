// A statement prepared once and executed many times with different
// placeholder values: every answer is right, and the plans stay exactly as
// preparation left them (their descriptions do not change, nor do the plan
// objects or the result table), since the values and every run-time choice
// belong to the executors.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "sql/data_change_executor.h"
#include "sql/select_executor.h"
#include "sql/select_plan.h"
#include "sql_fixture.h"

namespace tarn::sql_testing {
namespace {

constexpr int kRowsA = 12;
constexpr int kRowsB = 5;

int XOfA(int k) { return k % 4; }
int XOfB(int k) { return k % 2; }

class PreparedPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // a: K 1..12 (primary), X = K % 4, N = "n" K.  b: K 1..5, X = K % 2, BB = 10 K.
    db_.CreateTable("a", {{"K", dtInteger}, {"X", dtInteger}, {"N", dtString, 10}}, {{"", {1}}});
    std::vector<Row> rows;
    for (int k = 1; k <= kRowsA; ++k) rows.push_back({std::int64_t{k}, std::int64_t{XOfA(k)}, "n" + std::to_string(k)});
    db_.Insert("a", rows);
    db_.CreateTable("b", {{"K", dtInteger}, {"X", dtInteger}, {"BB", dtInteger}});
    rows.clear();
    for (int k = 1; k <= kRowsB; ++k) rows.push_back({std::int64_t{k}, std::int64_t{XOfB(k)}, std::int64_t{10 * k}});
    db_.Insert("b", rows);
  }

  // The description of every prepared SELECT of the statement.
  static std::vector<std::string> Describe(const TQueryStatement& statement) {
    std::vector<std::string> plans;
    for (const auto& query : statement.Queries()) {
      if (query->SelectPlanOrNull() != nullptr) plans.push_back(query->SelectPlanOrNull()->Describe());
    }
    return plans;
  }

  SqlDatabase db_;
};

struct PreparedCase {
  const char* Name;
  std::string Sql;
  bool Live = false;
  std::vector<int> Values;
  // The rows the answer must hold for a value, computed from the tables' rows.
  std::function<std::vector<TextRow>(int)> Expected;
};

std::string Text(int value) { return std::to_string(value); }

TEST_F(PreparedPlanTest, OnePreparationManyExecutions) {
  const std::vector<PreparedCase> cases = {
      {"an indexed single-table condition",
       "SELECT K, N FROM a WHERE K > ? ORDER BY K DESC",
       false,
       {9, 0, 12, 5, 9},
       [](int p) {
         std::vector<TextRow> rows;
         for (int k = kRowsA; k > p; --k) rows.push_back({Text(k), "n" + Text(k)});
         return rows;
       }},
      {"a join whose smaller table drives",
       "SELECT a.K, b.BB FROM a, b WHERE a.K = b.K AND a.X = ? ORDER BY 1",
       false,
       {1, 2, 0, 3, 1},
       [](int p) {
         std::vector<TextRow> rows;
         for (int k = 1; k <= kRowsB; ++k)
           if (XOfA(k) == p) rows.push_back({Text(k), Text(10 * k)});
         return rows;
       }},
      // X names a column of both tables: it is a's, the first in the plan's
      // order, on every execution, also once the executor lets b drive.
      {"an unqualified column keeps its table when the walk is reversed",
       "SELECT a.K FROM a, b WHERE a.K = b.K AND X = ? ORDER BY 1",
       false,
       {1, 1, 3, 1},
       [](int p) {
         std::vector<TextRow> rows;
         for (int k = 1; k <= kRowsB; ++k)
           if (XOfA(k) == p) rows.push_back({Text(k)});
         return rows;
       }},
      {"a sub-select with its own placeholder",
       "SELECT K FROM a WHERE X IN (SELECT X FROM b WHERE K >= ?) ORDER BY K",
       false,
       {5, 4, 6, 1},
       [](int p) {
         std::set<int> xs;
         for (int k = p; k <= kRowsB; ++k)
           if (k >= 1) xs.insert(XOfB(k));
         std::vector<TextRow> rows;
         for (int k = 1; k <= kRowsA; ++k)
           if (xs.count(XOfA(k)) > 0) rows.push_back({Text(k)});
         return rows;
       }},
      {"grouping with HAVING",
       "SELECT X, COUNT(X), SUM(K) FROM a WHERE K <= ? GROUP BY X HAVING COUNT(X) > 1 ORDER BY 1",
       false,
       {6, 12, 2, 9},
       [](int p) {
         std::map<int, std::pair<int, int>> groups;
         for (int k = 1; k <= p && k <= kRowsA; ++k) {
           ++groups[XOfA(k)].first;
           groups[XOfA(k)].second += k;
         }
         std::vector<TextRow> rows;
         for (const auto& [x, group] : groups)
           if (group.first > 1) rows.push_back({Text(x), Text(group.first), Text(group.second)});
         return rows;
       }},
      {"a live answer",
       "SELECT * FROM a WHERE K < ?",
       true,
       {4, 1, 13, 7},
       [](int p) {
         std::vector<TextRow> rows;
         for (int k = 1; k < p && k <= kRowsA; ++k) rows.push_back({Text(k), Text(XOfA(k)), "n" + Text(k)});
         return rows;
       }},
  };
  for (const PreparedCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TQueryStatement statement(db_.Directory());
    statement.RequestLive = c.Live;
    statement.PrepareStatement(c.Sql);
    EXPECT_EQ(statement.LiveGranted(), c.Live);
    const std::vector<std::string> prepared = Describe(statement);
    ASSERT_FALSE(prepared.empty());
    const TSelectPlan* plan = &statement.MasterQuery().SelectPlan();
    const TDataCursor* answer = statement.GetResultTable();
    for (int value : c.Values) {
      SCOPED_TRACE(value);
      const TQueryParameter parameter[] = {TQueryParameter::Integer(value)};
      statement.SetStatementParameters(parameter);
      TDataCursor* result = nullptr;
      statement.ExecuteStatement(result);
      ASSERT_NE(result, nullptr);
      EXPECT_EQ(SqlDatabase::ReadRows(*result), c.Expected(value));
      EXPECT_EQ(Describe(statement), prepared);
      EXPECT_EQ(&statement.MasterQuery().SelectPlan(), plan);
      EXPECT_EQ(result, answer) << "the answer's table is the one preparation made";
    }
  }
}

// The plan's own placeholder nodes never receive values: the executors'
// copies do.
TEST_F(PreparedPlanTest, PlaceholderValuesGoToTheExecutorOnly) {
  TQueryStatement statement(db_.Directory());
  statement.PrepareStatement("SELECT K FROM a WHERE K = ?");
  const std::string before = statement.MasterQuery().SelectPlan().Describe();
  const TQueryParameter value[] = {TQueryParameter::Integer(7)};
  statement.SetStatementParameters(value);
  EXPECT_EQ(statement.MasterQuery().SelectPlan().Describe(), before);
  TDataCursor* result = nullptr;
  statement.ExecuteStatement(result);
  EXPECT_EQ(SqlDatabase::ReadRows(*result), (std::vector<TextRow>{{"7"}}));
  EXPECT_EQ(statement.MasterQuery().SelectPlan().Describe(), before);
  // The parse result is not the plan's tree and is left as parsed too.
  const TSelectSyntax& syntax = statement.MasterQuery().SelectSyntax();
  ASSERT_TRUE(syntax.WhereTree);
  EXPECT_NE(syntax.WhereTree.get(), statement.MasterQuery().SelectPlan().WhereTree.get());
  EXPECT_TRUE(syntax.WhereTree->Right->IsParameter);
  EXPECT_EQ(syntax.WhereTree->Right->DataType, 0);
}

TEST_F(PreparedPlanTest, APreparedUpdateRunsAgainWithNewValues) {
  TQueryStatement statement(db_.Directory());
  statement.PrepareStatement("UPDATE b SET BB = ? WHERE K = ?");
  const TDataChangePlan* plan = statement.MasterQuery().DataChangePlan();
  ASSERT_NE(plan, nullptr);
  std::map<int, int> expected;
  for (int k = 1; k <= kRowsB; ++k) expected[k] = 10 * k;
  const std::vector<std::pair<int, int>> runs = {{100, 1}, {200, 2}, {300, 1}, {400, 9}};
  for (const auto& [bb, k] : runs) {
    const TQueryParameter values[] = {TQueryParameter::Integer(bb), TQueryParameter::Integer(k)};
    statement.SetStatementParameters(values);
    TDataCursor* result = nullptr;
    statement.ExecuteStatement(result);
    const bool found = expected.count(k) > 0;
    if (found) expected[k] = bb;
    EXPECT_EQ(statement.RowsAffected(), found ? 1 : 0);
    EXPECT_EQ(statement.MasterQuery().DataChangePlan(), plan);
  }
  std::vector<TextRow> rows;
  for (const auto& [k, bb] : expected) rows.push_back({Text(k), Text(bb)});
  EXPECT_EQ(db_.Query("SELECT K, BB FROM b ORDER BY K"), rows);
}

}  // namespace
}  // namespace tarn::sql_testing
