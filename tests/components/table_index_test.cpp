// The table component's name, opening and index selection, and key searches
// (SetKey/GotoKey/GotoNearest/FindKey/FindNearest) over indexes of several
// kinds: unique primary, case-insensitive, composite, descending.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_fixture.h"

namespace tarn::component_testing {
namespace {

using TableIndexTest = TableTest;

TEST_F(TableIndexTest, ATableNameWithADirectoryMovesTheDirectoryIntoTheDatabaseName) {
  TTarnTable& table = NewTable("");
  table.SetTableName(data_.Path() + "/sub/people");
  EXPECT_EQ(table.TableName(), "people");
  EXPECT_EQ(table.DatabaseName(), data_.Path() + "/sub/");
  table.SetTableName("C:\\data\\orders");
  EXPECT_EQ(table.TableName(), "orders");
  EXPECT_EQ(table.DatabaseName(), "C:/data/");
  // An in-memory table keeps the whole name.
  table.SetDatabaseName("memory");
  EXPECT_TRUE(table.InMemory());
  table.SetTableName("a/b");
  EXPECT_EQ(table.TableName(), "a/b");
  EXPECT_EQ(table.EngineVersion(), "3.08");
  table.SetEngineVersion("9.99");
  EXPECT_EQ(table.EngineVersion(), "3.08");
}

TEST_F(TableIndexTest, OpeningAndCreatingWithoutATableNameAreRefused) {
  TTarnTable& table = NewTable("");
  EXPECT_EQ(ErrorOf([&] { table.Open(); }), "Missing table name.");
  EXPECT_EQ(ErrorOf([&] { table.CreateTable(); }), "Missing table name.");
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(table.Exists());
}

TEST_F(TableIndexTest, IndexDefsAreReadFromTheTablePrimaryFirst) {
  MakePeople().Close();
  TTarnTable& table = NewTable("people");
  const TIndexDefs& defs = table.IndexDefs();
  ASSERT_EQ(defs.Count(), 4);
  EXPECT_EQ(defs.Items(0).Fields, "ID");
  EXPECT_EQ(defs.Items(0).Options, ixPrimary | ixUnique);
  EXPECT_EQ(defs.Items(1).Name, "ByName");
  EXPECT_EQ(defs.Items(1).Options, ixCaseInsensitive);
  EXPECT_EQ(defs.Items(2).Fields, "CITY;AGE");
  EXPECT_EQ(defs.Items(3).Options, ixDescending);
  std::vector<std::string> names;
  table.GetIndexNames(names);
  EXPECT_EQ(names, (std::vector<std::string>{"ByName", "ByCityAge", "ByAgeDesc"}));
  // Reading them did not open the table, and they are not stored definitions.
  EXPECT_FALSE(table.Active());
  EXPECT_FALSE(table.StoreDefs());
  EXPECT_TRUE(table.Exists());
}

TEST_F(TableIndexTest, IndexDefsGoStaleWhenIndexesChange) {
  MakePeople().Close();
  TTarnTable& table = NewTable("people");
  ASSERT_EQ(table.IndexDefs().Count(), 4);
  table.AddIndex("ByCity", "CITY", 0);
  ASSERT_EQ(table.IndexDefs().Count(), 5);
  EXPECT_EQ(table.IndexDefs().Items(4).Name, "ByCity");
  table.DeleteIndex("ByName");
  EXPECT_EQ(table.IndexDefs().Find("ByName"), nullptr);
  // On an open table the index changes need it exclusively.
  table.Open();
  EXPECT_EQ(EngineCodeOf([&] { table.DeleteAllIndexes(); }), TARN_NEEDEXCLACCESS);
  table.Close();
  table.SetExclusive(true);
  table.Open();
  table.DeleteAllIndexes();
  EXPECT_EQ(table.IndexDefs().Count(), 0);
}

TEST_F(TableIndexTest, TheIndexIsChosenByNameOrByFieldNames) {
  TTarnTable& table = MakePeople();
  EXPECT_EQ(Column(table, "ID"), (std::vector<std::string>{"1", "2", "3", "4", "5", "6"}));
  table.SetIndexName("ByAgeDesc");
  EXPECT_EQ(Column(table, "AGE"), (std::vector<std::string>{"52", "41", "41", "30", "25", "19"}));
  table.SetIndexFieldNames("city ; age");
  EXPECT_EQ(table.IndexName(), "");
  EXPECT_EQ(table.IndexFieldNames(), "city ; age");
  EXPECT_EQ(Column(table, "ID"), (std::vector<std::string>{"5", "2", "3", "1", "6", "4"}));
  // The leading field of an index chooses it too.
  table.SetIndexFieldNames("CITY");
  EXPECT_EQ(table.IndexFieldCount(), 2);
  EXPECT_EQ(table.IndexFields(1).Name(), "AGE");
  EXPECT_EQ(ErrorOf([&] { table.IndexFields(2); }), "Field index out of range.");
  EXPECT_EQ(ErrorOf([&] { table.SetIndexFieldNames("AGE;CITY"); }), "No index for fields 'AGE;CITY'");
  // A refused selection keeps the previous one.
  EXPECT_EQ(table.IndexFieldNames(), "CITY");
  table.SetIndexName("");
  EXPECT_EQ(Column(table, "ID").front(), "1");
  // A selection made while closed applies at opening.
  table.Close();
  table.SetIndexName("ByName");
  table.Open();
  EXPECT_EQ(Column(table, "NAME"), (std::vector<std::string>{"ann", "Bob", "Bob", "carl", "Dora", "eve"}));
}

struct FindCase {
  const char* Index;  // IndexFieldNames
  std::vector<TFieldValue> Values;
  bool Found;
  std::int64_t ExpectedId;  // the record current afterwards (FindKey), or FindNearest's
};

TEST_F(TableIndexTest, FindKeyAndFindNearestOverIndexKinds) {
  TTarnTable& table = MakePeople();
  const std::vector<FindCase> cases = {
      {"ID", {std::int64_t{4}}, true, 4},
      {"ID", {std::int64_t{9}}, false, 0},
      // Case-insensitive: any case finds; the first of equal keys comes first.
      {"NAME", {std::string("BOB")}, true, 2},
      {"NAME", {std::string("CARL")}, true, 3},
      {"NAME", {std::string("bz")}, false, 3},
      // Composite: one field (a prefix) or both.
      {"CITY;AGE", {std::string("Oslo")}, true, 3},
      {"CITY;AGE", {std::string("Oslo"), std::int64_t{52}}, true, 6},
      {"CITY;AGE", {std::string("Oslo"), std::int64_t{31}}, false, 6},
      {"CITY;AGE", {std::string("Paris")}, false, 4},
      // Descending (record IDs of equal keys too): the nearest is the next in
      // the index's own order.
      {"AGE", {std::int64_t{41}}, true, 4},
      {"AGE", {std::int64_t{35}}, false, 1},
  };
  for (const FindCase& c : cases) {
    SCOPED_TRACE(std::string(c.Index) + " " + std::to_string(c.ExpectedId));
    table.SetIndexFieldNames(c.Index);
    table.Last();
    const std::string before = table.FieldByName("ID").AsString();
    EXPECT_EQ(table.FindKey(c.Values), c.Found);
    // A miss leaves the record shown where it was.
    EXPECT_EQ(table.FieldByName("ID").AsString(), c.Found ? std::to_string(c.ExpectedId) : before);
    table.First();
    table.FindNearest(c.Values);
    if (c.ExpectedId != 0) {
      EXPECT_EQ(table.FieldByName("ID").AsLargeInt(), c.ExpectedId);
    }
  }
}

TEST_F(TableIndexTest, SetKeyEditKeyAndTheSearchKeyBuffer) {
  TTarnTable& table = MakePeople();
  table.SetIndexName("ByName");
  table.SetKey();
  EXPECT_EQ(table.State(), dsSetKey);
  table.FieldByName("NAME").SetAsString("dora");
  // Only index fields can be written in the set-key state.
  EXPECT_EQ(ErrorOf([&] { table.FieldByName("CITY").SetAsString("x"); }), "Field CITY is not in the current index.");
  EXPECT_TRUE(table.GotoKey());
  EXPECT_EQ(table.FieldByName("ID").AsString(), "4");
  // EditKey keeps the key; Cancel restores the buffer as it was.
  table.EditKey();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "dora");
  table.FieldByName("NAME").SetAsString("eve");
  table.Cancel();
  EXPECT_EQ(table.State(), dsBrowse);
  table.EditKey();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "dora");
  table.KeyFieldCount();
  table.Post();
  // SetKey clears it.
  table.SetKey();
  EXPECT_TRUE(table.FieldByName("NAME").IsNull());
  table.FieldByName("NAME").SetAsString("c");
  table.GotoNearest();
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "carl");
  EXPECT_EQ(table.State(), dsBrowse);
  EXPECT_EQ(ErrorOf([&] { table.KeyFieldCount(); }), "Table is not in edit or insert mode.");
}

