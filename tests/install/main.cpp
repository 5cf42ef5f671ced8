// The application of the installed-package check: a table made and searched
// through TTarnTable, the same rows counted through TTarnQuery, and an engine
// error caught by its type.
#include <cstdint>
#include <iostream>
#include <string>

#include "components/tarn_query.h"
#include "components/tarn_table.h"
#include "core/errors.h"

// Takes one argument, the database directory, and exits 2 without it; any std::exception escaping
// the steps prints it and exits 1.
int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: app DIRECTORY\n";
    return 2;
  }
  try {
    tarn::TTarnTable table(nullptr);
    table.SetDatabaseName(argv[1]);
    table.SetTableName("words");
    table.AddFieldDef("ID", tarn::ftInteger, 0, true);
    table.AddFieldDef("WORD", tarn::ftString, 20);
    table.IndexDefs().Add("", "ID", tarn::ixPrimary | tarn::ixUnique);
    table.CreateTable();
    table.Open();
    for (std::int32_t id = 1; id <= 3; ++id) {
      table.Append();
      table.FieldByName("ID").SetAsInteger(id);
      // The row with ID n gets n copies of 'w', so the FindKey for 2 below prints "found ww".
      table.FieldByName("WORD").SetAsString(std::string(static_cast<std::size_t>(id), 'w'));
      table.Post();
    }
    if (table.FindKey({std::int64_t{2}})) std::cout << "found " << table.FieldByName("WORD").AsString() << "\n";
    table.Close();

    tarn::TTarnQuery query(nullptr);
    query.SetDatabaseName(argv[1]);
    query.SQL().Add("SELECT COUNT(*) AS N FROM words WHERE ID >= :least");
    // With IDs 1 to 3 written above, the bound 2 counts two rows, printed as "counted 2".
    query.ParamByName("least").SetAsInteger(2);
    query.Open();
    std::cout << "counted " << query.FieldByName("N").AsInteger() << "\n";
    query.Close();

    // The closed table object is reused; only its name changes before the open that must fail.
    table.SetTableName("missing");
    try {
      table.Open();
    } catch (const tarn::ETarnEngineError& error) {
      // Any other engine error prints "another error" and main still returns 0.
      std::cout << (error.ErrorCode() == tarn::TARN_OSENOENT ? "no table missing" : "another error") << "\n";
    }
  } catch (const std::exception& e) {
    std::cerr << "app: " << e.what() << "\n";
    return 1;
  }
  return 0;
}
