// WHERE reduction, default joins and join order (the plan), join
// optimisation by record counts and per-row join filters (an executor's row
// sources) and HAVING reduction, on plans put together without the SELECT
// grammar: source tables opened on real tables, WHERE and HAVING trees read
// by the expression parser.
#include <gtest/gtest.h>

#include <charconv>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "expressions/exp_token_stack.h"
#include "expressions/exp_tree.h"
#include "expressions/expression_evaluator.h"
#include "expressions/expression_parser.h"
#include "expressions/expression_verifier.h"
#include "expressions/filter_preparation.h"
#include "sql/row_sources.h"
#include "sql/select_binding.h"
#include "sql/select_plan.h"
#include "sql_fixture.h"

namespace tarn::sql_testing {
namespace {

// --- trees as text -----------------------------------------------------------------------

std::string OperatorText(TExpOperator op) {
  // Maps an operator to the text the expected strings use. Any operator not listed prints as "?",
  // so a case whose tree keeps such an operator in a comparison would read "(a.K ? b.K)". NOT is
  // handled by TreeText itself.
  switch (op) {
    case eoEQ:
      return "=";
    case eoNE:
      return "<>";
    case eoLT:
      return "<";
    case eoGT:
      return ">";
    case eoLE:
      return "<=";
    case eoGE:
      return ">=";
    case eoAND:
      return "AND";
    case eoOR:
      return "OR";
    case eoADD:
      return "+";
    case eoSUB:
      return "-";
    default:
      return "?";
  }
}

// Gives a constant's printed form: NULL first, whatever its type. Integer types are read at their
// own width from the node's value bytes and printed in decimal, so a dtInteger holding 250 gives
// "250". Strings are quoted, and every other type falls back to the node's Text.
std::string ConstantText(const TExpToken& node) {
  if (node.IsNull) return "NULL";
  // The argument is a zero value of the wanted type and serves only to pick the width; sizeof
  // value is 2 for dtSmallInt and 8 for dtLargeInt. Copying the bytes, instead of casting the
  // pointer, does not depend on how the value buffer is aligned.
  auto read = [&](auto value) {
    std::memcpy(&value, node.ValueData(), sizeof value);
    return std::to_string(value);
  };
  switch (node.DataType) {
    case dtSmallInt:
      return read(std::int16_t{});
    case dtWord:
      return read(std::uint16_t{});
    case dtInteger:
      return read(std::int32_t{});
    case dtLargeInt:
      return read(std::int64_t{});
    case dtString:
      return "'" + node.StringValue() + "'";
    default:
      return node.Text;
  }
}

// Renders a tree as the fully parenthesised text the expected strings are written in. A null tree
// gives "", which is how a case says a WHERE or scan tree must be absent. The walk recurses once
// per level, so the long-chain test walks its 60,001-comparison tree with its own stack instead of
// this.
std::string TreeText(const TExpToken* node) {
  if (node == nullptr) return "";
  switch (node->NodeClass) {
    case enFIELD:
      // A column prints qualified only when the node carries a table name, so unqualified columns
      // such as "AA = BB" stay unqualified after reduction.
      return node->TableName.empty() ? node->FieldName : node->TableName + "." + node->FieldName;
    case enCONST:
      return ConstantText(*node);
    case enUNARY:
      // NOT gets a word and a blank; any other unary operator has its Text put straight before the
      // operand.
      return node->Operator == eoNOT ? "NOT " + TreeText(node->Left.get()) : node->Text + TreeText(node->Left.get());
    case enBINARY:
      return "(" + TreeText(node->Left.get()) + " " + OperatorText(node->Operator) + " " + TreeText(node->Right.get()) +
             ")";
    // Functions and extended predicates print as their Text and an argument list, e.g. LIKE(a.N,
    // b.N), IN(a.K, b.K, 7) or SUBSTRING(b.N, 1, 2). A column-free argument such as 1 + 1
    // therefore shows as its computed constant.
    case enFUNC:
    case enEXTBINARY: {
      std::string text = node->Text + "(";
      for (std::size_t i = 0; i < node->Arguments.size(); ++i) {
        if (i > 0) text += ", ";
        text += TreeText(node->Arguments[i].get());
      }
      return text + ")";
    }
    default:
      return "?";
  }
}

// Every operand's Parent is the node holding it.
void ExpectParentLinks(const TExpToken* root) {
  // Walks with an explicit stack, so trees as deep as the long-chain test's are checked without
  // deep recursion. The root must have no Parent, and each Left, Right and argument operand must
  // point back to the node it was taken from.
  if (root == nullptr) return;
  EXPECT_EQ(root->Parent, nullptr);
  std::vector<const TExpToken*> pending{root};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    auto check = [&](const TExpTokenPtr& operand) {
      if (!operand) return;
      EXPECT_EQ(operand->Parent, node) << TreeText(operand.get());
      pending.push_back(operand.get());
    };
    check(node->Left);
    check(node->Right);
    for (const auto& argument : node->Arguments) check(argument);
  }
}

// Every join type not listed falls to "full".
const char* JoinTypeName(TJoinType type) {
  switch (type) {
    case jtNone:
      return "none";
    case jtInner:
      return "inner";
    case jtLeftOuter:
      return "left";
    case jtRightOuter:
      return "right";
    default:
      return "full";
  }
}

// Runs an action expected to raise an engine error and returns its text, so a case compares
// messages as plain strings. Each error caught must also carry TARN_SQLPARSE. An action that does
// not throw yields "(no error)", which fails the comparison instead of passing silently. Other
// exception types are not caught here.
std::string ErrorTextOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), TARN_SQLPARSE);
    return error.ErrorText();
  }
  return "(no error)";
}

// --- the query under test ------------------------------------------------------------------

// One ON or WHERE condition as read: ON conditions carry their join type.
struct Condition {
  // Read by the expression parser with extended predicates and placeholders allowed; several
  // conditions are ANDed together in the order listed.
  std::string Text;
  TJoinType OnType = jtNone;  // jtNone: a WHERE condition
};

