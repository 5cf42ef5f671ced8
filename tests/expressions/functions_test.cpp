// Ordinary and edge answers of the expression functions and of LIKE.
#include <gtest/gtest.h>

#include <cmath>

#include "evaluation_test_support.h"
#include "expressions/date_time_values.h"

namespace tarn {
namespace {

using namespace testing_support;

// Notes is set as a byte list without a terminating zero byte. It holds a sentence with an
// apostrophe, a comma and a hyphen for the word-search tests. City stays NULL.
TTestRecord Sample() {
  TTestRecord r;
  r.Set(col::kName, TextBytes("banana split"))
      .Set(col::kAge, Bytes<std::int32_t>(-42))
      .Set(col::kBirth, DateBytes("2008-03-02"))
      .Set(col::kStart, TimeBytes("13:05:07.250"))
      .Set(col::kStamp, StampBytes("2008-12-29 23:59:59.999"))
      .Set(col::kRatio, Bytes<double>(-2.5))
      .Set(col::kAmount, BcdBytes("-12.35"))
      .Set(col::kSmall, Bytes<std::int16_t>(7))
      .Set(col::kActive, Bytes<std::uint16_t>(1))
      .Set(col::kNotes, std::vector<std::uint8_t>{'T', 'h', 'e', ' ', 'c', 'a', 't', '\'', 's', ' ', 'w', 'h', 'i',
                                                  's', 'k', 'e', 'r', 's', ',', ' ', 'E', '-', 'M', 'A', 'I', 'L', ' ',
                                                  'w', 'h', 'i', 's', 'k', 'e', 'r', 's'});
  return r;
}

struct TCase {
  std::string Text;
  std::string Expected;
};

// The default record is built anew on each call.
void RunCases(const std::vector<TCase>& cases, const TTestRecord& record = Sample()) {
  for (const auto& c : cases) EXPECT_EQ(EvaluateText(c.Text, record), c.Expected) << c.Text;
}

// Positions are 1-based: 'an' starts at byte 2 of "banana split". OCCURS counts non-overlapping
// matches left to right, so 'ana' in "banana" counts once. REPLACE does not rescan inserted text,
// so replacing 'a' with 'aa' doubles each 'a' only once.
TEST(ExpressionFunctions, PosOccursReplace) {
  RunCases({
      {"POS('an' IN Name)", "2"},
      {"POS('split' IN Name)", "8"},
      {"POS('x' IN Name)", "0"},
      {"POS('banana split!' IN Name)", "0"},   // longer than the text
      {"POS('' IN Name)", "0"},                // an empty search text is never found
      {"POS('a' IN City)", "NULL"},
      {"OCCURS('an' IN Name)", "2"},
      {"OCCURS('ana' IN Name)", "1"},          // non-overlapping, left to right
      {"OCCURS('a' IN Name)", "3"},
      {"OCCURS('' IN Name)", "0"},
      {"OCCURS('q' IN Name)", "0"},
      {"OCCURS('a' IN City)", "NULL"},
      {"REPLACE('an' WITH 'AN' IN Name)", "'bANANa split'"},
      {"REPLACE('ana' WITH 'o' IN Name)", "'bona split'"},
      {"REPLACE('a' WITH '' IN Name)", "'bnn split'"},
      {"REPLACE('banana split' WITH '' IN Name)", "NULL"},  // empty result is NULL
      {"REPLACE('' WITH 'x' IN Name)", "'banana split'"},   // nothing to replace
      {"REPLACE('an' WITH 'an' IN Name)", "'banana split'"},
      {"REPLACE('a' WITH 'aa' IN Name)", "'baanaanaa split'"},
      {"REPLACE('a' WITH 'b' IN City)", "NULL"},
  });
}

TEST(ExpressionFunctions, PosAndReplaceStepOverDoubleByteCharacters) {
  // "\xB0\xA1" is one GBK character whose trail byte is 0xA1; a search for
  // "\xA1\xB0" must not match across two characters.
  TTestRecord r;
  // Two double-byte characters followed by 'a'. POS('a') answers 5, so positions count bytes.
  r.Set(col::kName, TextBytes("\xB0\xA1\xB0\xA1" "a"));
  RunCases({{"POS('\xA1\xB0' IN Name)", "0"},
            {"POS('\xB0\xA1' IN Name)", "1"},
            {"OCCURS('\xB0\xA1' IN Name)", "2"},
            {"POS('a' IN Name)", "5"},
            {"REPLACE('\xB0\xA1' WITH 'x' IN Name)", "'xxa'"}},
           r);
}

// A date part of a time value and a time part of a date value both give 0, while a string argument
// fails verification.
TEST(ExpressionFunctions, Extract) {
  RunCases({
      {"EXTRACT(YEAR FROM Birth)", "2008"},
      {"EXTRACT(MONTH FROM Birth)", "3"},
      {"EXTRACT(DAY FROM Birth)", "2"},
      {"EXTRACT(DAYOFWEEK FROM Birth)", "7"},  // 2008-03-02 was a Sunday
      {"EXTRACT(HOUR FROM Start)", "13"},
      {"EXTRACT(MINUTE FROM Start)", "5"},
      {"EXTRACT(SECOND FROM Start)", "7"},
      {"EXTRACT(YEAR FROM Start)", "0"},
      {"EXTRACT(WEEK FROM Start)", "0"},
      {"EXTRACT(HOUR FROM Birth)", "0"},
      {"EXTRACT(HOUR FROM Stamp)", "23"},
      {"EXTRACT(DAY FROM Stamp)", "29"},
      {"EXTRACT(YEAR FROM City)", "error: FROM argument of EXTRACT function must be a date, time, or timestamp in filter expression"},
  });
}

// The week rule: M is the first Monday on or after 1 January, a week
// earlier when after 4 January; k days from M (from the previous year's M
// when negative); week 1 when k is 364, else ceil((k + 1) / 7).
std::int32_t WeekByRule(int year, int month, int day) {
  // Encodes the date as a day number, the scale on which the differences below count days.
  std::int32_t date = 0;
  EXPECT_TRUE(TryEncodeDate(year, month, day, date));
  // Finds M for year y: the first day that DayOfWeek reports as 1 (Monday) on or after 1 January,
  // moved a week back when it is more than three days past 1 January. Worked: 1 January 2009 is a
  // Thursday and the first Monday is 5 January, four days later, so M is 29 December 2008.
  auto start = [](int y) {
    std::int32_t jan1 = 0;
    EXPECT_TRUE(TryEncodeDate(y, 1, 1, jan1));
    std::int32_t m = jan1;
    while (DayOfWeek(m) != 1) ++m;
    if (m > jan1 + 3) m -= 7;
    return m;
  };
  // A date before its own year's M is counted from the previous year's M. Worked: 2010-01-01
  // precedes 2010's M, which is 4 January, so k counts from 2008-12-29: 368 days, giving week 53.
  std::int32_t k = date - start(year);
  if (k < 0) k = date - start(year - 1);
  // Worked: 2008-12-29 is 364 days after 2008's M, which is 2007-12-31, so it is week 1.
  if (k == 364) return 1;
  // Integer form of ceil((k + 1) / 7): k from 0 to 6 gives 1, and k = 7 gives 2.
  return (k + 7) / 7;
}

TEST(ExpressionFunctions, ExtractWeek) {
  struct TWeek {
    int Y, M, D;
    std::int32_t Expected;
  };
  const TWeek weeks[] = {
      {2008, 1, 1, 1},   {2008, 1, 6, 1},    {2008, 1, 7, 2},   {2007, 12, 31, 1},  {2010, 1, 1, 53},
      {2010, 1, 3, 53},  {2010, 1, 4, 1},    {2008, 12, 29, 1}, {2009, 12, 31, 53}, {2012, 6, 15, 24},
  };
  // Each date is checked three ways: by the rule, by EXTRACT through the evaluator, and by
  // WeekOfYear directly.
  for (const auto& w : weeks) {
    char text[16];
    // Sixteen bytes hold "YYYY-MM-DD" and its terminating zero for the four-digit years used here.
    std::snprintf(text, sizeof text, "%04d-%02d-%02d", w.Y, w.M, w.D);
    TTestRecord r;
    r.Set(col::kBirth, DateBytes(text));
    EXPECT_EQ(WeekByRule(w.Y, w.M, w.D), w.Expected) << text;
    EXPECT_EQ(EvaluateText("EXTRACT(WEEK FROM Birth)", r), std::to_string(w.Expected)) << text;
    EXPECT_EQ(WeekOfYear(StrToAnsiDate(text)), w.Expected) << text;
  }
  // Every day of several years agrees with the rule, including year 1.
  for (int year : {1, 2, 1999, 2000, 2004, 2021}) {
    // The leap years 2000 and 2004 and the non-leap years 1999 and 2021 cover both year lengths,
    // while years 1 and 2 reach the lowest dates.
    for (int month = 1; month <= 12; ++month)
      for (int day = 1; day <= DaysInMonth(year, month); ++day) {
        std::int32_t date = 0;
        ASSERT_TRUE(TryEncodeDate(year, month, day, date));
        if (year == 1 && month == 1 && day < 8) continue;  // needs year 0 for the rule's helper
        ASSERT_EQ(WeekOfYear(date), WeekByRule(year, month, day)) << year << "-" << month << "-" << day;
      }
  }
  EXPECT_EQ(WeekOfYear(1), 1);  // 0001-01-01, a Monday
}

// Halves round away from zero: 2.5 gives 3 and -2.5 gives -3. Price and Big are not set in the
// sample record, so their results are NULL.
TEST(ExpressionFunctions, RoundAndAbs) {
  RunCases({
      {"ROUND(2.5)", "3"},
      {"ROUND(-2.5)", "-3"},
      {"ROUND(2.4)", "2"},
      {"ROUND(Ratio)", "-3"},
      {"ROUND(0.0 TO 3)", "0"},
      {"ROUND(1.23456 TO 3)", "1.235"},
      {"ROUND(-1.23456 TO 2)", "-1.23"},
      {"ROUND(Amount)", "bcd -12"},
      {"ROUND(Amount TO 1)", "bcd -12.4"},   // half away from zero
      {"ROUND(Amount TO 4)", "bcd -12.35"},
      {"ROUND(Price)", "NULL"},
      {"ABS(Age)", "42"},
      {"ABS(Ratio)", "2.5"},
      {"ABS(Amount)", "bcd 12.35"},
      {"ABS(Small)", "7"},
      {"ABS(Big)", "NULL"},
  });
  // ROUND(1.005 TO 2) follows the float formula: 1.005 / 0.1^2 lies just
  // below 100.5, so the result is 1.00, not 1.01.
  auto outcome = ParseText("ROUND(1.005 TO 2)", {.Verify = true});
  // No column is read, so evaluation runs without a binder.
  ASSERT_TRUE(outcome.Root);
  TExpTokenPtr v = EvaluateExpressionToken(*outcome.Root, nullptr, nullptr, 0, 0);
  // EXPECT_NEAR tolerates the float result rather than requiring an exact 1.00.
  EXPECT_NEAR(ValueAs<double>(*v), 1.0, 1e-12);
}

// Narrowing that does not fit the target type raises an error, while unreadable text converts to
// the zero value: 'abc' gives 0 as an integer, and an impossible date gives day 0.
TEST(ExpressionFunctions, Cast) {
  RunCases({
      {"CAST('abc' AS INTEGER)", "0"},
      {"CAST('123' AS INTEGER)", "123"},
      {"CAST(' -7 ' AS SMALLINT)", "-7"},
      {"CAST(Ratio AS INTEGER)", "-2"},          // truncated toward zero
      {"CAST(Amount AS INTEGER)", "-12"},
      {"CAST(Age AS CHAR(10))", "'-42'"},
      {"CAST(Ratio AS CHAR(10))", "'-2.5'"},
      {"CAST(Amount AS CHAR(10))", "'-12.35'"},
      {"CAST(Birth AS CHAR(12))", "'2008-03-02'"},
      {"CAST(Start AS CHAR(20))", "'01:05:07.250 PM'"},
      {"CAST(Active AS CHAR(5))", "'True'"},
      {"CAST(Birth AS TIMESTAMP)", "2008-03-02 12:00 AM"},
      {"CAST(Stamp AS DATE)", "2008-12-29"},
      {"CAST(Stamp AS TIME)", "11:59:59.999 PM"},
      {"CAST('2008-02-29' AS DATE)", "2008-02-29"},
      {"CAST('2008-02-30' AS DATE)", "0000-12-31"},  // unreadable: day 0, the zero value, no error
      {"CAST('1:05 pm' AS TIME)", "01:05 PM"},
      {"CAST('tRuE' AS BOOLEAN)", "true"},
      {"CAST(Age AS BOOLEAN)", "true"},
      {"CAST(Age AS FLOAT)", "-42"},
      {"CAST(Age AS DECIMAL(10,2))", "bcd -42"},
      {"CAST('12.3456' AS DECIMAL(10,2))", "bcd 12.35"},
      {"CAST(Ratio AS DECIMAL(10,1))", "bcd -2.5"},
      {"CAST(Name AS CHAR(6))", "'banana'"},
      {"CAST(City AS INTEGER)", "NULL"},
      {"CAST(Notes AS CHAR(7))", "'The cat'"},
      // Narrowing that does not fit raises instead of keeping low-order bits.
      {"CAST(70000 AS SMALLINT)", "error: Value out of range for the result type of expression 'CAST'"},
      {"CAST(-1 AS WORD)", "error: Value out of range for the result type of expression 'CAST'"},
      {"CAST(Age AS CHAR(2))", "error: Value out of range for the result type of expression 'CAST'"},
      {"CAST(1e300 AS INTEGER)", "error: Value out of range for the result type of expression 'CAST'"},
      {"CAST(65535 AS WORD)", "65535"},
  });
}

TEST(ExpressionFunctions, IfConvertsTheChosenValue) {
  // In every case the shown result takes the THEN argument's type. ELSE 2.5 under an integer THEN
  // shows 2, and ELSE Stamp under a date THEN shows only the date.
  RunCases({
      {"IF(Age < 0 THEN 1 ELSE 2.5)", "1"},
      {"IF(Age > 0 THEN 1 ELSE 2.5)", "2"},            // converted to the node's (integer) type
      {"IF(Age < 0 THEN 2.5 ELSE 1)", "2.5"},
      {"IF(Age > 0 THEN 2.5 ELSE Age)", "-42"},
      {"IF(Age < 0 THEN Birth ELSE Stamp)", "2008-03-02"},
      {"IF(Age > 0 THEN Birth ELSE Stamp)", "2008-12-29"},
      {"IF(Age < 0 THEN Amount ELSE 1)", "bcd -12.35"},
      {"IF(Age > 0 THEN Amount ELSE 3)", "bcd 3"},
      {"IF(City = 'x' THEN 'a' ELSE Name)", "'banana split'"},
      {"IF(City IS NULL THEN NULL ELSE Name)", "NULL"},
      {"IF(Age > 0 THEN 'a' ELSE City)", "NULL"},
  });
}

// Words match case-insensitively, and a trailing '*' matches any word starting with the text.
// TEXTOCCURS sums over the search words: 'mail whisk*' finds one MAIL and two whiskers, giving 3.
TEST(ExpressionFunctions, TextSearchAndTextOccurs) {
  RunCases({
      {"TEXTSEARCH('whisk*' IN Notes)", "true"},
      {"TEXTSEARCH('CATS' IN Notes)", "true"},       // the apostrophe is in neither set
      {"TEXTSEARCH('cat' IN Notes)", "false"},
      {"TEXTSEARCH('mail e' IN Notes)", "true"},     // E-MAIL gives E and MAIL
      {"TEXTSEARCH('the' IN Notes)", "true"},        // stop words are ignored
      {"TEXTSEARCH('the dog' IN Notes)", "false"},
      {"TEXTOCCURS('whiskers' IN Notes)", "2"},
      {"TEXTOCCURS('mail whisk*' IN Notes)", "3"},
      {"TEXTOCCURS('whisk* mail' IN Notes)", "1"},   // '*' only ending the text is a wildcard
      {"TEXTOCCURS('dog' IN Notes)", "0"},
      {"TEXTSEARCH('banana' IN Name)", "true"},
      {"TEXTSEARCH('bananas' IN Name)", "false"},
  });
  // A word of 70 letters is matched by its first 61.
  TTestRecord r;
  // With 70 'q's, a 61-letter search matches but a 60-letter one does not. Words are therefore
  // compared on their first 61 letters, and a shorter search word is not a prefix match.
  r.Set(col::kName, TextBytes(std::string(70, 'q')));
  RunCases({{"TEXTSEARCH('" + std::string(61, 'Q') + "' IN Name)", "true"},
            {"TEXTSEARCH('" + std::string(60, 'Q') + "' IN Name)", "false"}},
           r);
}

TEST(ExpressionFunctions, TextSearchUsesTheOwnersBinderAndNeedsAnOwner) {
  auto outcome = ParseText("TEXTOCCURS('abc' IN Name)", {.Verify = true});
  ASSERT_TRUE(outcome.Root);
  // A binder whose table has its own word search.
  struct TOwnSearch : TTestRecord {
    std::string Search, Text, Column;
    bool Occurs = false;
    std::uint16_t Language = 0;
    std::int32_t TextSearch(const TExpToken& column, std::string_view search, std::string_view text, bool occurs,
                            std::uint16_t languageID, std::uint16_t) override {
      Search = search;
      Text = text;
      Column = column.FieldName;
      Occurs = occurs;
      Language = languageID;
      return 17;
    }
  } record;
  // Copies only the column values; the overriding search is kept.
  record.Values = Sample().Values;
  // The last argument, 9, arrives as the language ID of the search.
  TExpTokenPtr v = EvaluateExpressionToken(*outcome.Root, nullptr, &record, 0, 9);
  EXPECT_EQ(Show(*v), "17");
  EXPECT_EQ(record.Search, "abc");
  EXPECT_EQ(record.Text, "banana split");
  EXPECT_EQ(record.Column, "Name");
  EXPECT_TRUE(record.Occurs);
  EXPECT_EQ(record.Language, 9);
  // Without its own, a binder matches with the default text-index parameters.
  TTestRecord plain = Sample();
  // The sample Name has no word 'abc', so the default matching counts 0, while 'banana' counts
  // once.
  EXPECT_EQ(Show(*EvaluateExpressionToken(*outcome.Root, nullptr, &plain, 0, 0)), "0");
  auto banana = ParseText("TEXTOCCURS('banana' IN Name)", {.Verify = true});
  ASSERT_TRUE(banana.Root);
  EXPECT_EQ(Show(*EvaluateExpressionToken(*banana.Root, nullptr, &plain, 0, 0)), "1");
  // A column without an owner answers 0 (TEXTOCCURS) and false (TEXTSEARCH).
  outcome.Root->Arguments[1]->Source = nullptr;
  record.Search.clear();
  EXPECT_EQ(Show(*EvaluateExpressionToken(*outcome.Root, nullptr, &record, 0, 0)), "0");
  EXPECT_EQ(record.Search, "");
  auto search = ParseText("TEXTSEARCH('banana' IN Name)", {.Verify = true});
  ASSERT_TRUE(search.Root);
  // Verification wraps TEXTSEARCH in a comparison with TRUE, so the function node is the left
  // operand.
  TExpToken* function = search.Root->Left.get();  // TEXTSEARCH(...) = TRUE
  ASSERT_NE(function, nullptr);
  function->Arguments[1]->Source = nullptr;
  EXPECT_EQ(Show(*EvaluateExpressionToken(*search.Root, nullptr, &plain, 0, 0)), "false");
}

TEST(ExpressionFunctions, StringFunctionsEdges) {
  // A start below 1 counts from the first character, so FROM 0 FOR 3 and FROM -5 FOR 2 both begin
  // at 'b'. A start past the 12-byte text, or a negative length, gives NULL, and an empty TRIM
  // result is NULL.
  RunCases({
      {"SUBSTRING(Name FROM 0 FOR 3)", "'ban'"},
      {"SUBSTRING(Name FROM -5 FOR 2)", "'ba'"},
      {"SUBSTRING(Name FROM 8)", "'split'"},
      {"SUBSTRING(Name FROM 13)", "NULL"},
      {"SUBSTRING(Name FROM 2147483647 FOR 2147483647)", "NULL"},
      {"SUBSTRING(Name FROM 12 FOR 99)", "'t'"},
      {"SUBSTRING(Name FROM 1 FOR -1)", "NULL"},
      {"TRIM(BOTH 'a' FROM 'aabaa')", "'b'"},
      {"TRIM(LEADING 'a' FROM 'aaaa')", "NULL"},
      {"TRIM(TRAILING 'x' FROM Name)", "'banana split'"},
      {"UPPER(Name)", "'BANANA SPLIT'"},
      {"LOWER('ABC' || Name)", "'abcbanana split'"},
      {"LENGTH(Name || Name)", "24"},
      {"UPPER(City)", "NULL"},
  });
}

TEST(ExpressionFunctions, LikePatterns) {
  struct TLike {
    std::string Value, Pattern;
    bool Expected;
  };
  // '%' matches any run, including none, and '_' matches exactly one character. A '%' in the value
  // is matched by '%' in the pattern like any other character. The comparison is case-sensitive at
  // language 0.
  const TLike cases[] = {
      {"ab", "ab%", true},       {"abc", "a_c", true},      {"ac", "a_c", false},   {"aXbYc", "a%b%c", true},
      {"abc", "%", true},        {"abc", "%%%", true},      {"abc", "abc%%", true}, {"ab", "abc%", false},
      {"abc", "_", false},       {"a", "_", true},          {"abc", "%c", true},    {"abcb", "%b", true},
      {"abcd", "%b", false},     {"aaa", "a%a%a", true},    {"aa", "a%a%a", false}, {"ABC", "abc", false},
      {"a%c", "a%c", true},      {"abc", "", false},        {"mississippi", "%ss%pi", true},
      {"mississippi", "m%s_s%p_", true}, {"mississippi", "m%s_s%p", false},
      {"\xB0\xA1" "b", "_b", true},      // one double-byte character
      {"\xB0\xA1" "b", "__b", false},
  };
  for (const auto& c : cases) {
    // Each case is checked directly, then through a parsed LIKE and NOT LIKE on the Name column.
    // The two paths must agree, and NOT LIKE must give the opposite answer in every case.
    EXPECT_EQ(MatchLikePattern(c.Value, c.Pattern, 0, 0), c.Expected) << c.Value << " LIKE " << c.Pattern;
    TTestRecord r;
    r.Set(col::kName, TextBytes(c.Value));
    const std::string text = "Name LIKE '" + c.Pattern + "'";
    // An empty pattern literal is NULL, so LIKE '' is false.
    EXPECT_EQ(EvaluateText(text, r), c.Expected ? "true" : "false") << text << " on " << c.Value;
    EXPECT_EQ(EvaluateText("Name NOT LIKE '" + c.Pattern + "'", r), c.Expected ? "false" : "true") << c.Value;
  }
}

}  // namespace
}  // namespace tarn
