// Splitting texts into words and matching search words against them.
#include "expressions/text_word_search.h"

#include <algorithm>

#include "platform/code_page.h"
#include "platform/locale_services.h"
#include "expressions/expression_layer.h"
#include "expressions/text_code_page.h"

namespace tarn {

namespace {

// Language 0 compares with AnsiCompareStr, its result reduced to -1, 0 or 1. Any other language
// uses the operating system's comparison for that language and sort.
int CompareWords(std::string_view a, std::string_view b, std::uint16_t languageID, std::uint16_t sortID) {
  if (languageID == 0) {
    const int c = AnsiCompareStr(a, b);
    return c < 0 ? -1 : (c > 0 ? 1 : 0);
  }
  return OSCompareStrings(languageID, sortID, a, b, false);
}

std::string UpperWord(const std::string& word, std::uint16_t languageID, std::uint16_t sortID) {
  return languageID == 0 ? AnsiUpperCase(word) : OSUpperCase(languageID, sortID, word);
}

// Only the word's first prefix.size() bytes are compared, so a word shorter than the prefix never
// matches.
bool HasPrefix(std::string_view word, std::string_view prefix, std::uint16_t languageID, std::uint16_t sortID) {
  if (word.size() < prefix.size()) return false;
  return CompareWords(word.substr(0, prefix.size()), prefix, languageID, sortID) == 0;
}

}  // namespace

bool IsStopWord(const std::string& word, const TTextIndexParams& params, std::uint16_t languageID,
                std::uint16_t sortID) {
  // Stop words are compared with the same rule as words, so under a language they match by its
  // comparison, not by bytes.
  return std::any_of(params.StopWords.begin(), params.StopWords.end(), [&](const std::string& stop) {
    return CompareWords(stop, word, languageID, sortID) == 0;
  });
}

bool operator==(const TTextIndexParams& a, const TTextIndexParams& b) {
  // The stop words are compared element by element, so the same words in another order are not
  // equal.
  return a.StopWords == b.StopWords && a.SpaceChars == b.SpaceChars && a.IncludeChars == b.IncludeChars;
}

const TTextIndexParams& TTextIndexParams::Defaults() {
  static const TTextIndexParams defaults = [] {
    TTextIndexParams p;
    p.StopWords = {"A",  "AN",   "AND", "BE",   "FOR",  "HOW",  "IN",   "IS",    "IT",  "OF",  "ON",
                   "OR", "THAT", "THE", "THIS", "TO",   "WAS",  "WHAT", "WHEN", "WHICH", "WHY", "WILL"};
    for (int c = 1; c <= 32; ++c) p.SpaceChars.set(static_cast<std::size_t>(c));
    for (const char c : std::string_view("*+,-./:;<=>\\`")) p.SpaceChars.set(static_cast<unsigned char>(c));
    for (int c = 'A'; c <= 'Z'; ++c) p.IncludeChars.set(static_cast<std::size_t>(c));
    for (int c = 'a'; c <= 'z'; ++c) p.IncludeChars.set(static_cast<std::size_t>(c));
    for (int c = '0'; c <= '9'; ++c) p.IncludeChars.set(static_cast<std::size_t>(c));
    p.IncludeChars.set('_');
    // A byte in neither set vanishes without ending a word: "don't" gives the single word DONT.
    for (int c = 128; c <= 254; ++c) p.IncludeChars.set(static_cast<std::size_t>(c));
    return p;
  }();
  return defaults;
}

std::vector<TTextWord> CreateWordsList(std::string_view text, bool allowWildcard, const TTextIndexParams& params,
                                       std::uint16_t languageID, std::uint16_t sortID) {
  std::vector<TTextWord> words;
  std::string word;
  // Upper-cases the word and keeps the list sorted by binary search under the same comparison. A
  // repeat only raises its count: "the cat the" gives CAT 1 and THE 2.
  auto addWord = [&] {
    if (word.empty()) return;
    std::string upper = UpperWord(word, languageID, sortID);
    word.clear();
    auto at = std::lower_bound(words.begin(), words.end(), upper, [&](const TTextWord& w, const std::string& u) {
      return CompareWords(w.Word, u, languageID, sortID) < 0;
    });
    if (at != words.end() && CompareWords(at->Word, upper, languageID, sortID) == 0) {
      ++at->Count;
      return;
    }
    words.insert(at, TTextWord{std::move(upper), 1});
  };
  // A double-byte character of the table's code page is one character: its
  // lead byte alone decides whether it ends a word (space set), joins it
  // (include set) or vanishes, and it is never split by the 61-byte cut.
  const TTextCodePage codePage(languageID, sortID);
  for (std::size_t i = 0; i < text.size();) {
    // A length of at least 1 keeps the loop moving even if CharLength reports 0.
    const std::size_t length = std::max<std::size_t>(codePage.CharLength(text, i), 1);
    const auto c = static_cast<unsigned char>(text[i]);
    // The star is a wildcard only as the text's last byte. Elsewhere '*' is a default space
    // character, so "da*ta" gives DA and TA.
    if (length == 1 && c == '*' && allowWildcard && i + 1 == text.size()) {
      // A word already 61 bytes long loses its star and is then matched exactly. A lone "*"
      // becomes a word by itself.
      if (word.size() < kMaxTextWordLength) word += '*';
      i += length;
      continue;
    }
    if (params.SpaceChars.test(c)) {
      addWord();
    } else if (params.IncludeChars.test(c) && word.size() + length <= kMaxTextWordLength) {
      word.append(text.substr(i, length));
    }
    i += length;
  }
  addWord();
  return words;
}

namespace {

// Occurrences of one search word in the field's word list; -1 for a stop word.
std::int32_t CountWord(const TTextWord& search, const std::vector<TTextWord>& field, const TTextIndexParams& params,
                       std::uint16_t languageID, std::uint16_t sortID) {
  const std::string& w = search.Word;
  if (!w.empty() && w.back() == '*') {
    const std::string_view prefix(w.data(), w.size() - 1);
    // A lone star names no prefix: it is ignored, as the index search does.
    if (prefix.empty()) return -1;
    std::int32_t count = 0;
    for (const auto& f : field)
      if (HasPrefix(f.Word, prefix, languageID, sortID)) count += f.Count;
    return count;
  }
  // -1 makes a stop word count as found in TextSearch, and TextOccurs skips it.
  if (IsStopWord(w, params, languageID, sortID)) return -1;
  for (const auto& f : field)
    if (CompareWords(f.Word, w, languageID, sortID) == 0) return f.Count;
  return 0;
}

}  // namespace

bool TextSearch(std::string_view search, std::string_view fieldText, const TTextIndexParams& params,
                std::uint16_t languageID, std::uint16_t sortID) {
  const auto searchWords = CreateWordsList(search, true, params, languageID, sortID);
  const auto fieldWords = CreateWordsList(fieldText, false, params, languageID, sortID);
  // An empty search list, or one of only stop words, is true for every record.
  return std::all_of(searchWords.begin(), searchWords.end(), [&](const TTextWord& w) {
    return CountWord(w, fieldWords, params, languageID, sortID) != 0;
  });
}

std::int32_t TextOccurs(std::string_view search, std::string_view fieldText, const TTextIndexParams& params,
                        std::uint16_t languageID, std::uint16_t sortID) {
  const auto searchWords = CreateWordsList(search, true, params, languageID, sortID);
  const auto fieldWords = CreateWordsList(fieldText, false, params, languageID, sortID);
  std::int64_t total = 0;
  for (const auto& w : searchWords) {
    const std::int32_t n = CountWord(w, fieldWords, params, languageID, sortID);
    if (n > 0) total += n;
  }
  // The sum is kept in 64 bits and clamped to INT32_MAX rather than wrapping.
  return static_cast<std::int32_t>(std::min<std::int64_t>(total, INT32_MAX));
}

}  // namespace tarn