// Builds plans by hand. AddSource only collects source syntax. The first call to Query(), made
// also by SetWhere, Source, Run and Rows, adds the collected sources to the plan and opens their
// row sources. So every AddSource of a plan must come before any of those calls, and NewPlan
// starts over.
class ReductionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Four tables alike but for one column of their own each (AA, BB, ...).
    for (const char* name : {"a", "b", "c", "d"})
      MakeTable(name, std::string(2, static_cast<char>(name[0] - 'a' + 'A')));
    // Every test starts from an empty plan with no sources and a fresh statement.
    NewPlan();
  }

  // A new plan without sources (the row sources of the last one go first).
  void NewPlan() {
    // The row sources were built with the old statement and opened on the old plan, so they are
    // released before either is replaced.
    rows_.reset();
    // The next Rows() attaches the new plan's executor again.
    attached_ = false;
    plan_ = std::make_unique<TSelectPlan>();
    // Sources written for an earlier case must not reach the next plan.
    written_.clear();
    statement_ = std::make_unique<TQueryStatement>(db_.Directory());
  }

  void MakeTable(const std::string& name, const std::string& ownColumn) {
    // K is the first column; LoadRow and Keys read it as field 1.
    db_.CreateTable(name, {{"K", dtInteger}, {"X", dtInteger}, {"N", dtString, 10}, {ownColumn, dtInteger}});
  }

  // The plan being bound; its sources are opened when it is first asked for.
  TSelectPlan& Query() {
    // Only the first call opens sources, and HasJoins is set once the list is final: two or more
    // sources count as a join query. Sources added after this call never reach the plan.
    if (!rows_) {
      plan_->AddSources(written_);
      plan_->HasJoins = written_.size() > 1;
      rows_ = std::make_unique<TRowSources>(*statement_);
      rows_->Open(*plan_, /*readOnly=*/true);
    }
    return *plan_;
  }

  // The row sources of an executor of the plan as bound so far.
  TRowSources& Rows() {
    // Query() is called first so the sources are open before the executor attaches to the plan.
    Query();
    if (!attached_) {
      // None of these plans uses placeholders, so the executor gets an empty set of placeholder
      // nodes.
      TPlaceholderNodes slots;
      rows_->Attach(*plan_, slots);
      attached_ = true;
    }
    return *rows_;
  }

  // Rows K = 1..count, X = K % 3, N = "n" followed by K, own column = 10 * K.
  void Fill(const std::string& table, int count) {
    // For k = 4 the row is K 4, X 1, N "n4" and own column 40. X here is K % 3, which the filter
    // and join-filter cases count on.
    std::vector<Row> rows;
    for (int k = 1; k <= count; ++k)
      rows.push_back({std::int64_t{k}, std::int64_t{k % 3}, "n" + std::to_string(k), std::int64_t{10 * k}});
    db_.Insert(table, rows);
  }

  // "a" or "a x" (table and correlation name), before the plan is first
  // asked for.
  void AddSource(const std::string& tableAndAlias) {
    // Without a blank, substr(0, npos) keeps the whole text as the table name and no alias is set.
    const std::size_t blank = tableAndAlias.find(' ');
    TSourceTableSyntax source;
    source.SetTableName(tableAndAlias.substr(0, blank));
    if (blank != std::string::npos) source.SetAliasName(tableAndAlias.substr(blank + 1));
    written_.push_back(source);
  }

  TPlanSource& Source(const std::string& correlationName) {
    // Lookup is by correlation name, which is the alias when one was written: "b x" is found as
    // "x", and "a3 a" as "a".
    TPlanSource* source = Query().FindSourceTable(correlationName);
    EXPECT_NE(source, nullptr) << correlationName;
    return *source;
  }

  // Calling this attaches the executor if it was not yet attached.
  TRunSource& Run(const std::string& correlationName) { return Rows().Run(Source(correlationName)); }

  // Gives the plan's own joins, so a test can check them after the executor has reversed its walk.
  static const std::vector<std::unique_ptr<TTableJoin>>& JoinsOf(const TPlanSource& source) { return source.Joins; }

  static TExpTokenPtr Parse(const std::string& text, TParseModifiers modifiers) {
    TExpressionParser parser;
    // Errors raised while parsing carry the same code that ErrorTextOf expects.
    parser.ErrorCode = TARN_SQLPARSE;
    parser.SetExpression(text);
    // The first token must be read before a complete expression is parsed.
    parser.NextToken();
    return parser.ParseCompleteExpression(modifiers);
  }

  // The WHERE tree as the SELECT grammar leaves it: the conditions joined by
  // AND in the order read, the comparisons of ON conditions between columns
  // marked with their join type.
  void SetWhere(const std::vector<Condition>& conditions) {
    // The conditions become a left-deep AND: c1, c2, c3 give ((c1 AND c2) AND c3). An empty list
    // leaves the WHERE tree null, as in the cross-product case.
    TExpTokenPtr where;
    for (const Condition& condition : conditions) {
      TExpTokenPtr part = Parse(condition.Text, pmAllowExtPredicates | pmAllowParameters);
      if (condition.OnType != jtNone) MarkJoinCondition(*part, condition.OnType);
      if (!where) {
        where = std::move(part);
        continue;
      }
      // The AND node is made by hand with a boolean type, as the grammar would join two
      // conditions.
      TExpTokenPtr both = GetNewExpTokenInstance();
      both->NodeClass = enBINARY;
      both->Operator = eoAND;
      both->Text = "AND";
      both->DataType = dtBoolean;
      both->Left = std::move(where);
      both->Right = std::move(part);
      where = std::move(both);
    }
    // Going through Query() opens the sources if no earlier call has.
    Query().WhereTree = std::move(where);
  }

  // Marks every node of an ON condition as part of a join. Only comparisons, the operators from
  // eoEQ to eoLE, whose operands both contain columns get the join type. For "a.K = b.K OR a.X <
  // b.X" as a left outer join, both comparisons get jtLeftOuter, while the OR node is only marked
  // as a join expression.
  static void MarkJoinCondition(TExpToken& root, TJoinType type) {
    std::vector<TExpToken*> pending{&root};
    while (!pending.empty()) {
      TExpToken* node = pending.back();
      pending.pop_back();
      node->IsJoinExpression = true;
      // A comparison with a constant on one side, such as b.K > 0, is marked as a join expression
      // but gets no join type.
      if (node->NodeClass == enBINARY && node->Operator >= eoEQ && node->Operator <= eoLE &&
          ContainsFields(node->Left.get()) && ContainsFields(node->Right.get()))
        node->JoinType = type;
      for (TExpTokenPtr* operand : {&node->Left, &node->Right})
        if (*operand) pending.push_back(operand->get());
      for (auto& argument : node->Arguments)
        if (argument) pending.push_back(argument.get());
    }
  }

  // Preparation of a canned SELECT: default joins, reduction, join order.
  void Reduce() {
    // The four steps run in this order for every canned SELECT. ReductionMessages expects any of
    // them to throw through here, and JoinOrdersRenumberTablesJoinedFromAMovedTable calls them one
    // by one to look between steps.
    Query().SetupDefaultTableJoins();
    Query().ReduceWhereExpression();
    Query().ReduceDefaultTableJoins();
    Query().SortJoinOrders();
  }

  // "outer>inner type (condition)" for every join of the plan, in source
  // list order.
  std::vector<std::string> Joins() {
    // Each join is listed under its outer source, checked to point back at that source, e.g. "a>b
    // inner (a.K = b.K)"; a join with no condition ends at its type, as in "a>b none".
    std::vector<std::string> joins;
    for (const auto& source : Query().SourceTables) {
      for (const auto& join : source->Joins) {
        EXPECT_EQ(join->Outer, source.get());
        std::string text =
            join->Outer->CorrelationName + ">" + join->Inner->CorrelationName + " " + JoinTypeName(join->Type);
        if (join->Condition) text += " " + TreeText(join->Condition.get());
        joins.push_back(text);
      }
    }
    return joins;
  }

  // The same for the joins of the executor's walk, in its order.
  std::vector<std::string> RunJoins() {
    // Follows the executor's walk, which may differ from the plan's source list once
    // OptimizeTableJoins has reordered it.
    std::vector<std::string> joins;
    for (const TRunSource* source : Rows().Order()) {
      for (const auto& join : source->Joins) {
        EXPECT_EQ(join->Outer, source);
        std::string text = join->Outer->Plan->CorrelationName + ">" + join->Inner->Plan->CorrelationName + " " +
                           JoinTypeName(join->Type);
        if (join->Condition) text += " " + TreeText(join->Condition.get());
        joins.push_back(text);
      }
    }
    return joins;
  }

  std::vector<std::string> SourceOrder() {
    // Also checks that the join order numbers run 1, 2, 3 in list order, so sorting left the list
    // numbered without gaps.
    std::vector<std::string> order;
    int expected = 0;
    for (const auto& source : Query().SourceTables) {
      order.push_back(source->CorrelationName);
      EXPECT_EQ(source->JoinOrder, ++expected) << source->CorrelationName;
    }
    return order;
  }

  std::vector<std::string> RunOrder() {
    std::vector<std::string> order;
    // Correlation names are taken from each run source's plan source, so they compare directly
    // with the plan's order.
    for (const TRunSource* source : Rows().Order()) order.push_back(source->Plan->CorrelationName);
    return order;
  }

  // A missing join is recorded as a failure, and a shared default join is returned so the caller
  // can go on without a null reference.
  TRunJoin& JoinBetween(const std::string& outer, const std::string& inner) {
    for (const auto& join : Run(outer).Joins)
      if (join->Inner == &Run(inner)) return *join;
    ADD_FAILURE() << "no join " << outer << ">" << inner;
    static TRunJoin none;
    return none;
  }

  // What execution does before reading rows: the executor's join conditions
  // verified.
  void VerifyJoinConditions() {
    // Runs the same check execution makes before reading rows, with the executor's row sources as
    // column source. The join-filter tests call it before they build filters.
    for (const TRunSource* source : Rows().Order()) {
      for (const auto& join : source->Joins) {
        if (!join->Condition) continue;
        VerifyExpressionToken(TARN_SQLPARSE, "", "", false, &Rows(), nullptr, *join->Condition,
                              "WHERE or JOIN clause");
      }
    }
  }

  // Reads the table's row with this K into its record buffer.
  void LoadRow(TRunSource& source, int k) {
    // Scans from the start until K matches, leaving that row in the source's record buffer.
    // GetNextRecord returns 0 while it still reads a record. K is read as a 32-bit value since the
    // column is dtInteger. If no row matches, FAIL() records it and returns.
    TDataCursor& cursor = *source.Cursor;
    cursor.SetToBegin();
    while (cursor.GetNextRecord(source.Record.data()) == 0) {
      std::int32_t value = 0;
      bool isNull = false;
      cursor.GetField(1, source.Record.data(), reinterpret_cast<std::uint8_t*>(&value), isNull);
      if (!isNull && value == k) return;
    }
    FAIL() << "no row with K = " << k;
  }

  // The K values the cursor presents, in its order.
  static std::vector<int> Keys(TDataCursor& cursor) {
    // Uses a buffer of its own, so the source's current row is left alone. Only rows passing the
    // cursor's active filters are listed, which is how the join-filter cases check what a filter
    // selects.
    std::vector<int> keys;
    std::vector<std::uint8_t> record(cursor.GetRecordBufferSize());
    cursor.SetToBegin();
    while (cursor.GetNextRecord(record.data()) == 0) {
      std::int32_t value = 0;
      bool isNull = false;
      cursor.GetField(1, record.data(), reinterpret_cast<std::uint8_t*>(&value), isNull);
      keys.push_back(value);
    }
    return keys;
  }

  SqlDatabase db_;
  // Rebuilt by NewPlan; the row sources are created from it.
  std::unique_ptr<TQueryStatement> statement_;
  // Collected by AddSource until the first Query() moves them into the plan.
  std::vector<TSourceTableSyntax> written_;
  // The HAVING tests write result fields and the HAVING tree here directly, so no sources are
  // opened for them.
  std::unique_ptr<TSelectPlan> plan_;
  // Null until Query() first runs, which is how Query() knows the sources are not yet open.
  std::unique_ptr<TRowSources> rows_;
  // Keeps Rows() from attaching the same plan twice.
  bool attached_ = false;
};

