// Statement dispatch and the SELECT grammar: every parse message with its
// exact text, and what a parsed SELECT holds (select list, source tables and
// their order, join marking, UNION parts, sub-selects, GROUP BY / ORDER BY,
// result options, where the parser stops).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sql_fixture.h"
#include "storage/keys/languages.h"

namespace tarn::sql_testing {
namespace {

// Records what one parse attempt produced. Raised stays false and the other fields stay empty or
// zero when ParseStatement returns normally. Otherwise they hold the engine error's code, its bare
// text and its full headed message, so a case can check the text and the header separately.
struct Outcome {
  bool Raised = false;
  TarnErrorCode Code = 0;
  std::string Text;
  std::string Message;
};

// Catches only ETarnEngineError, so any other exception leaves TryParse and fails the calling test
// instead of being recorded as a parse error. The caller passes in the statement so it can still
// read its queries and parser position after the parse.
Outcome TryParse(TQueryStatement& statement, const std::string& text) {
  Outcome outcome;
  try {
    statement.ParseStatement(text);
  } catch (const ETarnEngineError& error) {
    outcome.Raised = true;
    outcome.Code = error.ErrorCode();
    outcome.Text = error.ErrorText();
    outcome.Message = error.Message();
  }
  return outcome;
}

// Keeps the statement of the latest Parse call in statement_, because the returned TSelectSyntax
// is reached through it. The next Parse replaces and destroys that statement, so each test
// finishes its checks on one result before it parses another text.
class SelectParse : public ::testing::Test {
 protected:
  // Parses text, which must be accepted, and answers the master query's
  // parse result.
  const TSelectSyntax& Parse(const std::string& text) {
    // A fresh statement for every text, so registered queries, parameters and the parser position
    // never carry over from an earlier parse.
    statement_ = std::make_unique<TQueryStatement>(db_.Directory());
    const Outcome outcome = TryParse(*statement_, text);
    // EXPECT rather than ASSERT, because gtest's fatal assertions cannot be used in a function
    // that returns a value. The failure names the text together with the parse message.
    EXPECT_FALSE(outcome.Raised) << text << ": " << outcome.Text;
    return statement_->MasterQuery().SelectSyntax();
  }
  // Gives tests the statement behind the latest Parse result, for its Queries, Parameters and
  // Parser.
  TQueryStatement& Statement() { return *statement_; }

