// Shared pieces of the table component tests: a module with a session and a
// database component on the test directory, and tables made and filled
// through TTarnTable itself.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component_fixture.h"
#include "components/tarn_table.h"

namespace tarn::component_testing {

// One row of the people table.
struct PersonRow {
  std::int64_t Id;
  std::string Name;
  std::string City;
  std::int64_t Age;
};

inline std::vector<PersonRow> PeopleRows() {
  return {{1, "ann", "Oslo", 30},   {2, "Bob", "Bergen", 41}, {3, "carl", "Oslo", 25},
          {4, "Dora", "Tromso", 41}, {5, "eve", "Bergen", 19}, {6, "Bob", "Oslo", 52}};
}

class TableTest : public ComponentTest {
 protected:
  void SetUp() override {
    ComponentTest::SetUp();
    module_ = &NewOwner("Module");
    session_ = &NewSession("S", module_);
    database_ = std::make_unique<TTarnDatabase>(module_);
    database_->SetDatabaseName("DB");
    database_->SetDirectory(data_.Path());
    database_->SetSessionName("S");
  }
  void TearDown() override {
    tables_.clear();
    database_.reset();
    ComponentTest::TearDown();
  }

  TTarnTable& NewTable(const std::string& name) {
    tables_.push_back(std::make_unique<TTarnTable>(module_));
    TTarnTable& table = *tables_.back();
    table.SetSessionName("S");
    table.SetDatabaseName("DB");
    table.SetTableName(name);
    return table;
  }

  // people: ID integer primary index, NAME (case-insensitive index ByName),
  // CITY with AGE (ByCityAge), AGE descending (ByAgeDesc).
  TTarnTable& MakePeople(const std::string& name = "people", const std::vector<PersonRow>& rows = PeopleRows()) {
    TTarnTable& table = NewTable(name);
    table.AddFieldDef("ID", ftInteger, 0, true);
    table.AddFieldDef("NAME", ftString, 20);
    table.AddFieldDef("CITY", ftString, 20);
    table.AddFieldDef("AGE", ftInteger);
    table.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
    table.IndexDefs().Add("ByName", "NAME", ixCaseInsensitive);
    table.IndexDefs().Add("ByCityAge", "CITY;AGE", 0);
    table.IndexDefs().Add("ByAgeDesc", "AGE", ixDescending);
    table.CreateTable();
    table.Open();
    for (const PersonRow& row : rows) Append(table, row);
    return table;
  }

  static void Append(TTarnTable& table, const PersonRow& row) {
    table.Append();
    table.FieldByName("ID").SetAsLargeInt(row.Id);
    table.FieldByName("NAME").SetAsString(row.Name);
    table.FieldByName("CITY").SetAsString(row.City);
    table.FieldByName("AGE").SetAsLargeInt(row.Age);
    table.Post();
  }

  // The values of a field over the table's view, in its order.
  static std::vector<std::string> Column(TTarnTable& table, const std::string& field) {
    std::vector<std::string> values;
    for (table.First(); !table.Eof(); table.Next()) values.push_back(table.FieldByName(field).AsString());
    return values;
  }

  TComponent* module_ = nullptr;
  TTarnSession* session_ = nullptr;
  std::unique_ptr<TTarnDatabase> database_;
  std::vector<std::unique_ptr<TTarnTable>> tables_;
};

}  // namespace tarn::component_testing