// --- reduction ----------------------------------------------------------------------------

struct ReductionCase {
  // Where and Scan are the expected remaining WHERE tree and scan expression, "" when absent.
  // Order is the source list after sorting.
  const char* Name;
  std::vector<std::string> Sources;
  std::vector<Condition> Conditions;
  std::vector<std::string> Joins;
  std::string Where;
  std::string Scan;
  std::vector<std::string> Order;
};

// Each case reduces its WHERE text and checks where each part went: into a join between two
// tables, left in WHERE as a one-table filter, or moved to the scan expression when it is a
// predicate over two tables. Constants are put right and ordering operators mirrored, so "5 < a.X"
// ends as "(a.X > 5)".
TEST_F(ReductionTest, WhereTreesBecomeJoinsScanPartsAndFilterParts) {
  const std::vector<ReductionCase> cases = {
      {"join and filter",
       {"a", "b"},
       {{"a.K = b.K AND a.X = 1"}},
       {"a>b inner (a.K = b.K)"},
       "(a.X = 1)",
       "",
       {"a", "b"}},
      {"constant first", {"a", "b"}, {{"1 = a.X"}}, {"a>b none"}, "(a.X = 1)", "", {"a", "b"}},
      {"constant first, ordering mirrored",
       {"a", "b"},
       {{"5 < a.X AND 2 >= b.X"}},
       {"a>b none"},
       "((a.X > 5) AND (b.X <= 2))",
       "",
       {"a", "b"}},
      {"disjunction over two tables stays whole",
       {"a", "b"},
       {{"a.X = 1 OR b.X = 2"}},
       {"a>b none"},
       "((a.X = 1) OR (b.X = 2))",
       "",
       {"a", "b"}},
      {"disjunction of join comparisons stays whole",
       {"a", "b"},
       {{"a.K = b.K OR a.X = b.X"}},
       {"a>b none"},
       "((a.K = b.K) OR (a.X = b.X))",
       "",
       {"a", "b"}},
      {"disjunction in one table is split no further",
       {"a", "b"},
       {{"(a.X = 1 OR 2 = a.K) AND a.K = b.K"}},
       {"a>b inner (a.K = b.K)"},
       "((a.X = 1) OR (a.K = 2))",
       "",
       {"a", "b"}},
      {"left outer join", {"a", "b"}, {{"a.K = b.K", jtLeftOuter}}, {"a>b left (a.K = b.K)"}, "", "", {"a", "b"}},
      {"right outer join reads as left outer from the first table",
       {"b", "a"},
       {{"a.K = b.K", jtRightOuter}},
       {"b>a left (b.K = a.K)"},
       "",
       "",
       {"b", "a"}},
      {"outer join disjunction becomes the join condition",
       {"a", "b"},
       {{"a.K = b.K OR a.X < b.X", jtLeftOuter}},
       {"a>b left ((a.K = b.K) OR (a.X < b.X))"},
       "",
       "",
       {"a", "b"}},
      {"right side first: swapped and mirrored",
       {"a", "b"},
       {{"b.K = a.K AND b.X >= a.X"}},
       {"a>b inner ((a.K = b.K) AND (a.X <= b.X))"},
       "",
       "",
       {"a", "b"}},
      {"expressions on both sides",
       {"a", "b"},
       {{"a.X + 1 < b.X - 1"}},
       {"a>b inner ((a.X + 1) < (b.X - 1))"},
       "",
       "",
       {"a", "b"}},
      {"same table on both sides stays",
       {"a", "b"},
       {{"a.K = a.X AND b.X = 2"}},
       {"a>b none"},
       "((a.K = a.X) AND (b.X = 2))",
       "",
       {"a", "b"}},
      {"NOT over two tables stays whole",
       {"a", "b"},
       {{"NOT (a.K = b.K) AND a.X = 1"}},
       {"a>b none"},
       "(NOT (a.K = b.K) AND (a.X = 1))",
       "",
       {"a", "b"}},
      {"predicates over two tables go to the scan",
       {"a", "b"},
       {{"a.N LIKE b.N AND b.X = 2 AND a.K IN (b.K, 7)"}},
       {"a>b none"},
       "(b.X = 2)",
       "(LIKE(a.N, b.N) AND IN(a.K, b.K, 7))",
       {"a", "b"}},
      {"predicate over one table stays",
       {"a", "b"},
       {{"a.N LIKE 'n%' AND a.K = b.K"}},
       {"a>b inner (a.K = b.K)"},
       "LIKE(a.N, 'n%')",
       "",
       {"a", "b"}},
      {"unqualified columns", {"a", "b"}, {{"AA = BB AND X = 1"}}, {"a>b inner (AA = BB)"}, "(X = 1)", "", {"a", "b"}},
      {"correlation names", {"a x", "b y"}, {{"y.K = x.K"}}, {"x>y inner (x.K = y.K)"}, "", "", {"x", "y"}},
      {"chain through the table joined first",
       {"a", "b", "c"},
       {{"a.K = c.K AND b.K = c.K"}},
       {"a>c inner (a.K = c.K)", "c>b inner (c.K = b.K)"},
       "",
       "",
       {"a", "c", "b"}},
      {"third table joined to the first",
       {"a", "b", "c"},
       {{"c.K = a.K"}},
       {"a>b none", "a>c inner (a.K = c.K)"},
       "",
       "",
       {"a", "b", "c"}},
      {"cross product of three", {"a", "b", "c"}, {}, {"a>b none", "b>c none"}, "", "", {"a", "b", "c"}},
      {"first table put behind a joined table",
       {"a", "b", "c"},
       {{"b.K = c.K AND a.X = c.X"}},
       {"b>c inner (b.K = c.K)", "c>a inner (c.X = a.X)"},
       "",
       "",
       {"b", "c", "a"}},
      {"group joined among itself is joined to the driving table",
       {"a", "b", "c", "d"},
       {{"c.K = d.K AND b.X = d.X"}},
       {"a>c none", "c>d inner (c.K = d.K)", "d>b inner (d.X = b.X)"},
       "",
       "",
       {"a", "c", "d", "b"}},
      {"inner join after an outer join",
       {"a", "b", "c"},
       {{"a.K = b.K", jtLeftOuter}, {"c.X = b.X", jtInner}},
       {"a>b left (a.K = b.K)", "b>c inner (b.X = c.X)"},
       "",
       "",
       {"a", "b", "c"}},
      {"conditions between the same tables are combined",
       {"a", "b"},
       {{"a.K = b.K"}, {"a.X <> b.X AND b.K > 0"}},
       {"a>b inner ((a.K = b.K) AND (a.X <> b.X))"},
       "(b.K > 0)",
       "",
       {"a", "b"}},
  };
  // Each case gets a new plan, so sources and trees never carry over between cases.
  for (const ReductionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NewPlan();
    for (const std::string& source : c.Sources) AddSource(source);
    SetWhere(c.Conditions);
    Reduce();
    EXPECT_EQ(Joins(), c.Joins);
    EXPECT_EQ(TreeText(Query().WhereTree.get()), c.Where);
    EXPECT_EQ(TreeText(Query().ScanExpression.get()), c.Scan);
    EXPECT_EQ(SourceOrder(), c.Order);
    // Reduction moves and swaps nodes, so the Parent links of every remaining tree and join
    // condition are checked after each case.
    ExpectParentLinks(Query().WhereTree.get());
    ExpectParentLinks(Query().ScanExpression.get());
    for (const auto& source : Query().SourceTables)
      for (const auto& join : source->Joins) ExpectParentLinks(join->Condition.get());
  }
}

