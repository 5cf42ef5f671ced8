// The shell's progress bar.
#include "tools/progress_bar.h"

#include <algorithm>

namespace tarn::tools {

void TProgressBar::Draw(int percent, const std::string& text) {
  constexpr int kWidth = 30;
  // Only the bar is clamped; the number shows the raw value: 50 fills 15 of 30 cells, 150 fills
  // all 30 and shows 150%.
  const int filled = std::clamp(percent, 0, 100) * kWidth / 100;
  // '\r' returns to the line's start to draw over the old bar, and "\x1b[K" erases the rest of the
  // line, so a shorter text leaves no tail of the longer one.
  err_ << '\r' << '[' << std::string(static_cast<std::size_t>(filled), '#')
       << std::string(static_cast<std::size_t>(kWidth - filled), ' ') << "] " << percent << "% " << text << "\x1b[K"
       << std::flush;
  shown_ = true;
}

void TProgressBar::Finish() {
  if (!shown_) return;
  err_ << '\n' << std::flush;
  shown_ = false;
}

}  // namespace tarn::tools
