// TColumnBinder: how expression trees reach the columns of the rows they are
// verified and evaluated against. Verification resolves a column node by its
// name; evaluation reads a resolved column from a record; TEXTSEARCH and
// TEXTOCCURS match words in a column's text. Cursors, filter sources and the
// SQL layer's plans and row sources implement it.
#pragma once

#include <cstdint>
#include <string_view>

#include "expressions/exp_token.h"

namespace tarn {

class TColumnBinder {
 public:
  virtual ~TColumnBinder() = default;

  // Finds the column named by node.FieldName (qualified by node.TableName
  // when not empty), fills FieldNumber, Source, DataType, SubType, DataSize
  // and Decimals, and answers true; false when there is no such column.
  virtual bool Resolve(TExpToken& node) = 0;

  // Fills result's value and IsNull for the resolved column node (result is
  // a copy of the column node) from the record.
  virtual void Read(const std::uint8_t* record, TExpToken& result) = 0;

  // Word search of TEXTSEARCH (occurs false: answers 1 for a match, else 0)
  // and TEXTOCCURS (occurs true: the number of matches) in fieldText, the
  // text of the resolved column. languageID and sortID are the evaluation's.
  // This one uses the default text-index parameters; a binder whose columns
  // belong to a table with its own parameters answers with those.
  virtual std::int32_t TextSearch(const TExpToken& column, std::string_view searchText, std::string_view fieldText,
                                  bool occurs, std::uint16_t languageID, std::uint16_t sortID);

 protected:
  TColumnBinder() = default;
  TColumnBinder(const TColumnBinder&) = default;
  TColumnBinder& operator=(const TColumnBinder&) = default;
};

}  // namespace tarn
