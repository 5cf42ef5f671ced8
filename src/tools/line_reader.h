// TLineReader: where the shell's input lines come from. A stream (a script,
// -c text, standard input that is not a terminal) is read as it is, with the
// prompts written to an output when one is given; a terminal gets line
// editing and a history kept in a file (libedit), behind the same interface.
#pragma once

#include <iosfwd>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tarn::tools {

class TLineReader {
 public:
  virtual ~TLineReader() = default;
  // The next line without its line end, after showing the prompt; none at
  // the end of the input (a reader that shows prompts then ends the line).
  virtual std::optional<std::string> ReadLine(std::string_view prompt) = 0;
  // The reader's input failed (not merely ended).
  virtual bool Failed() const { return false; }
};

class TStreamLineReader final : public TLineReader {
 public:
  // Prompts go to promptOut when it is given.
  explicit TStreamLineReader(std::istream& in, std::ostream* promptOut = nullptr) : in_(in), promptOut_(promptOut) {}
  std::optional<std::string> ReadLine(std::string_view prompt) override;
  bool Failed() const override;

 private:
  std::istream& in_;
  std::ostream* promptOut_;
};

// Line editing on the process's terminal (standard input and output), with
// the history of historyFile (none when empty) loaded first and every
// non-blank line added to it and saved as it is entered. Only for a standard
// input that is a terminal.
std::unique_ptr<TLineReader> OpenTerminalLineReader(const std::string& historyFile);

// The history file of the user: ~/.tarn_history when HOME is set, else none.
std::string DefaultHistoryFile();

}  // namespace tarn::tools
