// Line editing and history at a terminal through libedit: the one place the
// shell uses it.
#include <histedit.h>
#include <stdio.h>

#include "tools/line_reader.h"

namespace tarn::tools {

namespace {

constexpr int kHistorySize = 1000;

class TTerminalLineReader final : public TLineReader {
 public:
  explicit TTerminalLineReader(const std::string& historyFile) : historyFile_(historyFile) {
    editor_ = el_init("tarn", stdin, stdout, stderr);
    history_ = history_init();
    if (editor_ == nullptr || history_ == nullptr) return;
    HistEvent event;
    history(history_, &event, H_SETSIZE, kHistorySize);
    history(history_, &event, H_SETUNIQUE, 1);
    if (!historyFile_.empty()) history(history_, &event, H_LOAD, historyFile_.c_str());
    el_set(editor_, EL_CLIENTDATA, this);
    el_set(editor_, EL_PROMPT, &TTerminalLineReader::Prompt);
    el_set(editor_, EL_EDITOR, "emacs");
    el_set(editor_, EL_SIGNAL, 1);
    el_set(editor_, EL_HIST, history, history_);
    // The user's ~/.editrc may rebind keys.
    el_source(editor_, nullptr);
  }
  ~TTerminalLineReader() override {
    if (history_ != nullptr) history_end(history_);
    if (editor_ != nullptr) el_end(editor_);
  }
  TTerminalLineReader(const TTerminalLineReader&) = delete;
  TTerminalLineReader& operator=(const TTerminalLineReader&) = delete;

  bool Usable() const noexcept { return editor_ != nullptr && history_ != nullptr; }

  std::optional<std::string> ReadLine(std::string_view prompt) override {
    prompt_ = prompt;
    int count = 0;
    const char* line = el_gets(editor_, &count);
    if (line == nullptr || count <= 0) {
      // The end of the input: the shell's next output starts on a line of its own.
      fputc('\n', stdout);
      fflush(stdout);
      return std::nullopt;
    }
    std::string text(line, static_cast<std::size_t>(count));
    if (!text.empty() && text.back() == '\n') text.pop_back();
    if (text.find_first_not_of(" \t\r") != std::string::npos) {
      HistEvent event;
      history(history_, &event, H_ENTER, text.c_str());
      // Saved at once, so a shell that is killed keeps what was entered.
      if (!historyFile_.empty()) history(history_, &event, H_SAVE, historyFile_.c_str());
    }
    return text;
  }

 private:
  static char* Prompt(EditLine* editor) {
    void* data = nullptr;
    el_get(editor, EL_CLIENTDATA, &data);
    return static_cast<TTerminalLineReader*>(data)->prompt_.data();
  }

  std::string historyFile_;
  std::string prompt_;
  EditLine* editor_ = nullptr;
  History* history_ = nullptr;
};

}  // namespace

std::unique_ptr<TLineReader> OpenTerminalLineReader(const std::string& historyFile) {
  auto reader = std::make_unique<TTerminalLineReader>(historyFile);
  if (!reader->Usable()) return nullptr;
  return reader;
}

}  // namespace tarn::tools
