// Filter preparation: the same filter evaluated on records gives the
// mathematically right answer whether its constants convert exactly or not;
// trailing-'*' and LIKE-prefix comparisons become enCOMPARE nodes; IN with a
// sub-select asks the sub-select's query.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <set>

#include "evaluation_test_support.h"
#include "expressions/date_time_values.h"
#include "expressions/exp_token_stack.h"
#include "expressions/exp_tree.h"
#include "expressions/filter_preparation.h"

namespace tarn {
namespace {

using namespace testing_support;

// Parses and verifies against the default table. On failure the expectation reports the message,
// and a null root is returned for the caller's assertion to stop on.
TExpTokenPtr Verified(const std::string& text) {
  auto outcome = ParseText(text, {.Verify = true});
  EXPECT_TRUE(outcome.Root) << text << ": " << outcome.Text;
  return std::move(outcome.Root);
}

// The flags are forwarded as the NoPartialCompare and CaseInsensitive options. The result is a
// separate tree, and root is left as it was.
TExpTokenPtr Prepared(const TExpToken& root, bool noPartial = false, bool caseInsensitive = false) {
  return BuildNextFilterExpression(root, nullptr,
                                   {.NoPartialCompare = noPartial, .CaseInsensitive = caseInsensitive});
}

// A row passes only when the result is non-NULL and its first two bytes, read as a 16-bit boolean,
// are nonzero. A NULL outcome therefore counts as a rejected row.
bool Holds(const TExpToken& tree, TTestRecord record) {
  TExpTokenPtr v = EvaluateExpressionToken(tree, nullptr, &record, 0, 0);
  return !v->IsNull && ValueAs<std::uint16_t>(*v) != 0;
}

// One filter text, the column it reads, and raw byte images for that column. Truth is computed
// with ordinary C++ arithmetic, independent of the engine.
struct TFilterCase {
  std::string Text;
  std::uint16_t Field;
  std::vector<std::vector<std::uint8_t>> Values;
  std::function<bool(std::size_t)> Truth;  // the mathematical answer for value i
};

// Turns a list of typed values into one byte image each, in the layout Bytes gives.
template <typename T>
std::vector<std::vector<std::uint8_t>> Many(std::initializer_list<T> values) {
  std::vector<std::vector<std::uint8_t>> out;
  for (const T v : values) out.push_back(Bytes<T>(v));
  return out;
}

TEST(FilterPreparation, ExactAndInexactConstantsGiveTheRightRows) {
  // Values sit around the bounds: 65537 - 65536 is 1, and 2147483647 is the largest 32-bit
  // integer, for which Age > 2147483646.5 must still hold.
  const std::vector<std::int32_t> ints = {-3, 1, 2, 3, 65537 - 65536, 2147483647};
  const std::vector<std::int16_t> smalls = {-32768, -1, 0, 1, 2, 32767};
  const std::vector<std::uint16_t> words = {0, 1, 32768, 65535};
  const std::vector<std::string> dates = {"2008-02-29", "2008-03-01", "2008-03-02"};
  std::vector<std::vector<std::uint8_t>> dateValues;
  for (const auto& d : dates) dateValues.push_back(DateBytes(d));
  std::vector<std::vector<std::uint8_t>> intValues, smallValues, wordValues;
  for (auto v : ints) intValues.push_back(Bytes(v));
  for (auto v : smalls) smallValues.push_back(Bytes(v));
  for (auto v : words) wordValues.push_back(Bytes(v));
  // Timestamps are compared in milliseconds, so dateMs multiplies a date's day number by
  // 86,400,000 to put the column values on the same scale.
  const double noonMs = StrToAnsiDateTime("2008-03-01 12:00");
  const double midnightMs = StrToAnsiDateTime("2008-03-01");
  auto dateMs = [&](std::size_t i) { return static_cast<double>(StrToAnsiDate(dates[i])) * 86400000.0; };

  // Inexact constants are the hard cases. For the integers 1, 2 and 3, Age < 2.5 holds for 1 and 2
  // only. Small = 65537 lies outside the 16-bit range and can never hold. W > -1 holds for every
  // unsigned word.
  const std::vector<TFilterCase> cases = {
      {"Age < 2.5", col::kAge, intValues, [&](std::size_t i) { return ints[i] < 2.5; }},
      {"Age <= 2.5", col::kAge, intValues, [&](std::size_t i) { return ints[i] <= 2.5; }},
      {"Age > 2.5", col::kAge, intValues, [&](std::size_t i) { return ints[i] > 2.5; }},
      {"Age >= -2.5", col::kAge, intValues, [&](std::size_t i) { return ints[i] >= -2.5; }},
      {"Age < -2.5", col::kAge, intValues, [&](std::size_t i) { return ints[i] < -2.5; }},
      {"Age = 2.5", col::kAge, intValues, [&](std::size_t) { return false; }},
      {"Age <> 2.5", col::kAge, intValues, [&](std::size_t) { return true; }},
      {"Age = 2.0", col::kAge, intValues, [&](std::size_t i) { return ints[i] == 2; }},
      {"Age < 3000000000", col::kAge, intValues, [&](std::size_t) { return true; }},
      {"Age > 2147483646.5", col::kAge, intValues, [&](std::size_t i) { return ints[i] > 2147483646.5; }},
      {"Age BETWEEN 0.5 AND 2.5", col::kAge, intValues, [&](std::size_t i) { return ints[i] >= 0.5 && ints[i] <= 2.5; }},
      {"Age IN (1.5, 3)", col::kAge, intValues, [&](std::size_t i) { return ints[i] == 3; }},
      {"Small = 65537", col::kSmall, smallValues, [&](std::size_t) { return false; }},
      {"Small <> 65537", col::kSmall, smallValues, [&](std::size_t) { return true; }},
      {"Small < 40000", col::kSmall, smallValues, [&](std::size_t) { return true; }},
      {"Small > -40000", col::kSmall, smallValues, [&](std::size_t) { return true; }},
      {"Small = 1", col::kSmall, smallValues, [&](std::size_t i) { return smalls[i] == 1; }},
      {"Small IN (65537, 2)", col::kSmall, smallValues, [&](std::size_t i) { return smalls[i] == 2; }},
      {"W > -1", col::kW, wordValues, [&](std::size_t) { return true; }},
      {"W >= 0", col::kW, wordValues, [&](std::size_t) { return true; }},
      {"W < 65536", col::kW, wordValues, [&](std::size_t) { return true; }},
      {"W = -65535", col::kW, wordValues, [&](std::size_t) { return false; }},
      {"W BETWEEN -1 AND 1", col::kW, wordValues, [&](std::size_t i) { return words[i] <= 1; }},
      {"Birth < CAST('2008-03-01 12:00' AS TIMESTAMP)", col::kBirth, dateValues,
       [&](std::size_t i) { return dateMs(i) < noonMs; }},
      {"Birth <= CAST('2008-03-01 12:00' AS TIMESTAMP)", col::kBirth, dateValues,
       [&](std::size_t i) { return dateMs(i) <= noonMs; }},
      {"Birth > CAST('2008-03-01 12:00' AS TIMESTAMP)", col::kBirth, dateValues,
       [&](std::size_t i) { return dateMs(i) > noonMs; }},
      {"Birth >= CAST('2008-03-01 12:00' AS TIMESTAMP)", col::kBirth, dateValues,
       [&](std::size_t i) { return dateMs(i) >= noonMs; }},
      {"Birth = CAST('2008-03-01 12:00' AS TIMESTAMP)", col::kBirth, dateValues, [&](std::size_t) { return false; }},
      {"Birth = CAST('2008-03-01' AS TIMESTAMP)", col::kBirth, dateValues,
       [&](std::size_t i) { return dateMs(i) == midnightMs; }},
      {"Birth > CAST('2008-03-01' AS TIMESTAMP)", col::kBirth, dateValues,
       [&](std::size_t i) { return dateMs(i) > midnightMs; }},
  };
  // Each value is tested on both trees, so preparation must keep every answer and the unprepared
  // evaluation must already give it.
  for (const auto& c : cases) {
    TExpTokenPtr root = Verified(c.Text);
    ASSERT_TRUE(root);
    TExpTokenPtr prepared = Prepared(*root);
    for (std::size_t i = 0; i < c.Values.size(); ++i) {
      TTestRecord record;
      record.Set(c.Field, c.Values[i]);
      EXPECT_EQ(Holds(*prepared, record), c.Truth(i)) << c.Text << ", value #" << i << " (prepared)";
      EXPECT_EQ(Holds(*root, record), c.Truth(i)) << c.Text << ", value #" << i << " (unprepared)";
    }
  }
}

// Prepared comparisons sit at the root with the constant on the right. The expected operator shows
// how a bound moves when an inexact constant would otherwise be truncated.
TEST(FilterPreparation, ExactConstantsTakeTheColumnsTypeAndBoundsAreAdjusted) {
  struct TCase {
    std::string Text;
    std::uint8_t ConstantType;
    std::string Operator;
  };
  // For integers, Age < 2.5 selects the same rows as Age <= 2, hence "<=". Age = 2.5 has no equal
  // integer, so the constant stays float. Small = 65537 cannot become a small integer and stays
  // integer. A date below noon of 2008-03-01 is at most that date, hence dtDate and "<=".
  const TCase cases[] = {
      {"Age < 2.5", dtInteger, "<="},    {"Age > 2.5", dtInteger, ">="},  {"Age = 2.0", dtInteger, "="},
      {"Age = 2.5", dtFloat, "="},       {"Small = 65537", dtInteger, "="}, {"Small = 7", dtSmallInt, "="},
      {"W > -1", dtInteger, ">"},        {"Big = 5", dtLargeInt, "="},    {"Ratio = 5", dtFloat, "="},
      {"Amount = 5", dtBCD, "="},        {"Amount = 5.125", dtFloat, "="}, {"Amount < 5.25", dtBCD, "<"},
      {"Stamp > CAST('2008-03-01' AS DATE)", dtTimeStamp, ">"},
      {"Birth < CAST('2008-03-01 12:00' AS TIMESTAMP)", dtDate, "<="},
      {"Birth = CAST('2008-03-01 12:00' AS TIMESTAMP)", dtTimeStamp, "="},
  };
  // Maps the comparison operator back to its spelling. Any other operator falls to ">=".
  auto spelling = [](TExpOperator op) {
    switch (op) {
      case eoEQ: return "=";
      case eoNE: return "<>";
      case eoLT: return "<";
      case eoGT: return ">";
      case eoLE: return "<=";
      default: return ">=";
    }
  };
  for (const auto& c : cases) {
    TExpTokenPtr root = Verified(c.Text);
    ASSERT_TRUE(root);
    // A deep copy taken before preparation and compared afterwards to show that the verified tree
    // is unchanged.
    TExpTokenPtr before = CopyExpressionTokens(root.get());
    TExpTokenPtr prepared = Prepared(*root);
    ASSERT_TRUE(prepared->Right) << c.Text;
    EXPECT_EQ(prepared->Right->NodeClass, enCONST) << c.Text;
    EXPECT_EQ(prepared->Right->DataType, c.ConstantType) << c.Text;
    EXPECT_EQ(spelling(prepared->Operator), c.Operator) << c.Text;
    // The original tree is left as it was.
    EXPECT_TRUE(CompareExpressionTokens(root.get(), before.get())) << c.Text;
  }
}

TEST(FilterPreparation, ConstantConversionRefusesNarrowingThatDoesNotFit) {
  TExpTokenPtr column = Verified("Small = 1");
  ASSERT_TRUE(column);
  // The column node on the compare's left supplies the target type, a 16-bit small integer.
  const TExpToken& small = *column->Left;
  TExpTokenPtr value = GetNewExpTokenInstance();
  value->NodeClass = enCONST;
  value->Text = "65537";
  value->DataType = dtInteger;
  const std::int32_t big = 65537;
  value->SetDataSize(4);
  std::memcpy(value->Value.data(), &big, 4);
  TExpTokenPtr destination = GetNewExpTokenInstance();
  try {
    // 65537 exceeds the 16-bit range, so conversion must throw rather than keep the low-order
    // bits, which would give 1.
    ConvertConstant(*value, value->Value.data(), small, *destination);
    ADD_FAILURE() << "65537 converted into a small integer";
  } catch (const ETarnEngineError& error) {
    EXPECT_EQ(error.ErrorCode(), TARN_SQLPARSE);
  }
  // The same constant node is reused with new bytes; -300 fits the 16-bit range.
  const std::int32_t fits = -300;
  std::memcpy(value->Value.data(), &fits, 4);
  ASSERT_TRUE(ConvertConstant(*value, value->Value.data(), small, *destination));
  EXPECT_EQ(destination->DataType, dtSmallInt);
  EXPECT_EQ(ValueAs<std::int16_t>(*destination), -300);
}

TEST(FilterPreparation, TrailingStarAndCaseInsensitiveBecomeCompareNodes) {
  // The empty name stands for a NULL column: it is never set on the record.
  const std::string names[] = {"Smith", "Sm", "Sm*", "smith", "Jones", ""};
  struct TCase {
    std::string Text;
    bool NoPartial, CaseInsensitive;
    std::set<std::string> Expected;
  };
  // A trailing '*' makes = a prefix match unless NoPartial is set, and CaseInsensitive adds
  // lowercase 'smith'. The NULL row passes <> and NOT LIKE and matches Name = '', while LIKE '%'
  // rejects it.
  const TCase cases[] = {
      {"Name = 'Sm*'", false, false, {"Smith", "Sm", "Sm*"}},
      {"Name = 'Sm*'", true, false, {"Sm*"}},
      {"Name = 'Sm*'", false, true, {"Smith", "Sm", "Sm*", "smith"}},
      {"Name <> 'Sm*'", false, false, {"smith", "Jones", ""}},
      {"Name = 'SMITH'", false, true, {"Smith", "smith"}},
      {"Name = 'Smith'", false, false, {"Smith"}},
      {"Name = ''", false, false, {""}},
      {"Name LIKE 'Sm%'", false, false, {"Smith", "Sm", "Sm*"}},
      {"Name NOT LIKE 'Sm%'", false, false, {"smith", "Jones", ""}},
      {"Name LIKE 'S%h'", false, false, {"Smith"}},
      {"Name LIKE '%'", false, false, {"Smith", "Sm", "Sm*", "smith", "Jones"}},
  };
  for (const auto& c : cases) {
    TExpTokenPtr root = Verified(c.Text);
    ASSERT_TRUE(root);
    TExpTokenPtr prepared = Prepared(*root, c.NoPartial, c.CaseInsensitive);
    for (const auto& name : names) {
      TTestRecord record;
      if (!name.empty()) record.Set(col::kName, TextBytes(name));
      EXPECT_EQ(Holds(*prepared, record), c.Expected.count(name) == 1)
          << c.Text << " on '" << name << "' nopartial " << c.NoPartial << " ci " << c.CaseInsensitive;
    }
  }
  // The shapes an index can serve.
  TExpTokenPtr star = Prepared(*Verified("Name = 'Sm*'"));
  // 'Sm*' becomes a compare node matching the two-byte prefix "Sm", with the star removed from the
  // constant.
  EXPECT_EQ(star->NodeClass, enCOMPARE);
  EXPECT_EQ(star->PartialLength, 2);
  EXPECT_EQ(star->Right->StringValue(), "Sm");
  TExpTokenPtr like = Prepared(*Verified("Name NOT LIKE 'Sm%'"));
  // NOT LIKE with a pure prefix pattern becomes the same shape, with eoNE as its operator.
  EXPECT_EQ(like->NodeClass, enCOMPARE);
  EXPECT_EQ(like->Operator, eoNE);
  EXPECT_EQ(like->PartialLength, 2);
  EXPECT_FALSE(like->CaseInsensitive);
  EXPECT_EQ(like->Right->StringValue(), "Sm");
  // Patterns with text after a '%', or with a '_' before it, are not a plain prefix, so they stay
  // LIKE nodes.
  EXPECT_EQ(Prepared(*Verified("Name LIKE 'S%h'"))->NodeClass, enEXTBINARY);
  EXPECT_EQ(Prepared(*Verified("Name LIKE 'S_%'"))->NodeClass, enEXTBINARY);
}

// Worked: with Age 6, 6 + 1 > 6 holds and SUBSTRING('xABy' FROM 2 FOR 2) is 'AB', equal to
// UPPER('ab'). With Age 5, 6 > 6 fails.
TEST(FilterPreparation, ConstantSubtreesAreComputedOnce) {
  TExpTokenPtr root = Verified("Age + 1 > 2 * 3 AND SUBSTRING(Name FROM 1 + 1 FOR 2) = UPPER('ab')");
  ASSERT_TRUE(root);
  TExpTokenPtr prepared = Prepared(*root);
  // AND's right side: SUBSTRING(...) = 'AB' with FROM folded to 2.
  const TExpToken& compare = *prepared->Right;
  EXPECT_EQ(compare.Right->NodeClass, enCONST);
  EXPECT_EQ(compare.Right->StringValue(), "AB");
  const TExpToken& substring = *compare.Left;
  // The FROM expression 1 + 1 is replaced by the constant 2, while the column-dependent SUBSTRING
  // stays a function.
  EXPECT_EQ(substring.Arguments[1]->NodeClass, enCONST);
  EXPECT_EQ(ValueAs<std::int32_t>(*substring.Arguments[1]), 2);
  // The left compare's right side, 2 * 3, is folded too.
  EXPECT_EQ(prepared->Left->Right->NodeClass, enCONST);
  TTestRecord record;
  record.Set(col::kAge, Bytes<std::int32_t>(6)).Set(col::kName, TextBytes("xABy"));
  EXPECT_TRUE(Holds(*prepared, record));
  record.Set(col::kAge, Bytes<std::int32_t>(5));
  EXPECT_FALSE(Holds(*prepared, record));
}

// A sub-select standing in for the SQL layer: its single column's values.
class TValuesSubQuery : public TExpSubQuery {
 public:
  explicit TValuesSubQuery(std::vector<std::int32_t> values, bool withNull = false)
      : values_(std::move(values)), withNull_(withNull) {}
  int SubSelectColumnCount() const override { return 1; }
  // Types the tuple node as a 4-byte integer, matching Age.
  bool TypeSubSelectColumn(TExpToken& node) override {
    node.DataType = dtInteger;
    node.DataSize = 4;
    return true;
  }
  // Counts each call, then compares the value with each row through the evaluator's equality,
  // checking the NULL row first. A match on any row answers true.
  bool SubSelectContains(const TExpToken& value) override {
    ++calls;
    TExpTokenPtr row = GetNewExpTokenInstance();
    row->DataType = dtInteger;
    row->SetDataSize(4);
    if (withNull_) {
      row->IsNull = true;
      // Under the NULL rule of equality, only a NULL value matches this row.
      if (EvaluateComparison(eoEQ, value, *row, 0, 0)) return true;
      row->IsNull = false;
    }
    for (const std::int32_t v : values_) {
      std::memcpy(row->Value.data(), &v, 4);
      if (EvaluateComparison(eoEQ, value, *row, 0, 0)) return true;
    }
    return false;
  }
  int calls = 0;

