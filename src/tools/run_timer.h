// TRunTimer: the time one statement took, as the shell's .timer prints it
// after each statement: "Run Time: real 0.004 user 0.002831 sys 0.000912"
// (wall-clock seconds, then the process's user and system CPU seconds).
#pragma once

#include <chrono>
#include <string>

namespace tarn::tools {

class TRunTimer {
 public:
  // Starts measuring.
  TRunTimer();
  // The line for the time since construction, with its line feed.
  std::string Line() const;

  // The line for the given seconds.
  static std::string Format(double real, double user, double system);

 private:
  std::chrono::steady_clock::time_point start_;
  double user_ = 0;
  double system_ = 0;
};

}  // namespace tarn::tools
