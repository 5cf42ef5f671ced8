// A program that ends without closing its tables or the default session: the
// exit closes whatever is still open, cleanly (no access to an object already
// destroyed at exit), and every posted record is in the table afterwards.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "component_fixture.h"
#include "components/tarn_table.h"

namespace tarn::component_testing {
namespace {

using ProgramExitTest = ComponentTest;

// Makes a table with rows 1..n in the directory through the default session.
void MakeAndFill(const std::string& directory, int n, TTarnTable& table) {
  table.SetDatabaseName(directory);
  table.SetTableName("left_open");
  table.AddFieldDef("ID", ftInteger, 0, true);
  table.AddFieldDef("NAME", ftString, 20);
  table.IndexDefs().Add("", "ID", ixPrimary | ixUnique);
  table.CreateTable();
  table.Open();
  for (int i = 1; i <= n; ++i) {
    table.Append();
    table.FieldByName("ID").SetAsInteger(i);
    table.FieldByName("NAME").SetAsString("row " + std::to_string(i));
    table.Post();
  }
}

TEST_F(ProgramExitTest, ExitWithTablesStillOpenIsCleanAndKeepsThePostedRecords) {
  constexpr int kRows = 50;
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The table stays open: exit runs the static destructors with it, as a
    // program's return from main would.
    static TTarnTable* table = new TTarnTable(nullptr);
    try {
      MakeAndFill(data_.Path(), kRows, *table);
    } catch (...) {
      _exit(3);
    }
    std::exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "the program ended by signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);

  TTarnTable table(nullptr);
  table.SetDatabaseName(data_.Path());
  table.SetTableName("left_open");
  table.Open();
  std::vector<std::string> names;
  for (table.First(); !table.Eof(); table.Next()) names.push_back(table.FieldByName("NAME").AsString());
  ASSERT_EQ(names.size(), static_cast<std::size_t>(kRows));
  for (int i = 1; i <= kRows; ++i) EXPECT_EQ(names[static_cast<std::size_t>(i - 1)], "row " + std::to_string(i));
  table.Close();
  EXPECT_TRUE(table.VerifyTable());
}

}  // namespace
}  // namespace tarn::component_testing
