// TProgressBar: the shell's progress bar on standard error at a terminal,
// drawn over itself with a carriage return and cleared before the next line
// of output, for the long table operations (.verify, .repair and the
// maintenance verbs).
#pragma once

#include <ostream>
#include <string>

namespace tarn::tools {

class TProgressBar {
 public:
  explicit TProgressBar(std::ostream& err) : err_(err) {}
  ~TProgressBar() { Finish(); }
  TProgressBar(const TProgressBar&) = delete;
  TProgressBar& operator=(const TProgressBar&) = delete;

  // Draws the bar at the percentage, with the stage's text after it.
  void Draw(int percent, const std::string& text);
  // Ends the bar's line (when one is drawn), before other output or at the end.
  void Finish();

 private:
  std::ostream& err_;
  bool shown_ = false;
};

}  // namespace tarn::tools
