// The tarn command-line shell as a library function: option handling, the
// statement loop over standard input or -c text, dot commands, result printing
// (aligned columns, lists or CSV, to standard output or a file) and exit codes. The program's main only hands it
// the process's arguments and streams.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tarn::tools {

// Exit codes of the shell.
inline constexpr int kExitOk = 0;
inline constexpr int kExitStatementFailed = 1;  // a statement or dot command failed
inline constexpr int kExitBadOptions = 2;       // bad options or an unusable directory

// What the command line asks for.
struct TShellOptions {
  std::string Directory;               // empty: the current directory
  std::vector<std::string> Commands;   // the -c texts, in order; none: read the input
  std::vector<std::string> Passwords;  // --password, in order
  std::string Encoding;                // --encoding: of scripts and files; empty: the locale's
  bool Csv = false;
  bool Help = false;
  bool Version = false;
};

// Reads the arguments (without the program name). On a bad option answers
// nothing and puts the reason into error.
std::optional<TShellOptions> ParseShellOptions(std::span<const std::string> args, std::string& error);

// How the shell meets its input.
struct TShellTerminal {
  // The input is a terminal: prompts are written to out before each line.
  bool Interactive = false;
  // With Interactive: the lines are read from the process's standard input
  // with line editing (libedit) instead of from the input stream, the
  // history kept in HistoryFile (none when empty).
  bool LineEditing = false;
  std::string HistoryFile;
  // Standard error is a terminal: .verify and .repair show a progress bar there.
  bool ProgressBar = false;
  // The terminal's encoding; empty: the character locale's (as the program
  // set it with setlocale). Plain ASCII (the C locale) passes bytes through.
  std::string Encoding;
};

// Runs the shell: args are the arguments without the program name. Results
// go to out; engine messages, the rows affected and usage errors to err.
// Answers the exit code (kExitOk, kExitStatementFailed, kExitBadOptions).
// The engine is started if it has not been; stopping it is the caller's.
int RunTarnShell(std::span<const std::string> args, std::istream& in, std::ostream& out, std::ostream& err,
                 const TShellTerminal& terminal = {});

// The count line a data-changing statement prints on standard error:
// "1 row affected", "0 rows affected", "2 rows affected".
std::string RowsAffectedText(std::int64_t rows);

// "tarn (Tarn engine 3.08)", from the engine version the table headers carry.
std::string ShellVersionText();
std::string ShellUsageText();

}  // namespace tarn::tools