TEST_F(TableIndexTest, KeyOperationsNeedAnIndexWithFields) {
  TTarnTable& table = NewTable("loose");
  table.AddFieldDef("A", ftInteger);
  table.CreateTable();
  table.Open();
  table.Append();
  table.FieldByName("A").SetAsInteger(1);
  table.Post();
  EXPECT_EQ(ErrorOf([&] { table.FindKey({std::int64_t{1}}); }), "No fields defined for the current index.");
  EXPECT_EQ(ErrorOf([&] { table.SetRange({std::int64_t{1}}, {std::int64_t{1}}); }),
            "No fields defined for the current index.");
  EXPECT_EQ(table.State(), dsBrowse);
}

TEST_F(TableIndexTest, LocateOnAnotherIndexsFieldsUsesThatIndex) {
  TTarnTable& table = MakePeople();
  ASSERT_EQ(table.IndexName(), "");
  EXPECT_TRUE(table.Locate("CITY;AGE", {std::string("Oslo"), std::int64_t{52}}));
  EXPECT_EQ(table.FieldByName("ID").AsString(), "6");
  // The case-insensitive index serves a case-insensitive locate.
  EXPECT_TRUE(table.Locate("NAME", {std::string("DORA")}, loCaseInsensitive));
  EXPECT_EQ(table.FieldByName("ID").AsString(), "4");
  EXPECT_FALSE(table.Locate("NAME", {std::string("DORA")}));
  EXPECT_EQ(table.FieldByName("ID").AsString(), "4");
  // Walking on from the found record follows the table's own index.
  table.Next();
  EXPECT_EQ(table.FieldByName("ID").AsString(), "5");
}

TEST_F(TableIndexTest, GotoCurrentFollowsAnotherTableOnTheSameTable) {
  TTarnTable& table = MakePeople();
  TTarnTable& other = NewTable("people");
  other.SetIndexName("ByCityAge");
  other.Open();
  other.First();
  other.Next();  // Bergen 41: ID 2
  table.GotoCurrent(other);
  EXPECT_EQ(table.FieldByName("ID").AsString(), "2");
  // Equal keys of a non-unique index: the very record is found.
  table.SetIndexName("ByName");
  table.Last();
  other.SetIndexName("");
  other.Last();  // ID 6, "Bob" like ID 2
  table.GotoCurrent(other);
  EXPECT_EQ(table.FieldByName("ID").AsString(), "6");
  TTarnTable& stranger = MakePeople("people2");
  EXPECT_EQ(ErrorOf([&] { table.GotoCurrent(stranger); }), "Source and destination tables are incompatible.");
}

}  // namespace
}  // namespace tarn::component_testing