  // Supplies the data directory that every statement in these tests is created on.
  SqlDatabase db_;
  std::unique_ptr<TQueryStatement> statement_;
};

// One rejected statement text paired with the exact bare message it must raise.
struct MessageCase {
  std::string Text;
  std::string Message;
};

// The found token is shown as the parser reads it. A quoted string loses its quotes, so 'SELECT'
// is a string rather than the keyword. A bracketed name loses its brackets, and the end of text
// shows as ''. After FROM MEMORY the missing name is reported as ''. Duplicate correlation names
// match regardless of case, and a quoted path's correlation name drops its directory and
// extension, so 'd1/t.dat' and 'd2/T' clash. GROUP BY rejects both 0 and 65536 as column numbers.
const MessageCase kMessageCases[] = {
    // Dispatch.
    {"EXPLAIN SELECT * FROM t",
     "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'EXPLAIN'"},
    {"", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found ''"},
    {"'SELECT' * FROM t",
     "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found 'SELECT'"},
    {"(SELECT * FROM t)", "SELECT, INSERT, UPDATE, DELETE, CREATE, ALTER, or DROP keyword expected, instead found '('"},
    {"CREATE VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
    {"CREATE", "TABLE or INDEX keyword expected, instead found ''"},
    {"ALTER INDEX i", "TABLE keyword expected, instead found 'INDEX'"},
    {"DROP VIEW v", "TABLE or INDEX keyword expected, instead found 'VIEW'"},
    {"SELECT a FROM t UNION DELETE FROM u", "SELECT keyword expected, instead found 'DELETE'"},
    {"SELECT a FROM t UNION ALL", "SELECT keyword expected, instead found ''"},
    // Select list.
    {"SELECT", "Source column expression is empty"},
    {"SELECT FROM t", "Source column expression is empty"},
    {"SELECT a, FROM t", "Source column expression is empty"},
    {"SELECT a,, b FROM t", "Source column expression is empty"},
    {"SELECT DISTINCT INTO x FROM t", "Source column expression is empty"},
    {"SELECT Name AS , City FROM t", "Symbol or string expected after AS keyword, instead found ','"},
    {"SELECT Name AS 5 FROM t", "Symbol or string expected after AS keyword, instead found '5'"},
    {"SELECT Name N.* FROM t", "Symbol or string expected after table correlation name, instead found '*'"},
    {"SELECT SUM(MAX(a)) FROM t", "Aggregate functions cannot be nested"},
    {"SELECT COUNT(a + MIN(b)) FROM t", "Aggregate functions cannot be nested"},
    {"SELECT SUM(a) + 1 FROM t", "Aggregate functions cannot be used within expressions"},
    {"SELECT UPPER(MAX(a)) FROM t", "Aggregate functions cannot be used within expressions"},
    {"SELECT a + , b FROM t", "Unknown or unexpected symbol ',' found in source column expression"},
    {"SELECT ? FROM t", "Parameters are not allowed in source column expression"},
    {"SELECT a FROM t WHERE b IN (SELECT c IN (SELECT d FROM v) FROM u)",
     "Sub-select queries are not allowed in source column expression"},
    {"SELECT 'abc FROM t", "Missing single quote after 'abc FROM t' in SQL statement"},
    // INTO.
    {"SELECT * INTO 5 FROM t", "Result table name expected in INTO clause, instead found '5'"},
    {"SELECT * INTO FROM t", "Result table name expected in INTO clause, instead found 'FROM'"},
    {"SELECT * INTO [r] FROM t", "Result table name expected in INTO clause, instead found 'r'"},
    {"SELECT a FROM t WHERE b IN (SELECT c INTO x FROM u)", "The INTO clause can only be used with the master query"},
    {"SELECT a FROM t UNION SELECT b INTO x FROM u", "The INTO clause can only be used with the master query"},
    // FROM and joins.
    {"SELECT a, b", "FROM keyword expected, instead found ''"},
    {"SELECT a + b 5 FROM t", "FROM keyword expected, instead found '5'"},
    {"SELECT * FROM [t]", "Table name expected after FROM keyword, instead found 't'"},
    {"SELECT * FROM", "Table name expected after FROM keyword, instead found ''"},
    {"SELECT * FROM t, 5", "Table name expected after FROM keyword, instead found '5'"},
    {"SELECT * FROM MEMORY", "Table name expected after FROM keyword, instead found ''"},
    {"SELECT * FROM t AS ,", "Symbol or string expected after AS keyword, instead found ','"},
    {"SELECT * FROM a JOIN [b] ON a.k = b.k", "Table name expected after JOIN keyword, instead found 'b'"},
    {"SELECT * FROM a INNER b ON a.k = b.k", "JOIN keyword expected after INNER keyword, instead found 'b'"},
    {"SELECT * FROM a LEFT OUTER b ON a.k = b.k",
     "JOIN keyword expected after LEFT or OUTER keyword, instead found 'b'"},
    {"SELECT * FROM a LEFT b ON a.k = b.k", "JOIN keyword expected after LEFT or OUTER keyword, instead found 'b'"},
    {"SELECT * FROM a RIGHT OUTER x", "JOIN keyword expected after RIGHT or OUTER keyword, instead found 'x'"},
    {"SELECT * FROM a JOIN b WHERE a.k = b.k", "ON keyword expected in JOIN clause, instead found 'WHERE'"},
    {"SELECT * FROM a JOIN b x y ON a.k = b.k", "ON keyword expected in JOIN clause, instead found 'y'"},
    {"SELECT * FROM a JOIN b ON a.k = b.k FULL JOIN c ON b.k = c.k",
     "Full outer joins are currently not supported in Tarn SQL SELECT statements"},
    {"SELECT * FROM a LEFT JOIN b ON a.k = b.k FULL OUTER JOIN c ON b.k = c.k",
     "Full outer joins are currently not supported in Tarn SQL SELECT statements"},
    {"SELECT * FROM a JOIN b ON", "WHERE or JOIN clause is empty"},
    {"SELECT * FROM a JOIN b ON a.k IN (SELECT k FROM c)",
     "Sub-select queries are not allowed in WHERE or JOIN clause"},
    {"SELECT * FROM a JOIN b ON SUM(a.k) = b.k", "Aggregate functions are not allowed in WHERE or JOIN clause"},
    {"SELECT * FROM t, t", "Duplicate table correlation name 't' found in source tables"},
    {"SELECT * FROM t x, u X", "Duplicate table correlation name 'X' found in source tables"},
    {"SELECT * FROM a JOIN A ON a.k = a.k", "Duplicate table correlation name 'A' found in source tables"},
    {"SELECT * FROM a x RIGHT JOIN b AS x ON x.k = x.k", "Duplicate table correlation name 'x' found in source tables"},
    {"SELECT * FROM 'd1/t.dat', 'd2/T'", "Duplicate table correlation name 'T' found in source tables"},
    // WHERE and the options that follow it.
    {"SELECT * FROM t WHERE", "WHERE or JOIN clause is empty"},
    {"SELECT * FROM t WHERE ;", "WHERE or JOIN clause is empty"},
    {"SELECT * FROM t WHERE *", "* (all columns) symbol is not allowed in WHERE or JOIN clause"},
    {"SELECT * FROM t WHERE SUM(a) > 1", "Aggregate functions are not allowed in WHERE or JOIN clause"},
    {"SELECT a FROM t WHERE b IN (SELECT c FROM u) AND #999",
     "Character constants (#) must be within the range of 0 to 255 in WHERE or JOIN clause"},
    {"SELECT a FROM t WHERE b IN (SELECT c FROM u ORDER BY 1 GROUP BY 1)",
     "Expected right parentheses after IN operator, instead found 'GROUP' in WHERE or JOIN clause"},
    {"SELECT * FROM t WITH", "LOCKS keyword expected after WITH keyword, instead found ''"},
    {"SELECT * FROM t WITH LOCK", "LOCKS keyword expected after WITH keyword, instead found 'LOCK'"},
    // GROUP BY, HAVING, ORDER BY.
    {"SELECT * FROM t GROUP a", "BY keyword expected after GROUP keyword, instead found 'a'"},
    {"SELECT * FROM t GROUP BY", "Column name or column number expected in GROUP BY clause, instead found ''"},
    {"SELECT * FROM t GROUP BY a, (b)", "Column name or column number expected in GROUP BY clause, instead found '('"},
    {"SELECT * FROM t GROUP BY t.(b)", "Column name or column number expected in GROUP BY clause, instead found '('"},
    {"SELECT * FROM t GROUP BY 1.5", "Column name or column number expected in GROUP BY clause, instead found '1.5'"},
    {"SELECT * FROM t GROUP BY 0", "Column name or column number expected in GROUP BY clause, instead found '0'"},
    {"SELECT * FROM t GROUP BY 65536",
     "Column name or column number expected in GROUP BY clause, instead found '65536'"},
    {"SELECT a FROM t HAVING", "HAVING clause is empty"},
    {"SELECT a FROM t HAVING a LIKE 'x%'",
     "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
    {"SELECT a FROM t HAVING a IS NULL",
     "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in HAVING clause"},
    {"SELECT a FROM t HAVING SUM(a) > ?", "Parameters are not allowed in HAVING clause"},
    {"SELECT * FROM t ORDER a", "BY keyword expected after ORDER keyword, instead found 'a'"},
    {"SELECT * FROM t ORDER BY -1", "Column name or column number expected in ORDER BY clause, instead found '-'"},
    {"SELECT * FROM t ORDER BY a,", "Column name or column number expected in ORDER BY clause, instead found ''"},
    // TOP, LANGUAGE, ENCRYPTED.
    {"SELECT * FROM t TOP x", "Integer value expected after TOP keyword, instead found 'x'"},
    {"SELECT * FROM t TOP 1.5", "Integer value expected after TOP keyword, instead found '1.5'"},
    {"SELECT * FROM t TOP 99999999999999999999",
     "Integer value expected after TOP keyword, instead found '99999999999999999999'"},
    {"SELECT * FROM t LANGUAGE 'Klingon'", "Invalid language constant 'Klingon' specified after LANGUAGE keyword"},
    {"SELECT * FROM t LANGUAGE", "Invalid language constant '' specified after LANGUAGE keyword"},
    {"SELECT * FROM t LANGUAGE [ANSI Standard]",
     "Invalid language constant 'ANSI Standard' specified after LANGUAGE keyword"},
    {"SELECT * FROM t LANGUAGE 'ANSI Standard' SORT 'SRT_GERMAN_PHONE_BOOK'",
     "Invalid sort constant 'SRT_GERMAN_PHONE_BOOK' specified after SORT keyword"},
    {"SELECT * FROM t LANGUAGE 'German (Standard)' SORT Phone",
     "Invalid sort constant 'Phone' specified after SORT keyword"},
    {"SELECT * FROM t ENCRYPTED 'pw'", "WITH keyword expected after ENCRYPTED keyword, instead found 'pw'"},
    // End of the statement.
    {"SELECT * FROM t ORDER BY 1 GROUP BY a", "End of SELECT statement expected, instead found 'GROUP'"},
    {"SELECT * FROM t x y", "End of SELECT statement expected, instead found 'y'"},
    {"SELECT * FROM t RANGE 1", "End of SELECT statement expected, instead found 'RANGE'"},
    {"SELECT * FROM t TOP 1 ORDER BY a", "End of SELECT statement expected, instead found 'ORDER'"},
    {"SELECT * FROM t NOJOINOPTIMIZE WHERE a = 1", "End of SELECT statement expected, instead found 'WHERE'"},
    {"SELECT a FROM t WHERE b IN (SELECT c FROM u))", "End of SELECT statement expected, instead found ')'"},
};

// Every case gets its own statement. ASSERT_TRUE ends the loop at the first text that is accepted,
// so the later cases go unchecked until that one raises again. The full message is the bare text
// behind a fixed engine error header.
TEST_F(SelectParse, EveryMessageIsExact) {
  for (const MessageCase& c : kMessageCases) {
    TQueryStatement statement(db_.Directory());
    const Outcome outcome = TryParse(statement, c.Text);
    ASSERT_TRUE(outcome.Raised) << c.Text;
    EXPECT_EQ(outcome.Code, TARN_SQLPARSE) << c.Text;
    EXPECT_EQ(outcome.Text, c.Message) << c.Text;
    EXPECT_EQ(outcome.Message, "Tarn Engine Error # 11949 SQL error - " + c.Message) << c.Text;
  }
}

// Covers each alias form: a bare word after the expression, AS with a double-quoted name, a
// single-quoted string, and an alias after a CR LF line break. In "x x2.y2" the column part y2 of
// the qualified name becomes x's alias. The text "a\r\n+ b" is stored as "a+ b": the line break is
// dropped and the space after + is kept.
TEST_F(SelectParse, SelectListItems) {
  const TSelectSyntax& q = Parse(
      "SELECT Name N, City AS \"C\", t.Age, COUNT(*), SUM(t.Amount) 'total', AVG(a + b), UPPER(Name)\r\n  u,"
      " x x2.y2, a\r\n+ b  AS s FROM t");
  // Nine items, counting the alias forms above.
  ASSERT_EQ(q.SelectList.size(), 9u);
  // NoAlias is true exactly where no alias followed the item. Computed marks items that are
  // neither a plain column nor an aggregate over a plain column or *.
  struct Expected {
    std::string Table, Column, Alias;
    bool NoAlias;
    TResultCalculation Calculation;
    bool Computed;
    std::string Text;
  };
  // COUNT(*) keeps "*" as its column name under rcCount. AVG(a + b) has an aggregate calculation
  // but no column name, so it is Computed. The qualified y2 supplies only the alias, and the table
  // name stays empty.
  const Expected expected[] = {
      {"", "Name", "N", false, rcNone, false, "Name"},
      {"", "City", "C", false, rcNone, false, "City"},
      {"t", "Age", "", true, rcNone, false, "t.Age"},
      {"", "*", "", true, rcCount, false, "COUNT(*)"},
      {"t", "Amount", "total", false, rcSum, false, "SUM(t.Amount)"},
      {"", "", "", true, rcAvg, true, "AVG(a + b)"},
      {"", "", "u", false, rcNone, true, "UPPER(Name)"},
      {"", "x", "y2", false, rcNone, false, "x"},
      {"", "", "s", false, rcNone, true, "a+ b"},
  };
  // Indexes both arrays up to the nine items asserted above. The ASSERT on Expression guards the
  // dereferences that follow the loop.
  for (std::size_t i = 0; i < 9; ++i) {
    const TSelectItemSyntax& f = q.SelectList[i];
    const Expected& e = expected[i];
    EXPECT_EQ(f.TableName, e.Table) << i;
    EXPECT_EQ(f.ColumnName, e.Column) << i;
    EXPECT_EQ(f.Alias, e.Alias) << i;
    EXPECT_EQ(f.NoAlias, e.NoAlias) << i;
    EXPECT_EQ(f.Calculation, e.Calculation) << i;
    EXPECT_EQ(f.Computed, e.Computed) << i;
    EXPECT_EQ(f.ExpressionText, e.Text) << i;
    ASSERT_TRUE(f.Expression) << i;
  }
  // An aggregate item's tree is rooted at the aggregate operator itself, and a function item's
  // tree is rooted at its function operator.
  EXPECT_EQ(q.SelectList[3].Expression->Operator, eoCOUNT);
  EXPECT_EQ(q.SelectList[6].Expression->Operator, eoUPPER);
  // An explicit select list never sets SelectStar, and DISTINCT is off unless it is written.
  EXPECT_FALSE(q.SelectStar);
  EXPECT_FALSE(q.Distinct);

  // ALL before DISTINCT is accepted, and DISTINCT still applies. MAX(Age) is an aggregate over a
  // plain column, so it is not Computed and keeps Age as its column name.
  const TSelectSyntax& plain = Parse("SELECT ALL DISTINCT Name, MAX(Age) FROM t");
  EXPECT_TRUE(plain.Distinct);
  EXPECT_FALSE(plain.SelectList[0].Computed || plain.SelectList[1].Computed);
  EXPECT_EQ(plain.SelectList[1].Calculation, rcMax);
  EXPECT_EQ(plain.SelectList[1].ColumnName, "Age");
}

// Only a single unqualified * sets SelectStar. Neither t.* nor * alongside other items counts.
TEST_F(SelectParse, SelectStarOnlyForTheSingleBareStar) {
  EXPECT_TRUE(Parse("SELECT * FROM t").SelectStar);
  EXPECT_FALSE(Parse("SELECT t.* FROM t").SelectStar);
  EXPECT_FALSE(Parse("SELECT *, a FROM t").SelectStar);
  EXPECT_FALSE(Parse("SELECT a FROM t").SelectStar);
}

// A quoted path splits into a directory part, kept with its trailing slash as DatabaseName, and a
// table name without extension that also becomes the correlation name. MEMORY marks the source
// InMemory with DatabaseName "Memory". A bracketed name after AS and a quoted string after the
// table are both correlation names.
TEST_F(SelectParse, SourceTablesAndCorrelationNames) {
  const TSelectSyntax& q = Parse("SELECT Name FROM t x, 'sub/dir/Orders.DAT', u AS [long name], MEMORY m, v 'q'");
  ASSERT_EQ(q.Sources.size(), 5u);
  struct Expected {
    std::string Table, Database, Correlation;
    bool InMemory;
  };
  const Expected expected[] = {
      {"t", "", "x", false},         {"Orders", "sub/dir/", "Orders", false},
      {"u", "", "long name", false}, {"m", "Memory", "m", true},
      {"v", "", "q", false},
  };
  for (std::size_t i = 0; i < 5; ++i) {
    const TSourceTableSyntax& s = q.Sources[i];
    EXPECT_EQ(s.TableName, expected[i].Table) << i;
    EXPECT_EQ(s.DatabaseName, expected[i].Database) << i;
    EXPECT_EQ(s.CorrelationName, expected[i].Correlation) << i;
    EXPECT_EQ(s.InMemory, expected[i].InMemory) << i;
  }
  // HasJoins is set here by commas alone. With no ON condition, WhereTree stays empty.
  EXPECT_TRUE(q.HasJoins);
  EXPECT_FALSE(static_cast<bool>(q.WhereTree));

  // A comma after a join adds a further source table.
  const TSelectSyntax& mixed = Parse("SELECT * FROM a JOIN b ON a.k = b.k, c LEFT JOIN d ON c.k = d.k");
  ASSERT_EQ(mixed.Sources.size(), 4u);
  // Sources keep their reading order a, b, c, d across both joins and the comma between them.
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(mixed.Sources[i].TableName, std::string(1, char('a' + i)));

  // A correlation name equal to the table name is not a duplicate. With one source, HasJoins stays
  // false.
  const TSelectSyntax& same = Parse("SELECT * FROM t t");
  ASSERT_EQ(same.Sources.size(), 1u);
  EXPECT_EQ(same.Sources[0].CorrelationName, "t");
  EXPECT_FALSE(same.HasJoins);
}

// Walks a tree (depth first) and collects the comparisons.
void CollectComparisons(const TExpToken* node, std::vector<const TExpToken*>& out) {
  // Depth first: left child, then right child, then arguments. For the trees below this gives the
  // comparisons in reading order. Any binary node whose operator lies between eoEQ and eoLE
  // inclusive is collected, and the test below counts IS NULL among them.
  if (node == nullptr) return;
  if (node->NodeClass == enBINARY && node->Operator >= eoEQ && node->Operator <= eoLE) out.push_back(node);
  CollectComparisons(node->Left.get(), out);
  CollectComparisons(node->Right.get(), out);
  for (const auto& a : node->Arguments) CollectComparisons(a.get(), out);
}

// A RIGHT JOIN moves its own table to the front of Sources, and its ON condition becomes
// WhereTree, marked jtRightOuter and as a join expression.
TEST_F(SelectParse, RightJoinPlacesItsTableFirstAndMarksTheCondition) {
  const TSelectSyntax& q = Parse("SELECT * FROM a RIGHT OUTER JOIN b ON a.k = b.k");
  ASSERT_EQ(q.Sources.size(), 2u);
  EXPECT_EQ(q.Sources[0].CorrelationName, "b");
  EXPECT_EQ(q.Sources[1].CorrelationName, "a");
  EXPECT_TRUE(q.HasJoins);
  EXPECT_TRUE(static_cast<bool>(q.WhereTree));
  ASSERT_TRUE(q.WhereTree);
  EXPECT_EQ(q.WhereTree->Operator, eoEQ);
  EXPECT_EQ(q.WhereTree->JoinType, jtRightOuter);
  EXPECT_TRUE(q.WhereTree->IsJoinExpression);

  // The right-joined table moves ahead of every earlier source, not only its partner b, so the
  // order becomes c, a, b.
  const TSelectSyntax& three = Parse("SELECT * FROM a, b RIGHT JOIN c ON b.k = c.k");
  ASSERT_EQ(three.Sources.size(), 3u);
  EXPECT_EQ(three.Sources[0].CorrelationName, "c");
  EXPECT_EQ(three.Sources[1].CorrelationName, "a");
  EXPECT_EQ(three.Sources[2].CorrelationName, "b");
}

// Each ON condition is ANDed to the previous ones in reading order, and the WHERE condition is
// ANDed on top last. The AND nodes that combine them are not join expressions, but the root of
// each ON subtree is. The combining nodes become the Parent of what they join.
TEST_F(SelectParse, OnConditionsAreMarkedAndJoinedWithWhereInReadingOrder) {
  const TSelectSyntax& q = Parse(
      "SELECT * FROM a LEFT JOIN b ON a.k = b.k AND b.x = 1 INNER JOIN c ON c.k >= UPPER(b.k) OR c.z IS NULL "
      "WHERE a.y = 2");
  ASSERT_EQ(q.Sources.size(), 3u);
  ASSERT_TRUE(q.WhereTree);
  // AND(AND(first ON, second ON), WHERE)
  const TExpToken& top = *q.WhereTree;
  ASSERT_EQ(top.Operator, eoAND);
  EXPECT_FALSE(top.IsJoinExpression);
  const TExpToken& ons = *top.Left;
  ASSERT_EQ(ons.Operator, eoAND);
  EXPECT_EQ(ons.Left->Operator, eoAND);  // the first ON condition
  EXPECT_TRUE(ons.Left->IsJoinExpression);
  EXPECT_EQ(ons.Right->Operator, eoOR);  // the second ON condition
  EXPECT_TRUE(ons.Right->IsJoinExpression);
  EXPECT_EQ(ons.Left->Parent, &ons);
  EXPECT_EQ(top.Right->Parent, &top);

  // A comparison with columns on both sides takes its join's type. One with a column on one side
  // only gets jtNone, yet stays a join expression because it sits inside an ON. The marking also
  // reaches the comparison's operands, as comparisons[0]->Left shows. A column inside a function
  // counts as a side.
  std::vector<const TExpToken*> comparisons;
  CollectComparisons(q.WhereTree.get(), comparisons);
  ASSERT_EQ(comparisons.size(), 5u);
  // a.k = b.k: columns on both sides, left outer.
  EXPECT_EQ(comparisons[0]->JoinType, jtLeftOuter);
  EXPECT_TRUE(comparisons[0]->IsJoinExpression);
  EXPECT_TRUE(comparisons[0]->Left->IsJoinExpression);
  // b.x = 1: a column on one side only.
  EXPECT_EQ(comparisons[1]->JoinType, jtNone);
  EXPECT_TRUE(comparisons[1]->IsJoinExpression);
  // c.k >= UPPER(b.k): a column inside a function counts.
  EXPECT_EQ(comparisons[2]->JoinType, jtInner);
  // c.z IS NULL.
  EXPECT_EQ(comparisons[3]->JoinType, jtNone);
  EXPECT_TRUE(comparisons[3]->IsJoinExpression);
  // a.y = 2 is the WHERE condition.
  EXPECT_EQ(comparisons[4]->JoinType, jtNone);
  EXPECT_FALSE(comparisons[4]->IsJoinExpression);
}

// FULL right after a table name is read as that table's correlation name, so the JOIN that follows
// is an inner join. FULL raises the unsupported message only where a table name has already taken
// its correlation name or follows a finished ON condition.
TEST_F(SelectParse, FullAfterATableNameIsItsCorrelationName) {
  const TSelectSyntax& q = Parse("SELECT * FROM t FULL JOIN u ON t.k = u.k");
  ASSERT_EQ(q.Sources.size(), 2u);
  EXPECT_EQ(q.Sources[0].TableName, "t");
  EXPECT_EQ(q.Sources[0].CorrelationName, "FULL");
  EXPECT_EQ(q.Sources[1].CorrelationName, "u");
  ASSERT_TRUE(q.WhereTree);
  EXPECT_EQ(q.WhereTree->JoinType, jtInner);
}

// Every UNION part is registered in Queries in reading order, master first, and the master's
// UnionPart points at the next one. Plain UNION sets Distinct on the query before it. WITH LOCKS
// after the second SELECT stays on that part, while ORDER BY and TOP are stored on the master. Top
// -1 means no TOP was given.
TEST_F(SelectParse, UnionPartsAreRegisteredAndOwnTheirClauses) {
  const TSelectSyntax& q = Parse("SELECT a FROM t WHERE a = 1 UNION SELECT b FROM u WITH LOCKS ORDER BY 1 TOP 3");
  const auto& queries = Statement().Queries();
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(q.UnionType, utUnion);
  EXPECT_TRUE(q.Distinct);
  ASSERT_EQ(q.UnionPart, queries[1].get());
  EXPECT_EQ(q.UnionPart->StatementKind(), skSelect);
  const TSelectSyntax& part = q.UnionPart->SelectSyntax();
  EXPECT_TRUE(part.IsUnionPart);
  EXPECT_FALSE(part.IsSubSelect);
  ASSERT_EQ(part.Sources.size(), 1u);
  EXPECT_EQ(part.Sources[0].TableName, "u");
  EXPECT_TRUE(part.WithLocks);
  EXPECT_FALSE(part.HasOrderBy);
  EXPECT_EQ(part.Top, -1);
  EXPECT_FALSE(q.WithLocks);
  EXPECT_TRUE(q.HasOrderBy);
  ASSERT_EQ(q.OrderBy.size(), 1u);
  EXPECT_EQ(q.OrderBy[0].ColumnNumber, 1);
  EXPECT_EQ(q.Top, 3);

  // UnionType and Distinct sit on the query before each keyword. The master carries UNION ALL and
  // stays non-distinct, part one carries plain UNION, and each part links to the next.
  const TSelectSyntax& all = Parse("SELECT a FROM t UNION ALL SELECT b FROM u UNION SELECT c FROM v");
  const auto& chain = Statement().Queries();
  ASSERT_EQ(chain.size(), 3u);
  EXPECT_EQ(all.UnionType, utUnionAll);
  EXPECT_FALSE(all.Distinct);
  ASSERT_EQ(all.UnionPart, chain[1].get());
  EXPECT_EQ(chain[1]->SelectSyntax().UnionType, utUnion);
  EXPECT_TRUE(chain[1]->SelectSyntax().Distinct);
  EXPECT_EQ(chain[1]->SelectSyntax().UnionPart, chain[2].get());
  EXPECT_EQ(chain[2]->SelectSyntax().Sources[0].TableName, "v");
}

// Sub-selects are registered in the order they appear, outer before inner, after the master. An IN
// with a sub-select becomes eoSUBIN whose second argument holds the registered query. The one ? is
// the statement's single parameter node, and parsing stops at end of text.
TEST_F(SelectParse, SubSelectsAreRegisteredWithTheStatement) {
  const TSelectSyntax& q = Parse("SELECT a FROM t WHERE b IN (SELECT c FROM u WHERE d NOT IN (SELECT e FROM v)) AND a > ?");
  const auto& queries = Statement().Queries();
  ASSERT_EQ(queries.size(), 3u);
  ASSERT_TRUE(q.WhereTree);
  ASSERT_EQ(q.WhereTree->Operator, eoAND);
  const TExpToken& in = *q.WhereTree->Left;
  ASSERT_EQ(in.Operator, eoSUBIN);
  ASSERT_EQ(in.Arguments.size(), 2u);
  EXPECT_EQ(in.Arguments[1]->SubQuery, queries[1].get());
  EXPECT_TRUE(queries[1]->SelectSyntax().IsSubSelect);
  EXPECT_EQ(queries[1]->SelectSyntax().Sources[0].TableName, "u");
  EXPECT_TRUE(queries[2]->SelectSyntax().IsSubSelect);
  EXPECT_EQ(queries[2]->SelectSyntax().Sources[0].TableName, "v");
  EXPECT_EQ(Statement().Parameters().Nodes.size(), 1u);
  EXPECT_EQ(Statement().Parser().TokenKind(), tkEndOfText);

  // A sub-select's UNION part ends before the sub-select's own ORDER BY,
  // which ends before the closing parenthesis.
  const TSelectSyntax& withUnion =
      Parse("SELECT a FROM t WHERE b IN (SELECT c FROM u UNION SELECT d FROM v ORDER BY 1) ORDER BY 2");
  // Master, sub-select, and the union part inside the sub-select. The inner ORDER BY 1 belongs to
  // the sub-select, not to its union part, and ORDER BY 2 after the parenthesis belongs to the
  // master.
  const auto& parts = Statement().Queries();
  ASSERT_EQ(parts.size(), 3u);
  EXPECT_TRUE(parts[1]->SelectSyntax().IsSubSelect);
  EXPECT_EQ(parts[1]->SelectSyntax().UnionPart, parts[2].get());
  EXPECT_TRUE(parts[2]->SelectSyntax().IsUnionPart);
  ASSERT_EQ(parts[1]->SelectSyntax().OrderBy.size(), 1u);
  EXPECT_EQ(parts[1]->SelectSyntax().OrderBy[0].ColumnNumber, 1);
  EXPECT_FALSE(parts[2]->SelectSyntax().HasOrderBy);
  ASSERT_EQ(withUnion.OrderBy.size(), 1u);
  EXPECT_EQ(withUnion.OrderBy[0].ColumnNumber, 2);
}

// WITH LOCKS and NOJOINOPTIMIZE are accepted both after WHERE and again at the very end. GROUP BY
// takes names, qualified names and column numbers, and a number leaves ColumnName empty. ORDER BY
// accepts ASC, ASCENDING, DESC and DESCENDING, plus a bracketed name with a space. NOCASE is one
// flag for the whole order, and a trailing semicolon is accepted.
TEST_F(SelectParse, GroupByOrderByAndResultOptions) {
  const TSelectSyntax& q = Parse(
      "SELECT a, b FROM t WHERE a > 0 WITH LOCKS NOJOINOPTIMIZE GROUP BY a, t.b, 2 HAVING SUM(c) > 1 "
      "ORDER BY 1 DESC, t.a ASCENDING, b DESCENDING, [c d] ASC NOCASE TOP 10 "
      "LANGUAGE 'German (Standard)' SORT 'SRT_GERMAN_PHONE_BOOK' ENCRYPTED WITH 'secret' NOJOINOPTIMIZE;");
  EXPECT_TRUE(static_cast<bool>(q.WhereTree));
  EXPECT_TRUE(q.WithLocks);
  EXPECT_TRUE(q.NoJoinOptimize);
  EXPECT_TRUE(q.HasGroupBy);
  ASSERT_EQ(q.GroupBy.size(), 3u);
  EXPECT_EQ(q.GroupBy[0].ColumnName, "a");
  EXPECT_EQ(q.GroupBy[0].TableName, "");
  EXPECT_EQ(q.GroupBy[1].TableName, "t");
  EXPECT_EQ(q.GroupBy[1].ColumnName, "b");
  EXPECT_EQ(q.GroupBy[2].ColumnNumber, 2);
  EXPECT_EQ(q.GroupBy[2].ColumnName, "");
  EXPECT_TRUE(static_cast<bool>(q.HavingTree));
  ASSERT_TRUE(q.HavingTree);
  EXPECT_EQ(q.HavingTree->Operator, eoGT);
  EXPECT_EQ(q.HavingTree->Left->Operator, eoSUM);
  EXPECT_TRUE(q.HasOrderBy);
  ASSERT_EQ(q.OrderBy.size(), 4u);
  EXPECT_EQ(q.OrderBy[0].ColumnNumber, 1);
  EXPECT_TRUE(q.OrderBy[0].Descending);
  EXPECT_EQ(q.OrderBy[1].TableName, "t");
  EXPECT_EQ(q.OrderBy[1].ColumnName, "a");
  EXPECT_FALSE(q.OrderBy[1].Descending);
  EXPECT_TRUE(q.OrderBy[2].Descending);
  EXPECT_EQ(q.OrderBy[3].ColumnName, "c d");
  EXPECT_FALSE(q.OrderBy[3].Descending);
  EXPECT_TRUE(q.CaseInsensitiveOrder);
  EXPECT_EQ(q.Top, 10);
  EXPECT_TRUE(q.LanguageGiven);
  // The language ID the parser gives 'German (Standard)', and the sort ID named by the SORT
  // string.
  EXPECT_EQ(q.LanguageID, 0x0407);
  EXPECT_TRUE(q.SortGiven);
  EXPECT_EQ(q.SortID, SRT_GERMAN_PHONE_BOOK);
  EXPECT_TRUE(q.Encrypted);
  EXPECT_EQ(q.Password, "secret");

  // Without these clauses every flag stays false. Top is -1, and the query has no union type and
  // no union part.
  const TSelectSyntax& bare = Parse("SELECT a FROM t");
  EXPECT_FALSE(bare.HasGroupBy || static_cast<bool>(bare.HavingTree) || bare.HasOrderBy || bare.WithLocks || bare.NoJoinOptimize);
  EXPECT_FALSE(bare.LanguageGiven || bare.SortGiven || bare.Encrypted || bare.CaseInsensitiveOrder);
  EXPECT_EQ(bare.Top, -1);
  EXPECT_EQ(bare.UnionType, utNone);
  EXPECT_EQ(bare.UnionPart, nullptr);

  // A double-quoted language constant is accepted in lower case and gives language ID 0. Without
  // SORT, SortGiven stays false.
  const TSelectSyntax& plainLanguage = Parse("SELECT a FROM t LANGUAGE \"ansi standard\" ENCRYPTED WITH ''");
  EXPECT_TRUE(plainLanguage.LanguageGiven);
  EXPECT_EQ(plainLanguage.LanguageID, 0);
  EXPECT_FALSE(plainLanguage.SortGiven);
  EXPECT_FALSE(plainLanguage.Encrypted);
}

// WITH LOCKS may follow WHERE or ORDER BY, and giving it in both places is not an error.
TEST_F(SelectParse, WithLocksInEitherPlace) {
  EXPECT_TRUE(Parse("SELECT * FROM t WITH LOCKS").WithLocks);
  EXPECT_TRUE(Parse("SELECT * FROM t ORDER BY a WITH LOCKS").WithLocks);
  EXPECT_TRUE(Parse("SELECT * FROM t WITH LOCKS ORDER BY a WITH LOCKS").WithLocks);
}

// NOJOINOPTIMIZE is accepted after the source list or at the end after TOP. Without it, the flag
// stays false.
TEST_F(SelectParse, NoJoinOptimizeInEitherPlace) {
  EXPECT_TRUE(Parse("SELECT * FROM t, u NOJOINOPTIMIZE").NoJoinOptimize);
  EXPECT_TRUE(Parse("SELECT * FROM t, u ORDER BY 1 TOP 2 NOJOINOPTIMIZE").NoJoinOptimize);
  EXPECT_FALSE(Parse("SELECT * FROM t, u ORDER BY 1").NoJoinOptimize);
}

// INTO keeps a quoted path whole as ResultTableName, directory and extension included, unlike a
// FROM source, which is split. MEMORY with no name leaves the name empty. Any INTO clears
// LiveAllowed, which is set only without INTO.
TEST_F(SelectParse, IntoClause) {
  const TSelectSyntax& named = Parse("SELECT * INTO 'out/Result.dat' FROM t");
  EXPECT_EQ(named.ResultTableName, "out/Result.dat");
  EXPECT_FALSE(named.InMemoryResult);
  EXPECT_FALSE(named.LiveAllowed);

  const TSelectSyntax& memory = Parse("SELECT * INTO MEMORY FROM t");
  EXPECT_TRUE(memory.InMemoryResult);
  EXPECT_EQ(memory.ResultTableName, "");
  EXPECT_FALSE(memory.LiveAllowed);

  const TSelectSyntax& memoryNamed = Parse("SELECT * INTO MEMORY r FROM t");
  EXPECT_TRUE(memoryNamed.InMemoryResult);
  EXPECT_EQ(memoryNamed.ResultTableName, "r");

  EXPECT_TRUE(Parse("SELECT * FROM t").LiveAllowed);
}

// The semicolon ends the statement, and the rest is left unread. Only one query is registered, and
// the parser stays on the next statement's first token.
TEST_F(SelectParse, TheParserStopsAfterTheFirstStatement) {
  const TSelectSyntax& q = Parse("SELECT * FROM t; SELECT * FROM u");
  ASSERT_EQ(q.Sources.size(), 1u);
  EXPECT_EQ(q.Sources[0].TableName, "t");
  EXPECT_EQ(Statement().Queries().size(), 1u);
  EXPECT_TRUE(Statement().Parser().CheckTokenSymbol("SELECT"));

  Parse("SELECT * FROM t;");
  EXPECT_EQ(Statement().Parser().TokenKind(), tkEndOfText);
  // A second statement is not read at all: its errors wait for its turn.
  Parse("SELECT * FROM t; garbage");
  EXPECT_TRUE(Statement().Parser().CheckTokenSymbol("garbage"));
}

// A quoted table name serves as the table, as its correlation name and as both parts of
// 'user'.'user'. The function name Upper is matched regardless of case. The right side is a string
// constant node.
TEST_F(SelectParse, QuotaPageStatements) {
  const TSelectSyntax& q = Parse("select * from 'user' where Upper('user'.'user') = 'NAME'");
  EXPECT_TRUE(q.SelectStar);
  ASSERT_EQ(q.Sources.size(), 1u);
  EXPECT_EQ(q.Sources[0].TableName, "user");
  EXPECT_EQ(q.Sources[0].CorrelationName, "user");
  EXPECT_EQ(q.Sources[0].DatabaseName, "");
  EXPECT_TRUE(static_cast<bool>(q.WhereTree));
  EXPECT_FALSE(q.HasJoins);
  ASSERT_TRUE(q.WhereTree);
  const TExpToken& eq = *q.WhereTree;
  EXPECT_EQ(eq.Operator, eoEQ);
  EXPECT_FALSE(eq.IsJoinExpression);
  ASSERT_EQ(eq.Left->NodeClass, enFUNC);
  EXPECT_EQ(eq.Left->Operator, eoUPPER);
  ASSERT_EQ(eq.Left->Arguments.size(), 1u);
  EXPECT_EQ(eq.Left->Arguments[0]->NodeClass, enFIELD);
  EXPECT_EQ(eq.Left->Arguments[0]->TableName, "user");
  EXPECT_EQ(eq.Left->Arguments[0]->FieldName, "user");
  EXPECT_EQ(eq.Right->NodeClass, enCONST);
  EXPECT_EQ(eq.Right->StringValue(), "NAME");

  // Each quoted table name alone gives a single source, SelectStar and no WHERE tree.
  for (const std::string table : {"printer", "setting"}) {
    const TSelectSyntax& all = Parse("select * from '" + table + "'");
    EXPECT_TRUE(all.SelectStar);
    ASSERT_EQ(all.Sources.size(), 1u);
    EXPECT_EQ(all.Sources[0].TableName, table);
    EXPECT_FALSE(static_cast<bool>(all.WhereTree));
    EXPECT_FALSE(all.WhereTree);
  }
}

// Every prefix of a statement that uses most of the grammar either parses or
// raises the parse error: cut-off text never crashes nor raises anything else.
TEST_F(SelectParse, EveryPrefixParsesOrRaisesTheParseError) {
  // Uses most clauses at once: aliases, INTO MEMORY, left and right joins, a sub-select with a
  // parameter, LIKE, UNION ALL, GROUP BY, HAVING, ORDER BY with NOCASE, TOP, LANGUAGE, SORT,
  // ENCRYPTED and the final NOJOINOPTIMIZE.
  const std::string text =
      "SELECT DISTINCT t.a AS x, SUM(b) s, UPPER(c) INTO MEMORY r FROM t q LEFT OUTER JOIN 'u' ON q.k = u.k "
      "RIGHT JOIN v ON v.k <> q.k, w WHERE a IN (SELECT k FROM z WHERE k > ?) AND b LIKE 'x%' WITH LOCKS "
      "NOJOINOPTIMIZE UNION ALL SELECT a, b, c FROM y GROUP BY 1, q.b HAVING SUM(b) > 2 ORDER BY x DESC NOCASE "
      "TOP 5 LANGUAGE 'ANSI Standard' SORT 'Default Order' ENCRYPTED WITH pw NOJOINOPTIMIZE;";
  int accepted = 0;
  // Runs from the empty prefix up to the whole text inclusive, one fresh statement per prefix.
  for (std::size_t n = 0; n <= text.size(); ++n) {
    TQueryStatement statement(db_.Directory());
    const std::string prefix = text.substr(0, n);
    try {
      statement.ParseStatement(prefix);
      ++accepted;
    } catch (const ETarnEngineError& error) {
      // Any exception other than ETarnEngineError leaves the loop and fails the test, so only the
      // parse code counts as an accepted rejection.
      EXPECT_EQ(error.ErrorCode(), TARN_SQLPARSE) << prefix;
    }
  }
  // The whole text is accepted, as are the prefixes that end after a complete clause.
  TQueryStatement statement(db_.Directory());
  EXPECT_NO_THROW(statement.ParseStatement(text));
  // More than one acceptance means at least one shorter prefix parses besides the whole text.
  EXPECT_GT(accepted, 1);
}

// Sub-selects and UNION parts nest by recursion: a moderate depth parses, an
// absurd one raises the nesting message instead of exhausting the stack.
TEST_F(SelectParse, DeepSubSelectsAndUnionChainsAreBounded) {
  // Nests depth sub-selects, then closes all the parentheses at the end. Depth 2 gives "SELECT a
  // FROM t0 WHERE a IN (SELECT a FROM t1 WHERE a IN (SELECT a FROM t2))".
  auto nestedSubSelects = [](int depth) {
    std::string text = "SELECT a FROM t0";
    for (int i = 1; i <= depth; ++i) text += " WHERE a IN (SELECT a FROM t" + std::to_string(i);
    return text + std::string(static_cast<std::size_t>(depth), ')');
  };
  // Appends parts UNION ALL branches. Parts 2 gives three SELECTs, over t0, t1 and t2.
  auto unionChain = [](int parts) {
    std::string text = "SELECT a FROM t0";
    for (int i = 1; i <= parts; ++i) text += " UNION ALL SELECT a FROM t" + std::to_string(i);
    return text;
  };
  // 100 levels give 101 queries: the master plus one per level, and the same holds for 100 union
  // parts.
  Parse(nestedSubSelects(100));
  EXPECT_EQ(Statement().Queries().size(), 101u);
  Parse(unionChain(100));
  EXPECT_EQ(Statement().Queries().size(), 101u);

  struct DeepCase {
    std::string Text;
    std::string Message;
  };
  // The two forms hit different depth messages: nested sub-selects report the WHERE or JOIN
  // clause, while a long union chain reports the SQL statement as a whole.
  const DeepCase cases[] = {
      {nestedSubSelects(5000), "Expression nested too deeply in WHERE or JOIN clause"},
      {unionChain(5000), "Expression nested too deeply in SQL statement"},
  };
  // Only whether each case raised and its bare text are checked here, not the error code.
  for (const DeepCase& c : cases) {
    TQueryStatement statement(db_.Directory());
    const Outcome outcome = TryParse(statement, c.Text);
    ASSERT_TRUE(outcome.Raised);
    EXPECT_EQ(outcome.Text, c.Message);
  }
  // The bound is per statement being parsed: a later statement starts again from the top.
  Parse(nestedSubSelects(100));
}

}  // namespace
}  // namespace tarn::sql_testing
