// Word splitting of dot-command lines.
#include "tools/command_words.h"

namespace tarn::tools {

namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Runs of blanks separate words, so leading, trailing or repeated blanks make no words, and a line
// of blanks gives an empty vector.
std::vector<std::string> SplitCommandWords(std::string_view line) {
  std::vector<std::string> words;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && IsBlank(line[i])) ++i;
    if (i >= line.size()) break;
    std::string word;
    while (i < line.size() && !IsBlank(line[i])) {
      if (line[i] == '"') {
        ++i;
        // Inside quotes blanks are kept and "" adds one quote; a quote may open mid-word, so a"b
        // c"d is the one word ab cd, and an unclosed quote runs to the line's end.
        while (i < line.size()) {
          if (line[i] == '"') {
            if (i + 1 < line.size() && line[i + 1] == '"') {
              word += '"';
              i += 2;
              continue;
            }
            ++i;
            break;
          }
          word += line[i++];
        }
      } else {
        word += line[i++];
      }
    }
    // A word that was only "" stays as an empty string.
    words.push_back(word);
  }
  return words;
}

}  // namespace tarn::tools
