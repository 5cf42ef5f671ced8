// The parse results of INSERT, UPDATE and DELETE: the target and the other
// source tables as SELECT reads them, the assigned columns and values as
// written, and the statement's options. Binding reads them and never changes
// them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "expressions/exp_token.h"
#include "sql/select_syntax.h"

namespace tarn {

// One assigned column: an INSERT column list item or the left side of a SET
// item ('*' for an INSERT without a column list).
struct TAssignedColumnSyntax {
  std::string ColumnName;
  std::string CorrelationName;
  std::string ColumnText;  // as written, for messages
  TExpTokenPtr Column;     // the parsed column reference
};

// One assigned value: an INSERT value or the right side of a SET item.
struct TAssignedValueSyntax {
  std::string ValueText;  // as written, line breaks removed
  TExpTokenPtr Expression;
};

// COMMIT INTERVAL n [FLUSH] or COMMIT FLUSH.
struct TCommitSyntax {
  std::int32_t Interval = 0;  // rows between two commits, positive when given
  bool IntervalGiven = false;
  bool Flush = false;  // each commit forces the data to disk
};

// The target is Sources.front() (the only source).
struct TInsertSyntax : TFromSyntax {
  std::vector<TAssignedColumnSyntax> Columns;
  std::vector<TAssignedValueSyntax> Values;  // VALUES; empty for INSERT ... SELECT
  TDataQuery* Select = nullptr;              // INSERT ... SELECT (owned by the statement)
  bool SuppressAutoInc = false;              // NOAUTOINC
  TCommitSyntax Commit;
};

// The target is Sources.front(); FROM may join further tables.
struct TUpdateSyntax : TFromSyntax {
  std::vector<TAssignedColumnSyntax> Columns;
  std::vector<TAssignedValueSyntax> Values;
  bool SuppressAutoInc = false;
  TCommitSyntax Commit;
};

// The target is Sources.front().
struct TDeleteSyntax : TFromSyntax {
  TCommitSyntax Commit;
};

}  // namespace tarn
