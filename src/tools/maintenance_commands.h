// The shell's table maintenance verbs: .optimize, .copy, .upgrade, .import and
// .export, with their options, a progress bar on standard error at a terminal,
// log lines on standard output and counts on standard error. Engine failures
// are raised for the shell to report; usage errors are answered.
#pragma once

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>

namespace tarn {
class TDataDirectory;
}

namespace tarn::tools {

// The help lines of the verbs, in the form of the shell's other commands.
extern const std::string_view kMaintenanceHelp;
// What the import and export options are, for the shell's usage text.
extern const std::string_view kDelimitedOptionsHelp;

bool IsMaintenanceCommand(std::string_view command);

class TTextEncoding;

struct TMaintenanceContext {
  TDataDirectory& Directory;
  std::ostream& Out;
  std::ostream& Err;
  bool ProgressBar = false;
  // A table name as typed, in the tables' code page (as it is when empty);
  // raises when it cannot be converted.
  std::function<std::string(const std::string&)> TableName;
  // An engine log line as out shows it (as it is when empty).
  std::function<std::string(const std::string&)> Shown;
  // The encoding of the files of .import and .export; none: the file holds
  // the table's own bytes. Text the other side cannot hold is an error, and
  // nothing is imported or no file is written.
  const TTextEncoding* FileEncoding = nullptr;
};

// Runs the verb of a dot-command line (words split at blanks, double quotes
// keeping blanks together). A converted import or export works on a copy of
// the file in the session's private directory. Answers a usage message when the line is not a
// valid use of the verb; raises what the engine raises.
std::optional<std::string> RunMaintenanceCommand(std::string_view line, const TMaintenanceContext& context);

}  // namespace tarn::tools