// b.X <= a.X is swapped to put the outer table first, and its operator mirrored to eoGE. The
// node's Text is checked as reduction leaves it, "> =", while TreeText prints from the operator,
// giving ">=".
TEST_F(ReductionTest, JoinConditionsTakeTheirTypeAndMirroredOperatorText) {
  AddSource("a");
  AddSource("b");
  SetWhere({{"b.X <= a.X"}});
  Reduce();
  const TExpToken& condition = *JoinBetween("a", "b").Condition;
  EXPECT_EQ(condition.Operator, eoGE);
  EXPECT_EQ(condition.Text, "> =");
  EXPECT_EQ(condition.JoinType, jtInner);
  EXPECT_EQ(TreeText(&condition), "(a.X >= b.X)");
}

// Both conditions link a to b, so both go into the one join, ANDed, and nothing is left for WHERE.
TEST_F(ReductionTest, WhereTreeFullyTakenApartLeavesNone) {
  AddSource("a");
  AddSource("b");
  SetWhere({{"a.K = b.K", jtInner}, {"a.X = b.X"}});
  Reduce();
  EXPECT_EQ(Query().WhereTree, nullptr);
  EXPECT_EQ(Joins(), (std::vector<std::string>{"a>b inner ((a.K = b.K) AND (a.X = b.X))"}));
}

// The predicate appears twice: once from the WHERE condition and once from inside the outer join's
// OR. Both reach the scan expression, joined by OR.
TEST_F(ReductionTest, ScanPartsJoinedUnderTheirFormerParentsOperator) {
  AddSource("a");
  AddSource("b");
  // The OR over two tables contains an outer join condition, so it is taken
  // apart: the predicate goes to the scan expression under OR.
  SetWhere({{"a.N LIKE b.N", jtNone}, {"a.K = b.K OR a.N LIKE b.N", jtLeftOuter}});
  Reduce();
  EXPECT_EQ(TreeText(Query().ScanExpression.get()), "(LIKE(a.N, b.N) OR LIKE(a.N, b.N))");
  EXPECT_EQ(Query().ScanExpression->Operator, eoOR);
  EXPECT_EQ(Joins(), (std::vector<std::string>{"a>b left (a.K = b.K)"}));
}

