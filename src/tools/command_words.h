// The words of a shell dot-command line: split at blanks, a double-quoted
// part keeping its blanks (and "" inside standing for one quote), so file
// names and option values with blanks can be given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tarn::tools {

std::vector<std::string> SplitCommandWords(std::string_view line);

}  // namespace tarn::tools
