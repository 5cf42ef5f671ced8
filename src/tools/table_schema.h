// The structure of a table as CREATE TABLE-like text for the shell's .schema
// command, and as statements that create the table again for .dump: columns
// with their SQL types, sizes and options, the primary key and the table's
// options (the text index with its parameters), then one CREATE INDEX per
// secondary index.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "cursor/data_cursor.h"
#include "engine/data_directory.h"
#include "storage/formats/field_definition.h"

namespace tarn::tools {

// A table, column or index name as SQL writes it: in double quotes, each
// quote inside doubled.
std::string SqlName(std::string_view name);

// The SQL type words of a field: "INTEGER", "CHAR(20)", "DECIMAL(32,2)",
// "BLOB(0,1)"... Types SQL has no words for get their engine names
// ("CARDINAL", "EXTENDED", "VARBYTES(n)").
std::string SqlTypeText(const TFieldDefinition& def);

enum class TSchemaUse : std::uint8_t {
  // For people: what SQL cannot say shows as a comment (a password as
  // "/* ENCRYPTED */", an unknown language by its number).
  Describe,
  // Statements tarn runs back: the password is written (ENCRYPTED WITH), and a
  // table SQL cannot create (a CARDINAL, EXTENDED or VARBYTES column, an
  // unknown language) raises std::runtime_error naming what stands in the way.
  Dump,
};

struct TTableSql {
  std::string CreateTable;    // "CREATE TABLE ...);\n"
  std::string CreateIndexes;  // one "CREATE ... INDEX ...;\n" per secondary index
};

// The statements of the table the open cursor reads.
TTableSql TableSql(TDataCursor& cursor, TSchemaUse use);

// Opens the table read-only in the directory and describes it; engine errors
// (a missing table, a password the session lacks) are raised.
std::string TableSchemaText(TDataDirectory& directory, const std::string& tableName);

}  // namespace tarn::tools