// With one source nothing becomes a join. Only the constant is moved right, and "X = K", two
// columns of one table, is left as written.
TEST_F(ReductionTest, SingleTableQueryOnlyPutsColumnsLeft) {
  AddSource("a");
  SetWhere({{"3 < K AND X = K"}});
  Reduce();
  EXPECT_EQ(TreeText(Query().WhereTree.get()), "((K > 3) AND (X = K))");
  EXPECT_TRUE(Query().SourceTables.front()->Joins.empty());
}

// The chain holds 1 + 2 × 30,000 comparisons. The one join takes a.K = b.K, leaving 60,000 in
// WHERE. Each "3 < b.X" is mirrored to "b.X > 3", so exactly one per link has b on the left with
// eoGT.
TEST_F(ReductionTest, LongChainsAreReducedWithAFlatStack) {
  AddSource("a");
  AddSource("b");
  // A left-deep chain of 60,001 comparisons: a walk that recursed once per
  // link would run out of stack.
  std::string text = "a.K = b.K";
  constexpr int kLinks = 30000;
  for (int i = 0; i < kLinks; ++i) text += " AND a.X = " + std::to_string(i % 7) + " AND 3 < b.X";
  SetWhere({{text}});
  Reduce();
  EXPECT_EQ(Joins(), (std::vector<std::string>{"a>b inner (a.K = b.K)"}));
  ExpectParentLinks(Query().WhereTree.get());
  int comparisons = 0, mirrored = 0;
  std::vector<const TExpToken*> pending{Query().WhereTree.get()};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    // AND nodes are only descended through. Every other node counts as a comparison and must have
    // a column as its left operand.
    if (node->Operator == eoAND) {
      pending.push_back(node->Left.get());
      pending.push_back(node->Right.get());
      continue;
    }
    ++comparisons;
    EXPECT_EQ(node->Left->NodeClass, enFIELD);
    if (node->Left->TableName == "b") mirrored += node->Operator == eoGT ? 1 : 0;
  }
  EXPECT_EQ(comparisons, 2 * kLinks);
  EXPECT_EQ(mirrored, kLinks);
}

// Each case names its sources, its conditions and the exact message reduction must raise.
struct ErrorCase {
  const char* Name;
  std::vector<std::string> Sources;
  std::vector<Condition> Conditions;
  std::string Message;
};

