// Tree shapes, precedence and association, literal typing and the exact
// parse messages in filter and SQL wording.
#include <gtest/gtest.h>

#include <cstring>

#include "expression_test_support.h"
#include "expressions/exp_token_stack.h"
#include "expressions/exp_tree.h"

namespace tarn {
namespace {

using testing_support::ParseText;
using testing_support::Render;

// Combines every parse modifier, so aggregates, "*" columns, parameters, sub-selects and
// LIKE/BETWEEN/IN/IS NULL are all accepted. The same constructs are refused in kMessageCases,
// where the modifiers default to pmAllowExtPredicates alone.
constexpr TParseModifiers kAll =
    pmAllowAggregates | pmAllowAllFields | pmAllowExtPredicates | pmAllowParameters | pmAllowSubSelects;

// Render writes binary nodes as "(op left right)", columns in brackets, and functions and extended
// predicates as NAME(args). The cases show AND binding tighter than OR, * tighter than +, and
// unary minus tighter than *. NOT covers the whole comparison "a = b", and equal-precedence
// operators group to the left: "a - b - c" becomes ((a - b) - c).
TEST(ExpressionParser, PrecedenceAndAssociation) {
  struct TCase {
    std::string Text;
    std::string Tree;
  };
  // Two-character operators still join when spaced apart ("< >", "| |"), and Render prints them
  // with a space inside. Comments are dropped, and a non-ASCII column name comes back byte for
  // byte. The quoted path table name is expected to render as "user". Keyword-style arguments
  // (FROM, FOR, WITH, IN, TO, THEN, ELSE, AS) vanish into a plain argument list.
  const TCase cases[] = {
      {"a OR b AND c", "(OR [a] (AND [b] [c]))"},
      {"a AND b OR c", "(OR (AND [a] [b]) [c])"},
      {"NOT a = b", "(NOT (= [a] [b]))"},
      {"-2 * 3", "(* (- 2) 3)"},
      {"a - b - c", "(- (- [a] [b]) [c])"},
      {"a / b * c", "(* (/ [a] [b]) [c])"},
      {"a + b * c", "(+ [a] (* [b] [c]))"},
      {"'x' || 'y' | | 'z'", "(|| (|| 'x' 'y') 'z')"},
      {"(a + b) * c", "(* (+ [a] [b]) [c])"},
      {"a<>b", "(< > [a] [b])"},
      {"a < > b", "(< > [a] [b])"},
      {"a<  >b", "(< > [a] [b])"},
      {"a <= b", "(< = [a] [b])"},
      {"a >= b", "(> = [a] [b])"},
      {"a < b", "(< [a] [b])"},
      {"a > b", "(> [a] [b])"},
      {"a IS NULL", "(IS NULL [a] NULL)"},
      {"a is not null", "(IS NOT NULL [a] NULL)"},
      {"a LIKE 'x%'", "LIKE([a], 'x%')"},
      {"a NOT LIKE 'x%'", "NOT LIKE([a], 'x%')"},
      {"a BETWEEN 1 AND 2 + 3", "BETWEEN([a], 1, (+ 2 3))"},
      {"a NOT BETWEEN 1 AND 2", "NOT BETWEEN([a], 1, 2)"},
      {"a IN (1, 2, 3)", "IN([a], 1, 2, 3)"},
      {"a NOT IN ('x')", "NOT IN([a], 'x')"},
      {"t.a = \"c:\\data\\user.dat\".b", "(= [t.a] [user.b])"},
      {"'user'.'user' = 'NAME'", "(= [user.user] 'NAME')"},
      {"[Order Date] = [t].[x y]", "(= [Order Date] [t.x y])"},
      {"UPPER(a) = LOWER(b)", "(= UPPER([a]) LOWER([b]))"},
      {"LENGTH(a || b)", "LENGTH((|| [a] [b]))"},
      {"SUBSTRING(a FROM 2 FOR 3)", "SUBSTRING([a], 2, 3)"},
      {"SUBSTRING(a FROM 2)", "SUBSTRING([a], 2)"},
      {"REPLACE('a' WITH 'b' IN c)", "REPLACE('a', 'b', [c])"},
      {"POS('a' IN c) + OCCURS('a' IN c)", "(+ POS('a', [c]) OCCURS('a', [c]))"},
      {"TRIM(LEADING ' ' FROM a)", "TRIM(' ', [a])"},
      {"EXTRACT(DAYOFWEEK FROM d)", "EXTRACT([d])"},
      {"ABS(-a)", "ABS((- [a]))"},
      {"ROUND(a TO 2)", "ROUND([a], 2)"},
      {"IF(a > 1 OR b THEN 1 ELSE 2)", "IF((OR (> [a] 1) [b]), 1, 2)"},
      {"TEXTSEARCH('x' IN Notes)", "TEXTSEARCH('x', [Notes])"},
      {"TEXTOCCURS('x' IN Notes)", "TEXTOCCURS('x', [Notes])"},
      {"CAST(a AS CHAR(10))", "CAST([a], 10)"},
      {"CAST(a AS DECIMAL(10,2))", "CAST([a], 10, 2)"},
      {"TRUE AND NOT FALSE", "(AND TRUE (NOT FALSE))"},
      {"a = /* c */ 1 /* d */", "(= [a] 1)"},
      {"\xD0\xD5\xC3\xFB = 'x'", "(= [\xD0\xD5\xC3\xFB] 'x')"},
  };
  // Each case uses the default filter options. ASSERT_TRUE stops the loop on the first text that
  // fails to parse and prints the parser's message, so Render never receives a null root.
  for (const auto& c : cases) {
    auto outcome = ParseText(c.Text);
    ASSERT_TRUE(outcome.Root) << c.Text << ": " << outcome.Text;
    EXPECT_EQ(Render(outcome.Root.get()), c.Tree) << c.Text;
  }
}

// The same texts that FilterMessages expects to be rejected ("SUM(a)", "t.*", "?") parse once
// every modifier and SQL mode are given. COUNT(*) renders its star as a column "[*]".
TEST(ExpressionParser, SqlModifiersEnableMore) {
  struct TCase {
    std::string Text;
    std::string Tree;
  };
  const TCase cases[] = {
      {"COUNT(*)", "COUNT([*])"},
      {"SUM(a) + MAX(b)", "(+ SUM([a]) MAX([b]))"},
      {"t.*", "[t.*]"},
      {"a = ?", "(= [a] ?)"},
  };
  for (const auto& c : cases) {
    // Designated initializers pick the parse options; Sql switches to SQL mode.
    auto outcome = ParseText(c.Text, {.Modifiers = kAll, .Sql = true});
    ASSERT_TRUE(outcome.Root) << c.Text << ": " << outcome.Text;
    EXPECT_EQ(Render(outcome.Root.get()), c.Tree) << c.Text;
  }
}

// Reads node fields directly rather than through Render. The tree is OR(AND(IN, NOT BETWEEN),
// NOT(LIKE)), which confirms that NOT wraps the LIKE predicate. IN is an enEXTBINARY node, and the
// root is typed dtBoolean.
TEST(ExpressionParser, OperatorsAndClasses) {
  auto outcome = ParseText("a IN (1) AND b NOT BETWEEN 1 AND 2 OR NOT c LIKE 'x'");
  ASSERT_TRUE(outcome.Root);
  const TExpToken& root = *outcome.Root;
  EXPECT_EQ(root.NodeClass, enBINARY);
  EXPECT_EQ(root.Operator, eoOR);
  EXPECT_EQ(root.Left->Left->Operator, eoIN);
  EXPECT_EQ(root.Left->Left->NodeClass, enEXTBINARY);
  EXPECT_EQ(root.Left->Right->Operator, eoNOTBETWEEN);
  EXPECT_EQ(root.Right->Operator, eoNOT);
  EXPECT_EQ(root.Right->Left->Operator, eoLIKE);
  EXPECT_EQ(root.DataType, dtBoolean);

  // Concatenation uses the same operator as addition (eoADD); only Text "||" tells the two apart.
  auto concat = ParseText("'a' || 'b'");
  EXPECT_EQ(concat.Root->Operator, eoADD);
  EXPECT_EQ(concat.Root->Text, "||");

  // IS NOT NULL becomes a not-equal node whose right side is a NULL constant with DataType 0.
  auto isNull = ParseText("a IS NOT NULL");
  EXPECT_EQ(isNull.Root->Operator, eoNE);
  EXPECT_TRUE(isNull.Root->Right->IsNull);
  EXPECT_EQ(isNull.Root->Right->DataType, 0);

  // Each EXTRACT part maps to its own operator, and every result is dtInteger. The lowercase
  // "second" shows that part keywords are matched without regard to case.
  const std::pair<std::string, TExpOperator> extracts[] = {
      {"YEAR", eoEXTRACTYEAR},     {"MONTH", eoEXTRACTMONTH},         {"WEEK", eoEXTRACTWEEK},
      {"DAY", eoEXTRACTDAY},       {"DAYOFWEEK", eoEXTRACTDAYOFWEEK}, {"HOUR", eoEXTRACTHOUR},
      {"MINUTE", eoEXTRACTMINUTE}, {"second", eoEXTRACTSECOND}};
  for (const auto& [part, op] : extracts) {
    auto e = ParseText("EXTRACT(" + part + " FROM d)");
    ASSERT_TRUE(e.Root) << part;
    EXPECT_EQ(e.Root->Operator, op) << part;
    EXPECT_EQ(e.Root->DataType, dtInteger);
  }
  const std::pair<std::string, TExpOperator> trims[] = {
      {"LEADING", eoTRIMLEADING}, {"TRAILING", eoTRIMTRAILING}, {"BOTH", eoTRIMBOTH}};
  // TRIM's kind keyword selects the operator; the argument list itself has no node for it.
  for (const auto& [kind, op] : trims) EXPECT_EQ(ParseText("TRIM(" + kind + " 'x' FROM a)").Root->Operator, op);
}

// Literal widths step up by range. 2147483647 stays dtInteger (4 bytes), one more gives dtLargeInt
// (8), and one past 9223372036854775807 falls to dtFloat. String sizes are one more than the
// character count: 'abc' has 3 characters and size 4, and #65 has 1 character and size 2.
TEST(ExpressionParser, LiteralTyping) {
  struct TCase {
    std::string Text;
    std::uint8_t DataType;
    std::int32_t DataSize;
  };
  const TCase cases[] = {
      {"2147483647", dtInteger, 4},       {"2147483648", dtLargeInt, 8},
      {"9223372036854775807", dtLargeInt, 8}, {"9223372036854775808", dtFloat, 8},
      {"1.5", dtFloat, 8},                 {".5", dtFloat, 8},
      {"1e3", dtFloat, 8},                 {"'abc'", dtString, 4},
      {"#65", dtString, 2},                {"TRUE", dtBoolean, 2},
      {"NULL", 0, 0},                      {"CURRENT_DATE", dtDate, 4},
      {"CURRENT_TIME()", dtTime, 4},       {"CURRENT_TIMESTAMP", dtTimeStamp, 8},
  };
  // Every case must yield a bare constant node (enCONST), never an operator over constants.
  for (const auto& c : cases) {
    auto outcome = ParseText(c.Text);
    ASSERT_TRUE(outcome.Root) << c.Text << ": " << outcome.Text;
    EXPECT_EQ(outcome.Root->NodeClass, enCONST) << c.Text;
    EXPECT_EQ(outcome.Root->DataType, c.DataType) << c.Text;
    EXPECT_EQ(outcome.Root->DataSize, c.DataSize) << c.Text;
  }
  // Value holds the number's native bytes. memcpy reads them without assuming the buffer is
  // aligned for int64 or double.
  auto large = ParseText("2147483648");
  std::int64_t v = 0;
  std::memcpy(&v, large.Root->Value.data(), 8);
  EXPECT_EQ(v, 2147483648LL);
  auto real = ParseText("2.5e1");
  double d = 0;
  std::memcpy(&d, real.Root->Value.data(), 8);
  EXPECT_EQ(d, 25.0);
  // A # constant is the character with that code, so #65 reads back as "A".
  auto character = ParseText("#65");
  EXPECT_EQ(character.Root->StringValue(), "A");
  // An empty string literal is flagged IsNull but keeps dtString as its type.
  auto empty = ParseText("''");
  EXPECT_TRUE(empty.Root->IsNull);
  EXPECT_EQ(empty.Root->DataType, dtString);
  // Without pmAllowParameters the same "?" is refused with "Parameters are not allowed".
  auto parameter = ParseText("?", {.Modifiers = pmAllowParameters});
  EXPECT_TRUE(parameter.Root->IsParameter);
}

// One rejected text and the start of its expected message. The tests append the context wording
// themselves: "filter expression" or "SELECT SQL statement". Modifiers default to
// pmAllowExtPredicates so that LIKE, BETWEEN and IN reach their own errors. Cases with 0 test the
// refusal of those predicates, and the aggregate cases pass pmAllowAggregates.
struct TMessageCase {
  std::string Text;
  std::string Message;  // without the description
  TParseModifiers Modifiers = pmAllowExtPredicates;
};

// Every family of parse message, checked in both wordings: the filter code
// with the filter template and the SQL code with the SQL template.
const TMessageCase kMessageCases[] = {
    {"a = ", "Unknown or unexpected symbol '' found in "},
    {"a = )", "Unknown or unexpected symbol ')' found in "},
    {"a = b = c", "Unknown or unexpected symbol '=' found in "},
    {"a b", "Unknown or unexpected symbol 'b' found in "},
    {"- -a", "Unknown or unexpected symbol '-' found in "},
    {"a LIKE 'x'", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ", 0},
    {"a IS NULL", "Extended predicate operators (LIKE, BETWEEN, IN, IS NULL) are not allowed in ", 0},
    {"a NOT x", "Unknown or unexpected symbol 'x' in "},
    {"a IS 1", "Unknown or unexpected symbol '1' found in "},
    {"a IS NOT 1", "Unknown or unexpected symbol '1' found in "},
    {"a BETWEEN 1 OR 2", "Expected AND operator in BETWEEN operator, instead found 'OR' in "},
    {"a NOT BETWEEN 1 2", "Expected AND operator in NOT BETWEEN operator, instead found '2' in "},
    {"a IN 1", "Expected left parentheses for IN operator, instead found '1' in "},
    {"a NOT IN 1", "Expected left parentheses for NOT IN operator, instead found '1' in "},
    {"a IN (1, 2", "Expected right parentheses after IN operator, instead found '' in "},
    {"a NOT IN (1 2)", "Expected right parentheses after NOT IN operator, instead found '2' in "},
    {"a IN (SELECT b FROM t)", "Sub-select queries are not allowed in "},
    {"a | b", "Second concatenation symbol '|' expected after first concatentation symbol, instead found 'b' in "},
    {"(a + b", "Right parentheses expected, instead found '' in "},
    {"FOO(a)", "Unknown or unexpected function 'FOO' found in "},
    {"SUM(a)", "Aggregate functions are not allowed in "},
    {"t.1", "Unknown or unexpected symbol '.1' found in "},
    {"t.(", "Symbol or string expression expected after table correlation name separator '.', instead found '(' in "},
    {"t.*", "* (all columns) symbol is not allowed in "},
    {"*", "* (all columns) symbol is not allowed in "},
    {"#256", "Character constants (#) must be within the range of 0 to 255 in "},
    {"#", "Character constants (#) must be within the range of 0 to 255 in "},
    {"1.2.3", "Constant '1.2.3' is not a valid number  in "},
    {"1e999", "Constant '1e999' is not a valid number  in "},
    {"?", "Parameters are not allowed in "},
    {"CURRENT_DATE(1)", "Right parentheses expected after first CURRENT_DATE function parentheses, instead found '1' in "},
    {"CURRENT_TIME(", "Right parentheses expected after first CURRENT_TIME function parentheses, instead found '' in "},
    {"CURRENT_TIMESTAMP(x)",
     "Right parentheses expected after first CURRENT_TIMESTAMP function parentheses, instead found 'x' in "},
    {"LOWER a", "Left parentheses expectedafter LOWER keyword, instead found 'a' in "},
    {"LOWER(a", "Right parentheses expected after LOWER function argument, instead found '' in "},
    {"UPPER a", "Left parentheses expectedafter UPPER keyword, instead found 'a' in "},
    {"UPPER(a b)", "Right parentheses expected after UPPER function argument, instead found 'b' in "},
    {"LENGTH", "Left parentheses expectedafter LENGTH keyword, instead found '' in "},
    {"LENGTH(a,", "Right parentheses expected after LENGTH function argument, instead found ',' in "},
    {"SUBSTRING a", "Left parentheses expected after SUBSTRING keyword, instead found 'a' in "},
    {"SUBSTRING(a, 1)", "FROM keyword expected after first SUBSTRING function argument, instead found ',' in "},
    {"SUBSTRING(a FROM 1 TO 2)", "Right parentheses expected after SUBSTRING function arguments, instead found 'TO' in "},
    {"REPLACE a", "Left parentheses expected after REPLACE keyword, instead found 'a' in "},
    {"REPLACE(a IN b)", "WITH keyword expected after first REPLACE function argument, instead found 'IN' in "},
    {"REPLACE(a WITH b FROM c)", "IN keyword expected after second REPLACE function argument, instead found 'FROM' in "},
    {"REPLACE(a WITH b IN c", "Right parentheses expected after REPLACE function arguments, instead found '' in "},
    {"POS a", "Left parentheses expected after POS keyword, instead found 'a' in "},
    {"POS(a, b)", "IN keyword expected after first POS function argument, instead found ',' in "},
    {"POS(a IN b c)", "Right parentheses expected after POS function arguments, instead found 'c' in "},
    {"OCCURS a", "Left parentheses expected after OCCURS keyword, instead found 'a' in "},
    {"OCCURS(a, b)", "IN keyword expected after first OCCURS function argument, instead found ',' in "},
    {"OCCURS(a IN b c)", "Right parentheses expected after OCCURS function arguments, instead found 'c' in "},
    {"CAST a", "Left parentheses expected after CAST keyword, instead found 'a' in "},
    {"CAST(a TO INTEGER)", "AS keyword expected after first CAST function argument, instead found 'TO' in "},
    {"CAST(a AS INTEGER b)", "Right parentheses expected after CAST function arguments, instead found 'b' in "},
    {"CAST(a AS DECIMAL(10))", "Unknown or unexpected symbol ')' found in "},
    {"CAST(a AS DECIMAL(10;2))", "Comma expected after first DECIMAL argument, instead found ';' in "},
    {"CAST(a AS NUMERIC(10 2))", "Comma expected after first NUMERIC argument, instead found '2' in "},
    {"CAST(a AS FLOAT(10,2 3))", "Right parentheses expected after FLOAT data type arguments, instead found '3' in "},
    {"CAST(a AS CHAR 10)", "Left parentheses expected after CHARACTER or CHAR data type, instead found '10' in "},
    {"CAST(a AS CHARACTER(10 x))",
     "Right parentheses expected after CHARACTER or CHAR data type arguments, instead found 'x' in "},
    {"CAST(a AS VARCHAR)", "Left parentheses expected after VARCHAR data type, instead found ')' in "},
    {"CAST(a AS VARCHAR(10", "Right parentheses expected after VARCHAR data type arguments, instead found '' in "},
    {"CAST(a AS BLOB)", "Left parentheses expected after BLOB data type, instead found ')' in "},
    {"CAST(a AS BLOB(1))", "Comma expected after first BLOB argument, instead found ')' in "},
    {"CAST(a AS BLOB(1,2", "Right parentheses expected after BLOB data type arguments, instead found '' in "},
    {"CAST(a AS BYTES(4", "Right parentheses expected after BYTES data type arguments, instead found '' in "},
    {"CAST(a AS STRING)", "SQL data type keyword expected, instead found 'STRING' in "},
    {"TRIM a", "Left parentheses expected after TRIM keyword, instead found 'a' in "},
    {"TRIM(' ' FROM a)", "LEADING, TRAILING, or BOTH keyword expected after TRIM keyword, instead found ' ' in "},
    {"TRIM(BOTH ' ' IN a)", "FROM keyword expected after second TRIM function argument, instead found 'IN' in "},
    {"TRIM(BOTH ' ' FROM a b)", "Right parentheses expected after TRIM function arguments, instead found 'b' in "},
    {"EXTRACT a", "Left parentheses expected after EXTRACT keyword, instead found 'a' in "},
    {"EXTRACT(CENTURY FROM a)",
     "YEAR, MONTH, WEEK, DAY, DAYOFWEEK, HOUR, MINUTE, or SECOND keyword expected after EXTRACT keyword, instead found "
     "'CENTURY' in "},
    {"EXTRACT(YEAR IN a)", "FROM keyword expected after second EXTRACT function argument, instead found 'IN' in "},
    {"EXTRACT(YEAR FROM a b)", "Right parentheses expected after EXTRACT function arguments, instead found 'b' in "},
    {"ABS a", "Left parentheses expectedafter ABS keyword, instead found 'a' in "},
    {"ABS(a b)", "Right parentheses expected after ABS function argument, instead found 'b' in "},
    {"ROUND a", "Left parentheses expectedafter ROUND keyword, instead found 'a' in "},
    {"ROUND(a, 2)", "Right parentheses expected after ROUND function arguments, instead found ',' in "},
    {"IF a", "Left parentheses expectedafter IF keyword, instead found 'a' in "},
    {"IF(a ELSE b)", "THEN keyword expected after first IF function argument, instead found 'ELSE' in "},
    {"IF(a THEN b c)", "ELSE keyword expected after second IF function argument, instead found 'c' in "},
    {"IF(a THEN b ELSE c d)", "Right parentheses expected after IF function arguments, instead found 'd' in "},
    {"TEXTSEARCH a", "Left parentheses expectedafter TEXTSEARCH keyword, instead found 'a' in "},
    {"TEXTSEARCH('a' FROM b)", "IN keyword expected after first TEXTSEARCH function argument, instead found 'FROM' in "},
    {"TEXTSEARCH('a' IN b c)", "Right parentheses expected after TEXTSEARCH function argument, instead found 'c' in "},
    {"TEXTOCCURS a", "Left parentheses expectedafter TEXTOCCURS keyword, instead found 'a' in "},
    {"TEXTOCCURS('a' FROM b)", "IN keyword expected after first TEXTOCCURS function argument, instead found 'FROM' in "},
    {"TEXTOCCURS('a' IN b c)", "Right parentheses expected after TEXTOCCURS function argument, instead found 'c' in "},
    {"COUNT a", "Left parentheses expectedafter aggregate function 'COUNT', instead found 'a' in ", pmAllowAggregates},
    {"avg(a b)", "Right parentheses expected after aggregate avg function argument, instead found 'b' in ",
     pmAllowAggregates},
};

// In filter mode every case must fail with TARN_INVALIDFILTER. Text is the message plus "filter
// expression". The full Message adds error number 10051 and the table name 'customer' that the
// ParseText helper supplies.
TEST(ExpressionParser, FilterMessages) {
  for (const auto& c : kMessageCases) {
    auto outcome = ParseText(c.Text, {.Modifiers = c.Modifiers});
    EXPECT_EQ(outcome.Code, TARN_INVALIDFILTER) << c.Text;
    EXPECT_EQ(outcome.Text, c.Message + "filter expression") << c.Text;
    EXPECT_EQ(outcome.Message, "Tarn Engine Error # 10051 Filter error for the table 'customer' - " + c.Message +
                                   "filter expression")
        << c.Text;
  }
}

// The same inputs in SQL mode fail with TARN_SQLPARSE and end with "SELECT SQL statement". Only
// the first 35 characters of Message are compared, exactly "Tarn Engine Error # 11949 SQL error",
// so the rest of the SQL message is not pinned.
TEST(ExpressionParser, SqlMessages) {
  for (const auto& c : kMessageCases) {
    auto outcome = ParseText(c.Text, {.Modifiers = c.Modifiers, .Sql = true});
    EXPECT_EQ(outcome.Code, TARN_SQLPARSE) << c.Text;
    EXPECT_EQ(outcome.Text, c.Message + "SELECT SQL statement") << c.Text;
    EXPECT_EQ(outcome.Message.substr(0, 35), "Tarn Engine Error # 11949 SQL error") << c.Text;
  }
}

// 10,000 nested parentheses must give the nesting message instead of exhausting the stack. A flat
// 20,001-term "+" chain is not nesting and parses, and 100 levels of parentheses still parse. The
// depth limit therefore lies between 100 and 10,000.
TEST(ExpressionParser, DeepNestingIsAnErrorNotACrash) {
  const std::string parens = std::string(10000, '(') + "a" + std::string(10000, ')');
  auto nested = ParseText(parens);
  EXPECT_EQ(nested.Text, "Expression nested too deeply in filter expression");

  // A flat chain is not nesting (long_chain_test.cpp takes chains through
  // every tree operation).
  std::string chain = "a";
  // Each pass appends one more operand, so the final chain has 20,001 "a" terms joined by "+".
  for (int i = 0; i < 20000; ++i) chain += " + a";
  EXPECT_TRUE(ParseText(chain).Root);

  EXPECT_TRUE(ParseText(std::string(100, '(') + "a" + std::string(100, ')')).Root);
}

// A parser owner that records callbacks. It keeps each parameter node's address in the order the
// parser reports them, and answers every sub-select with its one shared TQuery.
class TRecordingOwner : public TExpressionParserOwner {
 public:
  // Reports "columns" as the sub-select's width (1 unless a test changes it) and types each column
  // as a 4-byte integer. SubSelectContains always answers false.
  class TQuery : public TExpSubQuery {
   public:
    int SubSelectColumnCount() const override { return columns; }
    bool TypeSubSelectColumn(TExpToken& node) override {
      node.DataType = dtInteger;
      node.DataSize = 4;
      return true;
    }
    bool SubSelectContains(const TExpToken&) override { return false; }
    int columns = 1;
  };
  void AddParameter(TExpToken& parameter) override { parameters.push_back(&parameter); }
  // Skips tokens until ')' or the end of the text without consuming the ')', which the IN parsing
  // then meets as the list's close. It returns the same query object every time, so tests can
  // compare pointers against owner.query.
  TExpSubQuery* ParseSubSelect(TExpressionParser& parser) override {
    // Stands in for the SELECT parser: consume up to the closing parenthesis.
    while (!parser.CheckToken(')') && !parser.CheckToken(tkEndOfText)) parser.NextToken();
    return &query;
  }
  std::vector<TExpToken*> parameters;
  TQuery query;
};

// The error code must be set and NextToken called to load the first token before
// ParseCompleteExpression. The tree is AND(AND(= a ?, Age IN sub), = c ?). The two parameters are
// reported left to right, matching root->Left->Left->Right and root->Right->Right.
TEST(ExpressionParser, ParametersAndSubSelectsGoToTheOwner) {
  TRecordingOwner owner;
  TExpressionParser parser(&owner);
  parser.ErrorCode = TARN_SQLPARSE;
  parser.SetExpression("a = ? AND Age IN (SELECT x FROM t) AND c = ?");
  parser.NextToken();
  TExpTokenPtr root = parser.ParseCompleteExpression(kAll);
  ASSERT_EQ(owner.parameters.size(), 2u);
  EXPECT_EQ(owner.parameters[0], root->Left->Left->Right.get());
  EXPECT_EQ(owner.parameters[1], root->Right->Right.get());
  // IN over a sub-select becomes eoSUBIN. Its second argument is an enTUPLE node pointing at the
  // owner's query instead of a value list.
  const TExpToken* in = root->Left->Right.get();
  EXPECT_EQ(in->Operator, eoSUBIN);
  EXPECT_EQ(in->Arguments[1]->NodeClass, enTUPLE);
  EXPECT_EQ(in->Arguments[1]->SubQuery, &owner.query);

  // Verifying the IN's left operand against the test table must succeed without throwing.
  testing_support::TTestTable table;
  VerifyExpressionToken(TARN_SQLPARSE, "", "customer", false, &table, nullptr,
                        *in->Arguments[0], "x");
  // With two columns, verifying the tuple must throw, because a sub-select compared by IN has to
  // yield one column. No table is passed because the tuple's check needs only the query.
  owner.query.columns = 2;
  try {
    VerifyExpressionToken(TARN_SQLPARSE, "", "customer", false, nullptr, nullptr, *in->Arguments[1],
                          "SELECT SQL statement");
    ADD_FAILURE();
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorText(), "More than 1 column for sub-select  specified in SELECT SQL statement");
  }
}

// With the last argument true, a token that names no data type ("PRIMARY") is left as the current
// token and DataType stays 0. "AUTOINC" yields dtInteger with subtype dstAutoInc. The same node is
// reused, so the next call with false overwrites it with MONEY's dtFloat and dstMoney. After that,
// only the end of text remains.
TEST(ExpressionParser, OptionalDataTypeConsumesNothing) {
  TExpressionParser parser;
  parser.SetExpression("PRIMARY KEY");
  parser.NextToken();
  TExpTokenPtr node = GetNewExpTokenInstance();
  parser.ParseDataTypeExpression(*node, 0, true);
  EXPECT_EQ(node->DataType, 0);
  EXPECT_TRUE(parser.CheckTokenSymbol("PRIMARY"));
  parser.SetExpression("AUTOINC MONEY");
  parser.NextToken();
  parser.ParseDataTypeExpression(*node, 0, true);
  EXPECT_EQ(node->DataType, dtInteger);
  EXPECT_EQ(node->SubType, dstAutoInc);
  parser.ParseDataTypeExpression(*node, 0, false);
  EXPECT_EQ(node->DataType, dtFloat);
  EXPECT_EQ(node->SubType, dstMoney);
  EXPECT_TRUE(parser.CheckToken(tkEndOfText));
}

}  // namespace
}  // namespace tarn
