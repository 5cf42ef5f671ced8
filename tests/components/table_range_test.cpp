// Ranges through the key buffers (set, edit, apply, cancel, the applied
// copies) and the master link: a detail table follows its master's record
// through moves, inserts and deletes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "table_fixture.h"

namespace tarn::component_testing {
namespace {

using Strings = std::vector<std::string>;

class TableRangeTest : public TableTest {
 protected:
  // cities: CITY primary; people as in the fixture.
  TTarnTable& MakeCities() {
    TTarnTable& cities = NewTable("cities");
    cities.AddFieldDef("CITY", ftString, 20, true);
    cities.IndexDefs().Add("", "CITY", ixPrimary | ixUnique);
    cities.CreateTable();
    cities.Open();
    for (const char* city : {"Bergen", "Oslo", "Tromso"}) {
      cities.Append();
      cities.FieldByName("CITY").SetAsString(city);
      cities.Post();
    }
    cities.First();
    return cities;
  }
};

TEST_F(TableRangeTest, RangeEndsAreEditedAppliedAndCancelled) {
  TTarnTable& table = MakePeople();
  table.SetIndexName("ByCityAge");
  table.SetRangeStart();
  table.FieldByName("CITY").SetAsString("Oslo");
  table.SetKeyFieldCount(1);
  table.SetRangeEnd();
  table.FieldByName("CITY").SetAsString("Oslo");
  table.SetKeyFieldCount(1);
  // Nothing happens before ApplyRange.
  EXPECT_FALSE(table.Ranged());
  EXPECT_EQ(table.RecordCount(), 6);
  table.ApplyRange();
  EXPECT_TRUE(table.Ranged());
  EXPECT_EQ(Column(table, "ID"), (Strings{"3", "1", "6"}));
  // Narrowing the end on both fields through EditRangeEnd keeps the city.
  table.EditRangeEnd();
  EXPECT_EQ(table.FieldByName("CITY").AsString(), "Oslo");
  table.FieldByName("AGE").SetAsInteger(30);
  table.SetKeyFieldCount(2);
  table.ApplyRange();
  EXPECT_EQ(Column(table, "ID"), (Strings{"3", "1"}));
  // A cancelled edit leaves the buffer (and the range) as it was.
  table.EditRangeStart();
  table.FieldByName("CITY").SetAsString("Bergen");
  table.Cancel();
  table.ApplyRange();
  EXPECT_EQ(Column(table, "ID"), (Strings{"3", "1"}));
  table.CancelRange();
  EXPECT_FALSE(table.Ranged());
  EXPECT_EQ(table.RecordCount(), 6);
  // An open end: only a start.
  table.SetRangeStart();
  table.FieldByName("CITY").SetAsString("Oslo");
  table.SetKeyFieldCount(1);
  table.SetRangeEnd();
  table.ApplyRange();
  EXPECT_EQ(Column(table, "ID"), (Strings{"3", "1", "6", "4"}));
}

TEST_F(TableRangeTest, ApplyingTheSameRangeAgainDoesNotMoveTheCursor) {
  TTarnTable& table = MakePeople();
  table.SetIndexName("ByName");
  table.SetRange({std::string("b")}, {std::string("d")});
  EXPECT_EQ(Column(table, "NAME"), (Strings{"Bob", "Bob", "carl"}));
  table.First();
  table.Next();
  ASSERT_EQ(table.FieldByName("ID").AsString(), "6");
  table.ApplyRange();
  EXPECT_EQ(table.FieldByName("ID").AsString(), "6");
  // A different range moves to its first record.
  table.SetRange({std::string("c")}, {std::string("e")});
  EXPECT_EQ(table.FieldByName("NAME").AsString(), "carl");
  EXPECT_EQ(table.RecordCount(), 2);
  // Changing the index drops the range.
  table.SetIndexName("");
  EXPECT_FALSE(table.Ranged());
  EXPECT_EQ(table.RecordCount(), 6);
}

TEST_F(TableRangeTest, ADetailFollowsItsMasterThroughMovesInsertsAndDeletes) {
  TTarnTable& people = MakePeople();
  TTarnTable& cities = MakeCities();
  people.SetIndexFieldNames("CITY");
  people.SetMasterFields("CITY");
  people.SetMasterSource(&cities);
  EXPECT_EQ(Column(people, "ID"), (Strings{"5", "2"}));  // Bergen
  cities.Next();
  EXPECT_EQ(Column(people, "ID"), (Strings{"3", "1", "6"}));  // Oslo
  cities.Last();
  EXPECT_EQ(Column(people, "ID"), (Strings{"4"}));  // Tromso
  // A new master record: the detail follows it once posted; a new detail
  // record takes the master's value.
  cities.Append();
  cities.FieldByName("CITY").SetAsString("Alta");
  cities.Post();
  EXPECT_EQ(people.RecordCount(), 0);
  people.Append();
  EXPECT_EQ(people.FieldByName("CITY").AsString(), "Alta");
  people.FieldByName("ID").SetAsInteger(7);
  people.FieldByName("NAME").SetAsString("fay");
  people.Post();
  EXPECT_EQ(Column(people, "ID"), (Strings{"7"}));
  // Deleting the master moves it on; the detail follows.
  cities.First();
  ASSERT_EQ(cities.FieldByName("CITY").AsString(), "Alta");
  cities.Delete();
  ASSERT_EQ(cities.FieldByName("CITY").AsString(), "Bergen");
  EXPECT_EQ(Column(people, "ID"), (Strings{"5", "2"}));
  // Closing the master cancels the detail's range.
  cities.Close();
  EXPECT_FALSE(people.Ranged());
  EXPECT_EQ(people.RecordCount(), 7);
  // Opening the detail applies the master's range at once.
  cities.Open();
  people.Close();
  people.Open();
  EXPECT_EQ(people.RecordCount(), 2);
}

TEST_F(TableRangeTest, AMasterLinkMayNotLeadBackToTheTable) {
  TTarnTable& a = MakePeople();
  TTarnTable& b = MakeCities();
  EXPECT_EQ(ErrorOf([&] { a.SetMasterSource(&a); }), "Circular data links are not allowed.");
  b.SetMasterSource(&a);
  EXPECT_EQ(ErrorOf([&] { a.SetMasterSource(&b); }), "Circular data links are not allowed.");
  EXPECT_EQ(a.MasterSource(), nullptr);
}

}  // namespace
}  // namespace tarn::component_testing