TEST_F(ReductionTest, ReductionMessages) {
  const std::string multipleNames =
      "The join condition cannot contain multiple table correlation names in either the left or right operand in "
      "WHERE or JOIN clause";
  const std::vector<ErrorCase> cases = {
      {"two tables in one operand", {"a", "b", "c"}, {{"a.K + b.K = c.K"}}, multipleNames},
      {"two tables in the right operand", {"a", "b", "c"}, {{"c.K = UPPER(a.N) || b.N"}}, multipleNames},
      {"two tables against a constant", {"a", "b"}, {{"a.K + b.K = 3"}}, "Internal table filter error"},
      {"unknown table in a join comparison",
       {"a", "b"},
       {{"a.K = q.K"}},
       "Internal join error attempting to validate table correlation names involved in join"},
      {"unknown table in a filter part",
       {"a", "b"},
       {{"a.K = b.K AND q.K = 1"}},
       "Table correlation name 'q' referenced in WHERE clause is not defined in the FROM clause"},
      {"unknown table without joins",
       {"a"},
       {{"q.K = a.K"}},
       "Table correlation name 'q' referenced in WHERE clause is not defined in the FROM clause"},
      {"unknown table in a disjunction kept whole",
       {"a", "b"},
       {{"a.X = 1 OR b.X = q.X"}},
       "Table correlation name 'q' referenced in WHERE clause is not defined in the FROM clause"},
      {"unknown table in a predicate",
       {"a", "b"},
       {{"q.N LIKE 'x%'"}},
       "Table correlation name 'q' referenced in WHERE clause is not defined in the FROM clause"},
      {"ring of join conditions",
       {"a", "b", "c"},
       {{"a.K = b.K AND b.K = c.K AND a.X = c.X"}},
       "Internal join error - table correlation name \"c\" is target of multiple join conditions in WHERE or JOIN "
       "clause"},
      {"outer and inner join to one table",
       {"a", "b"},
       {{"a.K = b.K", jtLeftOuter}, {"a.X = b.X"}},
       "Internal join error - table correlation name \"b\" is target of multiple join conditions in WHERE or JOIN "
       "clause"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NewPlan();
    for (const std::string& source : c.Sources) AddSource(source);
    SetWhere(c.Conditions);
    EXPECT_EQ(ErrorTextOf([&] { Reduce(); }), c.Message);
  }
}

// The steps run one at a time so join order numbers can be checked before sorting.
// SetupDefaultTableJoins comes before the WHERE tree is set. b reaches d and c, and c then reaches
// a, so a ends behind c. After sorting, joins are listed in source order: b's two, then c's.
TEST_F(ReductionTest, JoinOrdersRenumberTablesJoinedFromAMovedTable) {
  AddSource("a");
  AddSource("b");
  AddSource("c");
  AddSource("d");
  Query().SetupDefaultTableJoins();
  // b joins d, then a table that reached b is put behind: d and what d
  // joins follow.
  SetWhere({{"b.K = d.K AND c.X = b.X AND a.AA = c.CC"}});
  Query().ReduceWhereExpression();
  EXPECT_LT(Source("b").JoinOrder, Source("d").JoinOrder);
  EXPECT_LT(Source("b").JoinOrder, Source("c").JoinOrder);
  EXPECT_LT(Source("c").JoinOrder, Source("a").JoinOrder);
  Query().ReduceDefaultTableJoins();
  Query().SortJoinOrders();
  EXPECT_EQ(SourceOrder(), (std::vector<std::string>{"b", "c", "a", "d"}));
  EXPECT_EQ(Joins(),
            (std::vector<std::string>{"b>c inner (b.X = c.X)", "b>d inner (b.K = d.K)", "c>a inner (c.CC = a.AA)"}));
}

// --- join optimisation --------------------------------------------------------------------

struct OptimizationCase {
  // Sizes are the row counts of a, b and c. Filters are set on each executor cursor before
  // optimising. Order and Joins are the executor's walk afterwards.
  const char* Name;
  std::vector<int> Sizes;  // rows of a, b, c
  std::vector<Condition> Conditions;
  std::vector<std::string> Filters;  // per table, "" for none
  std::vector<std::string> Order;
  std::vector<std::string> Joins;
};

// Checks which table the executor lets drive an inner-join chain, by row count after filters. In
// "filtered count decides", b's 6 rows with X = 1 leave K 1 and 4, two rows against a's three, so
// b drives. In "ties take the first in the list", b and c have two rows each and b, listed first,
// drives.
TEST_F(ReductionTest, SmallestInnerJoinedTableDrives) {
  const std::vector<OptimizationCase> cases = {
      {"smaller joined table drives", {6, 2}, {{"a.K = b.K"}}, {}, {"b", "a"}, {"b>a inner (b.K = a.K)"}},
      {"larger joined table does not", {2, 6}, {{"a.K = b.K"}}, {}, {"a", "b"}, {"a>b inner (a.K = b.K)"}},
      {"equal counts keep the driving table", {3, 3}, {{"a.K = b.K"}}, {}, {"a", "b"}, {"a>b inner (a.K = b.K)"}},
      {"filtered count decides", {3, 6}, {{"a.K = b.K"}}, {"", "X = 1"}, {"b", "a"}, {"b>a inner (b.K = a.K)"}},
      {"filter on the driving table", {6, 4}, {{"a.K = b.K"}}, {"K = 1", ""}, {"a", "b"}, {"a>b inner (a.K = b.K)"}},
      {"chain reversed down to the smallest",
       {6, 4, 1},
       {{"a.K = b.K AND b.X < c.X"}},
       {},
       {"c", "b", "a"},
       {"c>b inner (c.X > b.X)", "b>a inner (b.K = a.K)"}},
      {"ties take the first in the list",
       {6, 2, 2},
       {{"a.K = b.K AND a.X = c.X"}},
       {},
       {"b", "a", "c"},
       {"b>a inner (b.K = a.K)", "a>c inner (a.X = c.X)"}},
      {"outer join is not reversed", {6, 1}, {{"a.K = b.K", jtLeftOuter}}, {}, {"a", "b"}, {"a>b left (a.K = b.K)"}},
      {"inner join behind an outer join is not taken",
       {6, 4, 1},
       {{"a.K = b.K", jtLeftOuter}, {"b.X = c.X", jtInner}},
       {},
       {"a", "b", "c"},
       {"a>b left (a.K = b.K)", "b>c inner (b.X = c.X)"}},
      {"cross product is reversed with the chain",
       {6, 4, 1},
       {{"b.X = c.X"}},
       {},
       {"c", "b", "a"},
       {"c>b inner (c.X = b.X)", "b>a none"}},
  };
  // Correlation names stay a, b, c whatever table a case creates.
  const char* names[] = {"a", "b", "c"};
  int number = 0;
  for (const OptimizationCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Tables of this case's sizes, known by the usual correlation names.
    ++number;
    NewPlan();
    for (std::size_t i = 0; i < c.Sizes.size(); ++i) {
      // Each case makes tables of its own, e.g. "b3" with own column "BB" in the third case, so
      // row counts never mix between cases.
      const std::string table = names[i] + std::to_string(number);
      MakeTable(table, std::string(2, static_cast<char>('A' + i)));
      Fill(table, c.Sizes[i]);
      AddSource(table + " " + names[i]);
    }
    SetWhere(c.Conditions);
    Reduce();
    for (std::size_t i = 0; i < c.Sizes.size(); ++i) {
      // Filters go on the executor's cursors after reduction, so the plan itself never sees them.
      if (i < c.Filters.size() && !c.Filters[i].empty()) {
        TDataCursor& cursor = *Run(names[i]).Cursor;
        cursor.ActivateFilter(cursor.AddFilter({.Text = c.Filters[i]}));
      }
    }
    // Captured before optimising, to show the plan's joins are left as binding made them.
    const std::vector<std::string> planned = Joins();
    // Optimising only runs when the row sources allow it, as an executor would decide.
    if (Rows().CanOptimizeTableJoins()) Rows().OptimizeTableJoins();
    EXPECT_EQ(RunOrder(), c.Order);
    EXPECT_EQ(RunJoins(), c.Joins);
    for (const TRunSource* source : Rows().Order())
      for (const auto& join : source->Joins) {
        EXPECT_EQ(join->Outer, source);
        ExpectParentLinks(join->Condition.get());
      }
    // The executor chose its walk; the plan keeps the joins binding made.
    EXPECT_EQ(Joins(), planned);
  }
}

// Rows() first attaches after NoJoinOptimize is set. Calling OptimizeTableJoins anyway keeps the
// order a, b. Turning the flag off on the same row sources makes optimising possible again, so the
// flag is read when asked, not when attaching.
TEST_F(ReductionTest, OptimizationCanBeTurnedOffAndNeedsInnerJoins) {
  Fill("a", 6);
  Fill("b", 2);
  AddSource("a");
  AddSource("b");
  SetWhere({{"a.K = b.K"}});
  Reduce();
  Query().NoJoinOptimize = true;
  EXPECT_FALSE(Rows().CanOptimizeTableJoins());
  Rows().OptimizeTableJoins();
  EXPECT_EQ(RunOrder(), (std::vector<std::string>{"a", "b"}));
  Query().NoJoinOptimize = false;
  EXPECT_TRUE(Rows().CanOptimizeTableJoins());

  NewPlan();
  AddSource("a");
  AddSource("b");
  // With no join conditions only default joins exist, and optimising is refused.
  Reduce();  // a cross product only
  EXPECT_FALSE(Rows().CanOptimizeTableJoins());
}

// With a as the table being changed, a keeps driving even though c has one row. In the second plan
// c, at the end of a chain through b, is kept from driving while b is the target, and drives once
// the target is cleared.
TEST_F(ReductionTest, ChangedTableOfUpdateOrDeleteKeepsDriving) {
  Fill("a", 6);
  Fill("b", 3);
  Fill("c", 1);
  AddSource("a");
  AddSource("b");
  AddSource("c");
  SetWhere({{"a.K = b.K AND a.X = c.X"}});
  Reduce();
  Query().DataChangeTarget = &Source("a");
  Rows().OptimizeTableJoins();
  EXPECT_EQ(RunOrder(), (std::vector<std::string>{"a", "b", "c"}));

  // The target behind the driving table: tables the target's inner joins
  // reach are kept out, others may still drive.
  NewPlan();
  AddSource("a");
  AddSource("b");
  AddSource("c");
  SetWhere({{"a.K = b.K AND b.X = c.X"}});
  Reduce();
  Query().DataChangeTarget = &Source("b");
  Rows().OptimizeTableJoins();
  EXPECT_EQ(RunOrder(), (std::vector<std::string>{"a", "b", "c"}));
  Query().DataChangeTarget = nullptr;
  // OptimizeTableJoins is called a second time on the same row sources, now with no target.
  Rows().OptimizeTableJoins();
  EXPECT_EQ(RunOrder(), (std::vector<std::string>{"c", "b", "a"}));
}

// --- join filters --------------------------------------------------------------------------

struct JoinFilterCase {
  // Condition joins a to b. Filter is the expected text of the filter built from a's current row,
  // and InnerKeys are b's K values that filter lets through.
  const char* Name;
  std::string Condition;  // WHERE text joining a to b
  int OuterKey;           // a's current row
  std::string Filter;
  std::vector<int> InnerKeys;  // b's rows the filter keeps
  TJoinType Type = jtInner;    // of the ON clause the condition is read from
};

// The outer row's values are put into the condition, leaving a filter on b alone. In "outer
// expression computed", a's row K 4 has X 1, so a.X + 1 gives 2 and a.K * 2 gives 8. Of b's rows
// 1..9 only K 8 has X 2 and K at least 8. In "inner expression kept", a's AA is 20, so BB - 10 =
// 20 selects K 3.
TEST_F(ReductionTest, JoinFilterTakesTheOuterRowsValues) {
  Fill("a", 4);
  Fill("b", 9);
  const std::vector<JoinFilterCase> cases = {
      {"equality", "a.K = b.K", 3, "(b.K = 3)", {3}},
      {"inner table written first", "b.K = a.K", 2, "(b.K = 2)", {2}},
      {"ordering mirrored", "a.K < b.K", 4, "(b.K > 4)", {5, 6, 7, 8, 9}},
      {"outer expression computed", "a.X + 1 = b.X AND a.K * 2 <= b.K", 4, "((b.X = 2) AND (b.K >= 8))", {8}},
      {"inner expression kept", "a.AA = b.BB - 10", 2, "((b.BB - 10) = 20)", {3}},
      {"column-free function argument computed once",
       "a.N = SUBSTRING(b.N FROM 1 FOR 1 + 1)",
       1,
       "(SUBSTRING(b.N, 1, 2) = 'n1')",
       {1}},
      {"outer join disjunction", "a.K = b.K OR a.K + 5 = b.K", 1, "((b.K = 1) OR (b.K = 6))", {1, 6}, jtLeftOuter},
  };
  for (const JoinFilterCase& c : cases) {
    SCOPED_TRACE(c.Name);
    NewPlan();
    AddSource("a");
    AddSource("b");
    SetWhere({{c.Condition, c.Type}});
    Reduce();
    VerifyJoinConditions();
    TRunJoin& join = JoinBetween("a", "b");
    // Kept to show building the filter leaves the join's condition untouched.
    const std::string stored = TreeText(join.Condition.get());
    LoadRow(Run("a"), c.OuterKey);
    TExpTokenPtr filter = Rows().BuildNextJoinFilter(join);
    ASSERT_NE(filter, nullptr);
    EXPECT_EQ(TreeText(filter.get()), c.Filter);
    EXPECT_EQ(TreeText(join.Condition.get()), stored) << "the join's own condition is left as it was";

    // Placed on the inner cursor, the filter selects the matching rows.
    TDataCursor& inner = *Run("b").Cursor;
    // The filter is bound to the inner cursor's columns before it is added; it is dropped after
    // reading, so the cursor shows all its rows again.
    TExpTokenPtr prepared = BuildNextFilterExpression(*filter, &inner.ColumnBinder());
    TAddFilterOptions options;
    options.Tree = std::move(prepared);
    const TFilterHandle handle = inner.AddFilter(std::move(options));
    inner.ActivateFilter(handle);
    EXPECT_EQ(Keys(inner), c.InnerKeys);
    inner.DropFilter(handle);
  }
}

TEST_F(ReductionTest, JoinFilterKeepsAnInnerSideWrittenFirst) {
  Fill("a", 3);
  Fill("b", 5);
  AddSource("a");
  AddSource("b");
  // The join is added straight to the plan, skipping reduction, so the inner table's column stays
  // on the left. a's row K 2 gives a.K + 2 = 4.
  Source("a").AddJoin(jtInner, Parse("b.K >= a.K + 2", pmAllowExtPredicates), Source("b"), eoAND);
  VerifyJoinConditions();
  LoadRow(Run("a"), 2);
  EXPECT_EQ(TreeText(Rows().BuildNextJoinFilter(JoinBetween("a", "b")).get()), "(b.K >= 4)");
}

// With the outer source at its end there is no current row, and the outer value becomes NULL in
// the filter.
TEST_F(ReductionTest, JoinFilterForAnOuterTableAtItsEndComparesWithNull) {
  Fill("a", 2);
  Fill("b", 2);
  AddSource("a");
  AddSource("b");
  SetWhere({{"a.K = b.K"}});
  Reduce();
  VerifyJoinConditions();
  Run("a").AtEnd = true;
  TExpTokenPtr filter = Rows().BuildNextJoinFilter(JoinBetween("a", "b"));
  EXPECT_EQ(TreeText(filter.get()), "(b.K = NULL)");
}

// b, with two rows against six, drives. The executor's join is turned around and its operator
// mirrored, while the plan's join keeps "(a.K > b.K)". b's row K 2 gives a filter on a of a.K > 2.
TEST_F(ReductionTest, JoinFilterAfterTheJoinWasReversed) {
  Fill("a", 6);
  Fill("b", 2);
  AddSource("a");
  AddSource("b");
  SetWhere({{"a.K > b.K"}});
  Reduce();
  VerifyJoinConditions();
  Rows().OptimizeTableJoins();
  ASSERT_EQ(RunOrder(), (std::vector<std::string>{"b", "a"}));
  TRunJoin& join = JoinBetween("b", "a");
  EXPECT_EQ(TreeText(join.Condition.get()), "(b.K < a.K)");
  EXPECT_EQ(TreeText(JoinsOf(Source("a")).front()->Condition.get()), "(a.K > b.K)") << "the plan's join stays";
  LoadRow(Run("b"), 2);
  EXPECT_EQ(TreeText(Rows().BuildNextJoinFilter(join).get()), "(a.K > 2)");
  // A default-constructed join has no condition and yields no filter.
  EXPECT_EQ(Rows().BuildNextJoinFilter(TRunJoin{}), nullptr) << "a default join has no filter";
}

// --- HAVING --------------------------------------------------------------------------------

// --- column binding ------------------------------------------------------------------------

// The plan binds a tree's columns to its sources; an executor's row sources
// read them from each source's current row. The plan itself has no rows.
TEST_F(ReductionTest, PlanBindsColumnsAndRowSourcesReadTheCurrentRows) {
  // Columns are bound against the plan, then evaluated against the executor's row sources, using
  // rows of a and of b under the alias x.
  Fill("a", 4);
  Fill("b", 4);
  AddSource("a");
  AddSource("b x");
  TExpTokenPtr tree = Parse("K * 100 + x.BB + AA", pmAllowExtPredicates);
  VerifyExpressionToken(TARN_SQLPARSE, "", "", false, &Query(), nullptr, *tree, "test expression");
  std::vector<std::pair<std::string, const TColumnSource*>> bound;
  std::vector<const TExpToken*> pending{tree.get()};
  while (!pending.empty()) {
    const TExpToken* node = pending.back();
    pending.pop_back();
    if (node->NodeClass == enFIELD) bound.emplace_back(node->FieldName, node->Source);
    for (const TExpToken* operand : {node->Left.get(), node->Right.get()})
      if (operand != nullptr) pending.push_back(operand);
  }
  // An unqualified K belongs to the first source having it.
  ASSERT_EQ(bound.size(), 3u);
  for (const auto& [name, source] : bound) {
    // K, unqualified, and AA both bind to a; BB binds to x.
    const TPlanSource* expected = name == "BB" ? &Source("x") : &Source("a");
    EXPECT_EQ(source, expected) << name;
  }

  struct TRowCase {
    int A, B;
    bool BAtEnd;
    std::string Expected;
  };
  // For a row 2 and x row 3: K 2 gives 200, x.BB 30 and a.AA 20 add up to 250. For 4 and 1: 400 +
  // 10 + 40 = 450. With x at its end, x.BB is NULL and so is the sum.
  const TRowCase cases[] = {{2, 3, false, "250"}, {4, 1, false, "450"}, {1, 2, true, "NULL"}};
  for (const TRowCase& c : cases) {
    LoadRow(Run("a"), c.A);
    LoadRow(Run("x"), c.B);
    Run("x").AtEnd = c.BAtEnd;
    // No record buffer is given; column values come from each source's current row through the row
    // sources.
    const TExpTokenPtr value = EvaluateExpressionToken(*tree, nullptr, &Rows(), 0, 0);
    EXPECT_EQ(ConstantText(*value), c.Expected) << c.A << " " << c.B;
  }

  try {
    // The plan holds no rows, so evaluating against it must raise the internal column error
    // instead of returning a value.
    EvaluateExpressionToken(*tree, nullptr, &Query(), 0, 0);
    ADD_FAILURE() << "a plan read a column";
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), TARN_SQLPARSE);
    EXPECT_NE(error.ErrorText().find("Internal error: Column '"), std::string::npos) << error.ErrorText();
  }
}

