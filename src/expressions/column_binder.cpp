// The default word search of a column binder (see column_binder.h).
#include "expressions/column_binder.h"

#include "expressions/text_word_search.h"

namespace tarn {

std::int32_t TColumnBinder::TextSearch(const TExpToken& column, std::string_view searchText,
                                       std::string_view fieldText, bool occurs, std::uint16_t languageID,
                                       std::uint16_t sortID) {
  (void)column;
  // TEXTOCCURS: the match count, with the default text-index parameters; column is unused here.
  if (occurs) return TextOccurs(searchText, fieldText, TTextIndexParams::Defaults(), languageID, sortID);
  // TEXTSEARCH: 1 when the words match, else 0.
  return tarn::TextSearch(searchText, fieldText, TTextIndexParams::Defaults(), languageID, sortID) ? 1 : 0;
}

}  // namespace tarn
