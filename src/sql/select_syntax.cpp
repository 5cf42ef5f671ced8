// Source tables as written: the name's directory part and ".DAT" split off,
// and the duplicate correlation name check of the grammar.
#include "sql/select_syntax.h"

#include <string_view>

#include "platform/code_page.h"
#include "sql/sql_errors.h"

namespace tarn {

namespace {

// The table name without a directory part and without ".DAT"; the directory
// (with its separator) goes to directory.
std::string SplitTableName(const std::string& name, std::string& directory) {
  std::string table = name;
  directory.clear();
  const std::size_t slash = table.find_last_of("/\\");
  if (slash != std::string::npos) {
    directory = table.substr(0, slash + 1);
    table.erase(0, slash + 1);
  }
  if (table.size() >= 4 && AnsiSameText(std::string_view(table).substr(table.size() - 4), ".DAT")) {
    table.resize(table.size() - 4);
  }
  return table;
}

}  // namespace

void TSourceTableSyntax::SetTableName(const std::string& name) {
  const bool followName = CorrelationName.empty() || AnsiSameText(CorrelationName, TableName);
  TableName = SplitTableName(name, DatabaseName);
  if (followName) CorrelationName = TableName;
}

void TFromSyntax::CheckForDuplicateSourceTable(const std::string& name, std::size_t skip) const {
  for (std::size_t i = 0; i < Sources.size(); ++i) {
    if (i != skip && AnsiSameText(Sources[i].CorrelationName, name)) {
      RaiseSqlError("Duplicate table correlation name '" + name + "'" + " found in source tables");
    }
  }
}

}  // namespace tarn