// Four result fields are numbered 1 to 4 in the order added: A, then SUM(B), COUNT(*) and MIN(N),
// which get names of their own.
class HavingReductionTest : public ReductionTest {
 protected:
  void SetUp() override {
    ReductionTest::SetUp();
    AddResultField("A", rcNone, dtInteger, 4);
    AddResultField("SUM(B)", rcSum, dtInteger, 4, "Sum Of B");
    AddResultField("COUNT(*)", rcCount, dtInteger, 4, "Count Of *");
    AddResultField("MIN(N)", rcMin, dtString, 11, "Min Of N");
  }

  // The number is one past the fields already added. Without a name, the expression text serves as
  // the name.
  void AddResultField(const std::string& text, TResultCalculation calculation, std::uint8_t type, std::int32_t size,
                      const std::string& name = "") {
    TResultField field;
    field.Calculation = calculation;
    field.ExpressionText = text;
    field.Expression = Parse(text, pmAllowAggregates | pmAllowAllFields);
    field.Number = static_cast<std::uint16_t>(plan_->ResultFields.size() + 1);
    field.Name = name.empty() ? text : name;
    field.DataType = type;
    field.Size = size;
    plan_->ResultFields.push_back(std::move(field));
  }

  void SetHaving(const std::string& text) {
    // Aggregates and all-fields references are allowed when parsing, as in a HAVING clause.
    plan_->HavingTree = Parse(text, pmAllowAggregates | pmAllowAllFields);
  }
};

