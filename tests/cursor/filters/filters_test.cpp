// Filters against the in-memory source: every filter form gives the same
// records with indexes as record by record; indexed conditions read no
// record, an AND evaluates its record-by-record side only on the records the
// indexed side kept; the 90% rule, OR with an unindexed field, text search,
// restarts, the complement of large ranges, callback filters, keeping a
// bitmap current, and the errors of filter text.
#include "cursor/filter.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/errors.h"
#include "cursor/filter_expression.h"
#include "cursor/filter_optimizer.h"
#include "expressions/ansi_text_forms.h"
#include "memory_filter_source.h"

namespace tarn {
namespace {

using test_support::MakeField;
using test_support::TextOf;
using test_support::TFieldValue;
using test_support::TTestIndex;
using test_support::TMemoryFilterSource;
using test_support::ValueOf;

// Field numbers start at 1 and follow the order of PeopleFields, so a number minus one is the
// field's place in Fields(), as the text-search test does with kNotes - 1.
enum : std::uint16_t { kName = 1, kAge = 2, kScore = 3, kBorn = 4, kCity = 5, kNotes = 6 };

std::vector<TFieldDefinition> PeopleFields() {
  return {MakeField("Name", dtString, 12), MakeField("Age", dtInteger), MakeField("Score", dtFloat),
          MakeField("Born", dtDate),       MakeField("City", dtString, 12), MakeField("Notes", dtString, 40)};
}

struct TIndexChoice {
  bool Indexes = true;
  bool CityIndex = true;
};

// 80 people from a fixed seed, three of them deleted.
void FillPeople(TMemoryFilterSource& source) {
  // The fixed seed gives every People object the same rows, so the indexed and the unindexed
  // tables in the equivalence test hold identical data and only the evaluation path differs.
  std::mt19937 random(77);
  // pick(n) draws uniformly from 0 to n - 1; for example, pick(9) chooses one of the nine names.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n - 1)(random); };
  const char* names[] = {"Smith", "smith", "Smythe", "Jones", "Brown", "SMITH", "Baker", "", "Sm"};
  const char* cities[] = {"Paris", "Rome", "Oslo", ""};
  const char* notes[] = {"red apple", "green apple pie", "smart phone", "jones and smith", "smalltalk rules", "",
                         "the apple of smalltalk"};
  const double scores[] = {-1.5, 0.0, 2.5, 10.0};
  for (int i = 0; i < 80; ++i) {
    std::vector<TFieldValue> row(6);
    row[0] = TextOf(names[pick(9)]);
    // When pick(8) returns 0 the Age value stays default-constructed, so roughly one row in eight
    // lacks an age. The same holds for Score and Born with one in six, which gives the IS NULL
    // forms records to find.
    if (pick(8) != 0) row[1] = ValueOf<std::int32_t>(pick(10));
    if (pick(6) != 0) row[2] = ValueOf<double>(scores[pick(4)]);
    // Born spreads over the converted date plus 0 to 9, which covers the ranges that the Born
    // filter forms test.
    if (pick(6) != 0) row[3] = ValueOf<std::int32_t>(StrToAnsiDate("2000-01-01") + pick(10));
    row[4] = TextOf(cities[pick(4)]);
    row[5] = TextOf(notes[pick(7)]);
    source.Append(row);
  }
  // These three numbers come after the appends, so they are record numbers of rows that exist.
  // LiveRecords drops them, and they are never candidates.
  for (std::int32_t r : {5, 40, 77}) source.Delete(r);
}

// With Indexes off, nothing is added and every filter must be evaluated record by record.
// Otherwise Name gets a two-field index with Age, a case-insensitive index of its own, and Notes
// gets a text index.
void AddPeopleIndexes(TMemoryFilterSource& source, const TIndexChoice& choice) {
  if (!choice.Indexes) return;
  source.AddIndex({.Position = 1, .Fields = {kName, kAge}});
  source.AddIndex({.Position = 2, .Fields = {kName}, .CaseInsensitive = true});
  source.AddIndex({.Position = 3, .Fields = {kAge}});
  source.AddIndex({.Position = 4, .Fields = {kScore}, .Descending = true});
  source.AddIndex({.Position = 5, .Fields = {kBorn}, .Unique = false});
  if (choice.CityIndex) source.AddIndex({.Position = 6, .Fields = {kCity}, .Descending = true});
  source.AddTextIndex({kNotes});
}

// The scan walks record numbers from 1 through the count of physical records used and keeps those
// whose first byte is kRecordLive.
std::set<std::int32_t> LiveRecords(TMemoryFilterSource& source) {
  std::set<std::int32_t> live;
  const std::uint8_t* record = nullptr;
  for (std::int32_t r = 1; r <= source.FilterPhysicalRecordsUsed(); ++r)
    if (source.ReadFilterRecord(r, record) && record[0] == kRecordLive) live.insert(r);
  return live;
}

// Sets the candidates (the live records) and updates until no restart.
std::set<std::int32_t> KeptRecords(TMemoryFilterSource& source, TFilter& filter) {
  const std::set<std::int32_t> live = LiveRecords(source);
  // The counters are reset after the LiveRecords scan, so the reads and navigations seen by the
  // caller come only from the Update calls below.
  source.RecordReads = 0;
  source.Navigations = 0;
  // Each attempt rebuilds the bitmap from the live records, because an update that asked for a
  // restart may have left it partly changed. Five attempts that all restart count as a failure.
  for (int attempt = 0; attempt < 5; ++attempt) {
    TRecordsBitmap& bitmap = filter.Bitmap();
    bitmap.SetNumOfBits(source.FilterPhysicalRecordsUsed());
    bitmap.ClearBits();
    for (std::int32_t r : live) bitmap.SetBit(r);
    // Update answers false to ask for a restart, and the loop then starts over from the full set
    // of candidates.
    if (!filter.Update()) continue;
    std::set<std::int32_t> kept;
    // Only the live records are read back, so bits outside the candidate set never reach the
    // result.
    for (std::int32_t r : live)
      if (bitmap.IsBitSet(r)) kept.insert(r);
    return kept;
  }
  ADD_FAILURE() << "the filter kept restarting";
  return {};
}

// Rows and indexes are set up in the constructor, so every filter made through Filter sees a
// complete table. The language ID goes to the source.
class People {
 public:
  explicit People(std::uint16_t languageID = 0, const TIndexChoice& choice = {})
      : source(PeopleFields(), languageID) {
    FillPeople(source);
    AddPeopleIndexes(source, choice);
  }
  // The text is prepared against this object's own source, and the optimisation level is known as
  // soon as the TFilter exists, since the tests read OptimizeLevel right after this call.
  std::unique_ptr<TFilter> Filter(const std::string& text, TCountCheck countCheck = TCountCheck::On,
                                  const TFilterTextOptions& options = {}) {
    return std::make_unique<TFilter>(source, PrepareFilterExpression(source, text, options),
                                     TFilterOptions{.CountCheck = countCheck});
  }
  TMemoryFilterSource source;
};

// The forms cover comparisons on each field type, negations, IN, BETWEEN, NULL tests, LIKE, star
// prefixes, UPPER, constants on the left, mixed AND/OR/NOT trees and text search. The list is
// built once.
const std::vector<std::string>& FilterForms() {
  static const std::vector<std::string> forms = {
      "Age = 3", "Age <> 3", "Age < 3", "Age <= 3", "Age > 3", "Age >= 3", "Age BETWEEN 2 AND 5",
      "Age NOT BETWEEN 2 AND 5", "Age IN (1, 3, 7)", "Age NOT IN (1, 3, 7)", "Age IS NULL", "Age IS NOT NULL",
      "Age < 2.5", "Age = 2.5", "Age > 9", "Age < 0", "Name = ''", "Name <> ''", "Name = 'Smith'", "Name <> 'Smith'",
      "Name < 'Smith'", "Name <= 'Smith'", "Name > 'Smith'", "Name >= 'Sm'", "Name = 'Sm*'", "Name <> 'Sm*'",
      "Name LIKE 'Sm%'", "Name NOT LIKE 'Sm%'", "Name LIKE '%th'", "UPPER(Name) = 'SMITH'", "UPPER(Name) > 'SMITH'",
      "UPPER(Name) = 'smith'", "Name IN ('Smith', 'Jones')", "Name NOT IN ('Smith', 'Jones', '')",
      "Name BETWEEN 'B' AND 'Sm'", "3 < Age", "'Smith' = Name", "9 >= Age", "NOT (Age = 3)",
      "NOT (Age IS NULL)", "Age = 3 AND Name = 'Smith'", "Age = 3 OR Name = 'Jones'", "Age > 2 AND Name LIKE '%o%'",
      "Name LIKE '%o%' AND Age > 2", "NOT (Age > 5 OR Name LIKE '%o%')", "Age > 2 AND NOT (City = 'Rome') AND Score >= 0",
      "(Age < 2 OR Age > 7) AND (Name = 'Smith' OR Name = 'Brown')", "City IS NULL OR Age = 1", "Score < 2.5",
      "Score > -1.5", "Score = 0", "Score BETWEEN -1.5 AND 2.5", "Born >= '2000-01-05'", "Born < '2000-01-03'",
      "Born = '2000-01-04'", "City = 'Paris'", "City > 'Oslo'", "TEXTSEARCH('apple' IN Notes)",
      "TEXTSEARCH('apple sm*' IN Notes)", "TEXTSEARCH('sm* apple' IN Notes)", "TEXTSEARCH('smith jones' IN Notes) AND Age > 3",
      "NOT TEXTSEARCH('apple' IN Notes)"};
  return forms;
}

// Name becomes the instance suffix, LanguageID goes to both tables, CountCheck goes to each
// filter, and CaseInsensitive goes into the filter text options.
struct TEquivalenceCase {
  std::string Name;
  std::uint16_t LanguageID;
  TCountCheck CountCheck;
  bool CaseInsensitive;
};

class FilterEquivalence : public ::testing::TestWithParam<TEquivalenceCase> {};

TEST_P(FilterEquivalence, IndexedAndRecordByRecordSelectTheSameRecords) {
  const TEquivalenceCase& c = GetParam();
  People indexed(c.LanguageID);
  // Same rows, no indexes: this table's results are the reference.
  People plain(c.LanguageID, {.Indexes = false});
  int optimised = 0;
  for (const std::string& text : FilterForms()) {
    SCOPED_TRACE(text);
    auto withIndexes = indexed.Filter(text, c.CountCheck, {.CaseInsensitive = c.CaseInsensitive});
    auto withoutIndexes = plain.Filter(text, c.CountCheck, {.CaseInsensitive = c.CaseInsensitive});
    // Without indexes no filter may be optimised, so the expected set is always computed record by
    // record.
    EXPECT_EQ(withoutIndexes->OptimizeLevel(), olNone);
    const std::set<std::int32_t> expected = KeptRecords(plain.source, *withoutIndexes);
    const std::set<std::int32_t> got = KeptRecords(indexed.source, *withIndexes);
    EXPECT_EQ(got, expected);
    // A fully optimised filter must get its answer from index navigation alone.
    if (withIndexes->OptimizeLevel() == olFull) {
      ++optimised;
      EXPECT_EQ(indexed.source.RecordReads, 0);
    }
  }
  // Requiring more than 20 fully optimised forms keeps the equality above from holding merely
  // because the indexed table also fell back to record evaluation.
  EXPECT_GT(optimised, 20);
}

INSTANTIATE_TEST_SUITE_P(
    Tables, FilterEquivalence,
    ::testing::Values(TEquivalenceCase{"Ansi", 0, TCountCheck::On, false},
                      TEquivalenceCase{"AnsiNoCountCheck", 0, TCountCheck::Off, false},
                      TEquivalenceCase{"AnsiCaseInsensitive", 0, TCountCheck::On, true},
                      TEquivalenceCase{"English", 0x0409, TCountCheck::On, false},
                      TEquivalenceCase{"EnglishCaseInsensitive", 0x0409, TCountCheck::Off, true}),
    [](const ::testing::TestParamInfo<TEquivalenceCase>& info) { return info.param.Name; });

TEST(Filters, IndexedEqualityReadsNoRecord) {
  People people;
  auto filter = people.Filter("Name = 'Smith'");
  EXPECT_EQ(filter->OptimizeLevel(), olFull);
  const auto kept = KeptRecords(people.source, *filter);
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(people.source.RecordReads, 0);
  // At least one index navigation shows that the index produced the result.
  EXPECT_GE(people.source.Navigations, 1);
  // The comparison of UPPER(Name) uses the case-insensitive index.
  auto upper = people.Filter("UPPER(Name) = 'SMITH'");
  EXPECT_EQ(upper->OptimizeLevel(), olFull);
  // The case-insensitive index also finds the other spellings of the name, so more records are
  // kept than by the exact comparison.
  EXPECT_GT(KeptRecords(people.source, *upper).size(), kept.size());
  EXPECT_EQ(people.source.RecordReads, 0);
  // The index position is the same after optimising and building.
  EXPECT_EQ(people.source.FilterIndexPosition(), 255);
}

// Both operand orders are tried; in each, the optimiser must put the indexed comparison on the
// left.
TEST(Filters, AndEvaluatesTheOtherSideOnlyOnTheIndexedMatches) {
  for (const std::string text : {"Age = 3 AND City LIKE '%a%'", "City LIKE '%a%' AND Age = 3"}) {
    SCOPED_TRACE(text);
    People people;
    auto ageOnly = people.Filter("Age = 3");
    const std::size_t matches = KeptRecords(people.source, *ageOnly).size();
    ASSERT_GT(matches, 0u);
    auto filter = people.Filter(text);
    EXPECT_EQ(filter->OptimizeLevel(), olPartial);
    EXPECT_EQ(filter->Expression()->Left->OptimizeLevel, olFull);  // the indexed side first
    KeptRecords(people.source, *filter);
    // Reads equal the Age = 3 matches. For example, if Age = 3 keeps 8 records, then LIKE is
    // evaluated exactly 8 times.
    EXPECT_EQ(people.source.RecordReads, static_cast<int>(matches));
  }
}

// In this table of 100 rows, every tenth row is Jones (10 rows), rows 0 to 94 have Age 1 (95 rows)
// and the last 5 have Age 2.
TEST(Filters, NinetyPercentRuleAppliesOnlyToNestedConditions) {
  TMemoryFilterSource source(PeopleFields());
  for (int i = 0; i < 100; ++i)
    source.Append({TextOf(i % 10 == 0 ? "Jones" : "Smith"), ValueOf<std::int32_t>(i < 95 ? 1 : 2)});
  source.AddIndex({.Position = 1, .Fields = {kAge}});
  source.AddIndex({.Position = 2, .Fields = {kName}});
  auto make = [&](const std::string& text, TCountCheck check) {
    return std::make_unique<TFilter>(source, PrepareFilterExpression(source, text, {}),
                                     TFilterOptions{.CountCheck = check});
  };
  // Nested in an AND, Age = 1 (95%) is left to record evaluation; the name
  // comparison moves to the left.
  auto nested = make("Age = 1 AND Name = 'Jones'", TCountCheck::On);
  EXPECT_EQ(nested->OptimizeLevel(), olPartial);
  // The Name comparison now sits on the left of the AND, and its constant is Jones.
  EXPECT_EQ(nested->Expression()->Left->Right->StringValue(), "Jones");
  EXPECT_EQ(nested->Expression()->Right->OptimizeLevel, olNone);
  EXPECT_EQ(KeptRecords(source, *nested).size(), 10u);
  // Age = 1 is evaluated only on the 10 Jones rows that the Name index kept, so there are 10
  // reads.
  EXPECT_EQ(source.RecordReads, 10);
  // Without count checks, or alone at the top, it uses the index.
  EXPECT_EQ(make("Age = 1 AND Name = 'Jones'", TCountCheck::Off)->OptimizeLevel(), olFull);
  auto top = make("Age = 1", TCountCheck::On);
  EXPECT_EQ(top->OptimizeLevel(), olFull);
  // More than half of the table: built as the complement of the keys below
  // and above the range.
  EXPECT_EQ(KeptRecords(source, *top).size(), 95u);
  EXPECT_EQ(source.RecordReads, 0);
  // There are two navigations: one for the keys below the range and one for the keys above it.
  EXPECT_EQ(source.Navigations, 2);
  auto small = make("Age = 2", TCountCheck::On);
  EXPECT_EQ(KeptRecords(source, *small).size(), 5u);
  // Five records are few enough to be read straight from one navigation of the range.
  EXPECT_EQ(source.Navigations, 1);
  // IN: one element over the limit refuses the index when nested.
  EXPECT_EQ(make("Name = 'Jones' AND Age IN (2, 1)", TCountCheck::On)->Expression()->Right->OptimizeLevel, olNone);
  EXPECT_EQ(make("Name = 'Jones' AND Age IN (2, 3)", TCountCheck::On)->OptimizeLevel(), olFull);
}

TEST(Filters, OrUsesIndexesOnlyWhenBothSidesHaveThem) {
  // Without a City index, any condition on City can only be evaluated record by record.
  People people(0, {.CityIndex = false});
  auto both = people.Filter("Age = 3 OR Name = 'Jones'");
  EXPECT_EQ(both->OptimizeLevel(), olFull);
  KeptRecords(people.source, *both);
  EXPECT_EQ(people.source.RecordReads, 0);
  const auto liveCount = static_cast<int>(LiveRecords(people.source).size());
  auto one = people.Filter("Age = 3 OR City = 'Paris'");
  EXPECT_EQ(one->OptimizeLevel(), olNone);
  const auto kept = KeptRecords(people.source, *one);
  // Record by record over the candidates (the live records).
  EXPECT_EQ(people.source.RecordReads, liveCount);
  People plain(0, {.Indexes = false});
  auto reference = plain.Filter("Age = 3 OR City = 'Paris'");
  // The result must still match the unindexed table.
  EXPECT_EQ(kept, KeptRecords(plain.source, *reference));
}

TEST(Filters, TextSearchWithAStarWordAndAPlainWord) {
  People people;
  // The star stays on a word that ends the search text.
  auto filter = people.Filter("TEXTSEARCH('apple sm*' IN Notes)");
  EXPECT_EQ(filter->OptimizeLevel(), olFull);
  const auto kept = KeptRecords(people.source, *filter);
  EXPECT_EQ(people.source.RecordReads, 0);
  // Only "the apple of smalltalk" has a word starting with SM and APPLE.
  const std::uint8_t* record = nullptr;
  ASSERT_FALSE(kept.empty());
  for (std::int32_t r : kept) {
    ASSERT_TRUE(people.source.ReadFilterRecord(r, record));
    const TFieldDefinition& notes = people.source.Fields()[kNotes - 1];
    // The field's text starts one byte after its offset.
    EXPECT_STREQ(reinterpret_cast<const char*>(record + notes.FieldOffset + 1), "the apple of smalltalk");
  }
}

TEST(Filters, RestartMakesUpdateAnswerFalseAndTheNextCallSucceeds) {
  for (const std::string text : {"Age = 3", "Name LIKE '%o%'", "Age > 2 AND Name LIKE '%o%'"}) {
    SCOPED_TRACE(text);
    People people;
    auto filter = people.Filter(text);
    const std::set<std::int32_t> expected = KeptRecords(people.source, *filter);
    TRecordsBitmap& bitmap = filter->Bitmap();
    const std::set<std::int32_t> live = LiveRecords(people.source);
    // The source is told to request one restart. Update must answer false and use up that request,
    // leaving the counter at 0.
    people.source.RestartsToReport = 1;
    // The candidates are reset by hand, as KeptRecords does, so this Update sees the same input as
    // the later ones.
    bitmap.ClearBits();
    for (std::int32_t r : live) bitmap.SetBit(r);
    EXPECT_FALSE(filter->Update());
    EXPECT_EQ(people.source.RestartsToReport, 0);
    EXPECT_EQ(KeptRecords(people.source, *filter), expected);
  }
}

TEST(Filters, NotEqualToNullSelectsValuesAndEqualToNullSelectsNulls) {
  People people;
  auto nulls = people.Filter("Name = ''");
  auto values = people.Filter("Name <> ''");
  const auto a = KeptRecords(people.source, *nulls), b = KeptRecords(people.source, *values);
  EXPECT_FALSE(a.empty());
  EXPECT_FALSE(b.empty());
  // With disjoint sets whose sizes add up to the live count, every live record falls into exactly
  // one of the two filters.
  EXPECT_EQ(a.size() + b.size(), LiveRecords(people.source).size());
  for (std::int32_t r : a) EXPECT_EQ(b.count(r), 0u);
}

TEST(Filters, CallbackFilterKeepsWhatTheCallbackKeeps) {
  People people;
  // The callback captures nothing, so it reaches the expected source through this static.
  static const TFilterSource* expected = nullptr;
  expected = &people.source;
  auto even = [](std::int32_t owner, TFilterSource& source, const std::uint8_t*, std::int32_t r) {
    EXPECT_EQ(owner, 7);
    EXPECT_EQ(&source, expected);
    return r % 2 == 0;
  };
  TFilter filter(people.source, 7, even, {.Order = TFilterOrder::AfterOthers, .CountCheck = TCountCheck::On});
  EXPECT_TRUE(filter.IsCallback());
  EXPECT_TRUE(filter.AfterOthers());
  EXPECT_EQ(filter.OptimizeLevel(), olNone);
  const auto kept = KeptRecords(people.source, filter);
  // Each live record is kept exactly when its record number is even.
  for (std::int32_t r : LiveRecords(people.source)) EXPECT_EQ(kept.count(r), r % 2 == 0 ? 1u : 0u);
}

TEST(Filters, UpdateRecordAndDeleteRecordKeepTheBitmapCurrent) {
  People people;
  auto filter = people.Filter("Age = 3");
  filter->Activate();
  EXPECT_TRUE(filter->IsActive());
  KeptRecords(people.source, *filter);
  // The count is taken before the two appends; the bitmap must grow to cover both new numbers.
  const std::int32_t n = people.source.FilterPhysicalRecordsUsed();
  const std::int32_t yes = people.source.Append({TextOf("New"), ValueOf<std::int32_t>(3)});
  const std::int32_t no = people.source.Append({TextOf("Newer"), ValueOf<std::int32_t>(4)});
  const std::uint8_t* record = nullptr;
  ASSERT_TRUE(people.source.ReadFilterRecord(yes, record));
  filter->UpdateRecord(yes, record);
  ASSERT_TRUE(people.source.ReadFilterRecord(no, record));
  filter->UpdateRecord(no, record);
  EXPECT_EQ(filter->Bitmap().GetNumOfBits(), n + 2);
  EXPECT_TRUE(filter->Bitmap().IsBitSet(yes));
  // The record with Age 4 fails Age = 3, so its bit stays clear after UpdateRecord.
  EXPECT_FALSE(filter->Bitmap().IsBitSet(no));
  filter->DeleteRecord(yes);
  EXPECT_FALSE(filter->Bitmap().IsBitSet(yes));
  filter->Deactivate();
  EXPECT_FALSE(filter->IsActive());
}

TEST(Filters, ResetFilterExpressionRecomputesTheLevel) {
  People people;
  auto filter = people.Filter("Name LIKE '%o%'");
  EXPECT_EQ(filter->OptimizeLevel(), olNone);
  // Each reset recomputes the level: olNone for LIKE alone, then olFull for the indexed equality.
  filter->ResetFilterExpression(PrepareFilterExpression(people.source, "Age = 3", {}));
  EXPECT_EQ(filter->OptimizeLevel(), olFull);
  TExpTokenPtr kept = PrepareFilterExpression(people.source, "Age = 3 AND Name LIKE '%o%'", {});
  // The raw pointer leaves the tree with the test, and the next check shows that the filter uses
  // that same tree.
  filter->ResetFilterExpression(kept.get());
  EXPECT_EQ(filter->OptimizeLevel(), olPartial);
  EXPECT_EQ(filter->Expression(), kept.get());
}

TEST(Filters, NothingIsOptimisedWhereTheSourceForbidsIt) {
  People people;
  // With optimisation forbidden by the source, even an OR of two indexed comparisons stays at
  // olNone on every node and is answered by reading records.
  people.source.Optimize = false;
  auto filter = people.Filter("Age = 3 OR Name = 'Smith'");
  EXPECT_EQ(filter->OptimizeLevel(), olNone);
  EXPECT_EQ(filter->Expression()->Left->OptimizeLevel, olNone);
  EXPECT_FALSE(KeptRecords(people.source, *filter).empty());
  EXPECT_GT(people.source.RecordReads, 0);
}

TEST(Filters, FilterOptimizeLevelOfSeveralFilters) {
  const std::vector<std::pair<std::vector<TOptimizeLevel>, TOptimizeLevel>> cases = {
      {{}, olNone},
      {{olFull, olFull}, olFull},
      {{olNone, olNone}, olNone},
      {{olFull, olNone}, olPartial},
      {{olPartial}, olPartial},
  };
  // An empty list gives olNone, all olFull gives olFull, all olNone gives olNone, any mix gives
  // olPartial, and one olPartial stays olPartial.
  for (const auto& [levels, expected] : cases) EXPECT_EQ(GetFilterOptimizeLevel(levels), expected);
}

// Chains of any length are optimised and built without recursing.
TEST(Filters, LongChainsAreBuiltWithAFlatStack) {
  // A chain of 60000 conditions makes a tree as deep as the chain is long.
  constexpr int kChain = 60000;
  People people;
  std::string text = "Age = 0";
  // The OR chain names every age from 0 to 59999, which includes all ages 0 to 9 in the table, so
  // it must keep the same records as Age IS NOT NULL.
  for (int i = 1; i < kChain; ++i) text += " OR Age = " + std::to_string(i);
  // With count checks off, no condition in the chain is refused for matching too many records.
  auto anyAge = people.Filter(text, TCountCheck::Off);
  EXPECT_EQ(anyAge->OptimizeLevel(), olFull);
  EXPECT_EQ(KeptRecords(people.source, *anyAge), KeptRecords(people.source, *people.Filter("Age IS NOT NULL")));
  EXPECT_EQ(people.source.RecordReads, 0);
  // An AND chain with one condition evaluated per record, which moves to
  // the right of its AND.
  text = "Name LIKE '%o%' AND Age >= 0";
  // The appended conditions compare against 100 and above, which no age reaches, so the chain
  // keeps exactly what the two-condition filter keeps.
  for (int i = 0; i < kChain; ++i) text += " AND Age <> " + std::to_string(100 + i);
  auto chain = people.Filter(text, TCountCheck::Off);
  EXPECT_EQ(chain->OptimizeLevel(), olPartial);
  const auto kept = KeptRecords(people.source, *chain);
  EXPECT_FALSE(kept.empty());
  EXPECT_EQ(kept, KeptRecords(people.source, *people.Filter("Name LIKE '%o%' AND Age >= 0")));
}

struct TTextError {
  std::string Text;
  std::string Expected;  // the error's extra text, or a part of it
};

// Every bad text must throw ETarnEngineError with TARN_INVALIDFILTER, and its error text must
// contain the expected fragment.
TEST(FilterText, ErrorsAreInvalidFilter) {
  People people;
  const std::vector<TTextError> cases = {
      {"", "filter expression is empty"},
      {"   ", "filter expression is empty"},
      {"Age + 1", "filter expression must be a boolean expression"},
      {"Name", "filter expression must be a boolean expression"},
      {"Age = 1 Name", "filter expression"},
      {"Nobody = 1", "filter expression"},
  };
  for (const TTextError& c : cases) {
    SCOPED_TRACE(c.Text);
    try {
      PrepareFilterExpression(people.source, c.Text, {});
      // Reached only if preparation did not throw.
      ADD_FAILURE() << "no error";
    } catch (const ETarnEngineError& error) {
      EXPECT_EQ(error.ErrorCode(), TARN_INVALIDFILTER);
      EXPECT_NE(error.ErrorText().find(c.Expected), std::string::npos) << error.ErrorText();
    }
  }
}

// The operator is flipped so the field is on the left: 10 < Age becomes Age > 10 (eoGT). Age < 10
// is unchanged.
TEST(FilterText, ConstantOnTheLeftIsMirrored) {
  People people;
  const std::vector<std::pair<std::string, TExpOperator>> cases = {
      {"10 < Age", eoGT}, {"10 > Age", eoLT}, {"10 <= Age", eoGE}, {"10 >= Age", eoLE}, {"10 = Age", eoEQ},
      {"10 <> Age", eoNE}, {"Age < 10", eoLT}};
  for (const auto& [text, op] : cases) {
    SCOPED_TRACE(text);
    TExpTokenPtr root = PrepareFilterExpression(people.source, text, {});
    EXPECT_EQ(root->Operator, op);
    EXPECT_EQ(root->Left->NodeClass, enFIELD);
    EXPECT_EQ(root->Right->NodeClass, enCONST);
  }
  // Through NOT and AND as well.
  TExpTokenPtr root = PrepareFilterExpression(people.source, "NOT (3 < Age) AND 'x' = Name", {});
  // Under NOT, the comparison is the NOT node's left child, and it was flipped there too.
  EXPECT_EQ(root->Left->Left->Operator, eoGT);
  EXPECT_EQ(root->Left->Left->Left->NodeClass, enFIELD);
  EXPECT_EQ(root->Right->Left->NodeClass, enFIELD);
}

TEST(FilterText, PrefixAndCaseOptionsMakeCompareNodes) {
  People people;
  TExpTokenPtr prefix = PrepareFilterExpression(people.source, "Name = 'Sm*'", {});
  EXPECT_EQ(prefix->NodeClass, enCOMPARE);
  // The prefix length counts the characters before the star, so 'Sm*' gives 2.
  EXPECT_EQ(prefix->PartialLength, 2);
  TExpTokenPtr noPartial = PrepareFilterExpression(people.source, "Name = 'Sm*'", {.NoPartialCompare = true});
  EXPECT_EQ(noPartial->PartialLength, 0);
  TExpTokenPtr noCase = PrepareFilterExpression(people.source, "Name = 'smith'", {.CaseInsensitive = true});
  EXPECT_EQ(noCase->NodeClass, enCOMPARE);
  EXPECT_TRUE(noCase->CaseInsensitive);
  // A case-insensitive comparison needs the case-insensitive index.
  TFilter filter(people.source, std::move(noCase), {});
  EXPECT_EQ(filter.OptimizeLevel(), olFull);
  // The result must match the UPPER(Name) = 'SMITH' filter in size.
  EXPECT_EQ(KeptRecords(people.source, filter).size(),
            KeptRecords(people.source, *people.Filter("UPPER(Name) = 'SMITH'")).size());
}

}  // namespace
}  // namespace tarn
