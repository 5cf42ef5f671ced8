// Input lines from a stream, and the history file's place.
#include "tools/line_reader.h"

#include <cstdlib>
#include <istream>
#include <ostream>

namespace tarn::tools {

std::optional<std::string> TStreamLineReader::ReadLine(std::string_view prompt) {
  if (promptOut_ != nullptr) *promptOut_ << prompt << std::flush;
  std::string line;
  if (!std::getline(in_, line)) {
    // After the last prompt, the shell's next output starts a line of its own.
    if (promptOut_ != nullptr) *promptOut_ << '\n' << std::flush;
    return std::nullopt;
  }
  return line;
}

bool TStreamLineReader::Failed() const { return in_.bad(); }

std::string DefaultHistoryFile() {
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') return {};
  std::string path = home;
  if (path.back() != '/') path += '/';
  return path + ".tarn_history";
}

}  // namespace tarn::tools