// The HAVING text writes SUM(b) in lower case, yet it is matched to SUM(B). Each aggregate becomes
// a column holding the result field's name, number, data type and size, with no source, table or
// arguments.
TEST_F(HavingReductionTest, AggregatesBecomeResultColumns) {
  SetHaving("SUM(b) > 5 AND (COUNT(*) < 4 OR MIN(N) = 'x') AND A = 1");
  ReduceHavingExpression(*plan_);
  EXPECT_EQ(TreeText(plan_->HavingTree.get()),
            "(((Sum Of B > 5) AND ((Count Of * < 4) OR (Min Of N = 'x'))) AND (A = 1))");
  // The tree is ((SUM AND (COUNT OR MIN)) AND A = 1), so the sum's column sits three Left steps
  // down.
  const TExpToken& sum = *plan_->HavingTree->Left->Left->Left;
  EXPECT_EQ(sum.NodeClass, enFIELD);
  EXPECT_EQ(sum.FieldName, "Sum Of B");
  EXPECT_EQ(sum.FieldNumber, 2);
  EXPECT_EQ(sum.Source, nullptr);
  EXPECT_TRUE(sum.TableName.empty());
  EXPECT_TRUE(sum.Arguments.empty());
  EXPECT_EQ(sum.DataType, dtInteger);
  const TExpToken& count = *plan_->HavingTree->Left->Right->Left->Left;
  EXPECT_EQ(count.FieldNumber, 3);
  const TExpToken& min = *plan_->HavingTree->Left->Right->Right->Left;
  EXPECT_EQ(min.FieldNumber, 4);
  EXPECT_EQ(min.DataType, dtString);
  EXPECT_EQ(min.DataSize, 11);
  // A plain column is no aggregate: it stays as it was written.
  const TExpToken& plain = *plan_->HavingTree->Right->Left;
  EXPECT_EQ(plain.FieldName, "A");
  EXPECT_EQ(plain.FieldNumber, 0);
}

// Result rows are stored under the result field names and the reduced tree is evaluated on each.
// Row 1: 7 > 5 and 3 < 4, kept. Row 2: 9 > 5 and 'x' = 'x', kept though 8 is not below 4. Row 3: 2
// is not above 5, dropped.
TEST_F(HavingReductionTest, ReducedTreeIsEvaluatedOnResultRecords) {
  db_.CreateTable("r",
                  {{"A", dtInteger}, {"Sum Of B", dtInteger}, {"Count Of *", dtInteger}, {"Min Of N", dtString, 10}});
  db_.Insert("r", {{std::int64_t{1}, std::int64_t{7}, std::int64_t{3}, "m"},
                   {std::int64_t{2}, std::int64_t{9}, std::int64_t{8}, "x"},
                   {std::int64_t{3}, std::int64_t{2}, std::int64_t{1}, "x"}});
  SetHaving("SUM(B) > 5 AND (COUNT(*) < 4 OR MIN(N) = 'x')");
  ReduceHavingExpression(*plan_);
  TDataCursor result(db_.Directory());
  result.SetTableName("r");
  result.OpenCursor();
  std::vector<std::uint8_t> record(result.GetRecordBufferSize());
  std::vector<bool> kept;
  result.SetToBegin();
  while (result.GetNextRecord(record.data()) == 0) {
    TExpTokenPtr value = EvaluateExpressionToken(*plan_->HavingTree, record.data(), &result.ColumnBinder(), 0, 0);
    std::uint16_t truth = 0;
    // The truth value is read as two bytes; a null result counts as not kept.
    std::memcpy(&truth, value->ValueData(), 2);
    kept.push_back(!value->IsNull && truth != 0);
  }
  EXPECT_EQ(kept, (std::vector<bool>{true, true, false}));
}

TEST_F(HavingReductionTest, AggregateMissingFromTheSelectList) {
  // SUM(C) and MAX(B) name no result field. SUM(B + 1) and COUNT(B) differ in their argument from
  // SUM(B) and COUNT(*). AVG(B) fails although the conjunct before it is a plain column. Each must
  // give the same message.
  const char* const missing[] = {"SUM(C) > 1", "MAX(B) > 1", "SUM(B + 1) > 1", "A = 1 AND AVG(B) > 2", "COUNT(B) > 0"};
  for (const char* text : missing) {
    SCOPED_TRACE(text);
    SetHaving(text);
    EXPECT_EQ(ErrorTextOf([&] { ReduceHavingExpression(*plan_); }),
              "Expression in HAVING clause not found in source columns");
  }
}

}  // namespace
}  // namespace tarn::sql_testing
