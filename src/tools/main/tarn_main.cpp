// The tarn program: takes the character set of its locale (what the
// terminal shows and is typed in), hands its arguments and standard streams
// to the shell, with line editing and the history of ~/.tarn_history when
// standard input is a terminal, and stops the engine after.
#include <unistd.h>

#include <clocale>
#include <iostream>
#include <string>
#include <vector>

#include "engine/engine_state.h"
#include "tools/line_reader.h"
#include "tools/tarn_shell.h"

int main(int argc, char** argv) {
  // Only the character type: numbers and dates keep their own fixed forms.
  std::setlocale(LC_CTYPE, "");
  std::ios::sync_with_stdio(false);
  const std::vector<std::string> args(argv + 1, argv + argc);
  tarn::tools::TShellTerminal terminal;
  terminal.Interactive = isatty(STDIN_FILENO) != 0;
  terminal.LineEditing = terminal.Interactive;
  terminal.HistoryFile = tarn::tools::DefaultHistoryFile();
  terminal.ProgressBar = isatty(STDERR_FILENO) != 0;
  const int code = tarn::tools::RunTarnShell(args, std::cin, std::cout, std::cerr, terminal);
  std::cout.flush();
  tarn::ExitTarn();
  return code;
}
