// The shell's .dump: a table written as the SQL that makes it again (CREATE
// TABLE with its options, one INSERT per row, CREATE INDEX per secondary
// index), in forms that read back to the same bytes: floats in their
// shortest exact decimal form, BCD through CAST of its digits, dates and
// times in the engine's literal forms, BYTES, binary BLOBs and memos that
// hold zero bytes as binary literals X'...', and NOAUTOINC so an
// auto-increment column keeps its values.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "cursor/data_cursor.h"
#include "engine/data_directory.h"
#include "storage/formats/field_definition.h"

namespace tarn::tools {

// The SQL literal of a field value that is not NULL and not a BLOB, value
// holding the field's bytes as TDataCursor::GetField gives them. A float
// that is not a number or infinite raises std::runtime_error: SQL has no
// literal for it.
std::string SqlValueLiteral(const TFieldDefinition& def, const std::uint8_t* value);

// Writes the statements of the table and answers its language (whose code
// page its text is in). The table is opened read-only; a table SQL cannot
// make raises std::runtime_error before anything is written, engine errors
// are raised as they come.
std::uint16_t DumpTable(TDataDirectory& directory, const std::string& tableName, std::ostream& out);

}  // namespace tarn::tools