 private:
  std::vector<std::int32_t> values_;
  bool withNull_;
};

// Verifies an ordinary IN list to obtain a typed tree. It then turns that tree into a sub-select
// membership test by switching the operator and replacing the list argument with a tuple node that
// points at the query, so the query must outlive the tree.
TExpTokenPtr SubSelectTree(TExpSubQuery& query, bool negated) {
  TExpTokenPtr root = Verified(negated ? "Age NOT IN (0)" : "Age IN (0)");
  root->Operator = negated ? eoNOTSUBIN : eoSUBIN;
  TExpTokenPtr tuple = GetNewExpTokenInstance();
  tuple->NodeClass = enTUPLE;
  tuple->SubQuery = &query;
  query.TypeSubSelectColumn(*tuple);
  root->SetArgumentExpToken(1, std::move(tuple));
  return root;
}

TEST(FilterPreparation, InWithASubSelectAsksTheQuery) {
  TValuesSubQuery query({2, 3, 5});
  TExpTokenPtr in = SubSelectTree(query, false);
  TExpTokenPtr notIn = SubSelectTree(query, true);
  TExpTokenPtr prepared = Prepared(*in);
  for (const std::int32_t age : {1, 2, 3, 4, 5}) {
    TTestRecord record;
    record.Set(col::kAge, Bytes(age));
    const bool member = age == 2 || age == 3 || age == 5;
    EXPECT_EQ(Holds(*in, record), member) << age;
    EXPECT_EQ(Holds(*prepared, record), member) << age;
    EXPECT_EQ(Holds(*notIn, record), !member) << age;
  }
  // Five ages times three trees: each evaluation asks the query once, the prepared tree included,
  // so nothing is cached between rows.
  EXPECT_EQ(query.calls, 15);
  // A NULL value is in a sub-select that has a NULL row (NULL = NULL).
  TValuesSubQuery withNull({7}, true);
  TExpTokenPtr nullIn = SubSelectTree(withNull, false);
  // The empty record leaves Age NULL, and the NULL row matches it.
  EXPECT_TRUE(Holds(*nullIn, TTestRecord{}));
  // This query has no NULL row, so a NULL Age is not a member.
  EXPECT_FALSE(Holds(*in, TTestRecord{}));
}

}  // namespace
}  // namespace tarn
