// Wall-clock and CPU time of a statement for the shell's .timer.
#include "tools/run_timer.h"

#include <sys/resource.h>

#include <charconv>

namespace tarn::tools {

namespace {

// tv_usec counts microseconds, so tv_sec 2 with tv_usec 500000 gives 2.5 seconds.
double Seconds(const timeval& time) { return static_cast<double>(time.tv_sec) + time.tv_usec / 1e6; }

void ReadCpuTimes(double& user, double& system) {
  rusage usage{};
  // If getrusage fails, both times are set to zero instead of leaving the caller's values as they
  // were.
  if (getrusage(RUSAGE_SELF, &usage) != 0) {
    user = system = 0;
    return;
  }
  user = Seconds(usage.ru_utime);
  system = Seconds(usage.ru_stime);
}

std::string Fixed(double value, int decimals) {
  char buffer[64];
  // A negative value prints as zero, so a difference that comes out at -0.0001 shows as 0.000.
  // std::to_chars writes no terminator, and result.ptr marks where the text ends.
  const auto result = std::to_chars(buffer, buffer + sizeof buffer, value < 0 ? 0.0 : value, std::chars_format::fixed,
                                    decimals);
  return std::string(buffer, result.ptr);
}

}  // namespace

// The CPU times at construction are kept so that Line can subtract them. The steady clock is not
// moved by changes to the system time.
TRunTimer::TRunTimer() : start_(std::chrono::steady_clock::now()) { ReadCpuTimes(user_, system_); }

std::string TRunTimer::Line() const {
  const double real = std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
  double user = 0;
  double system = 0;
  ReadCpuTimes(user, system);
  return Format(real, user - user_, system - system_);
}

std::string TRunTimer::Format(double real, double user, double system) {
  // Format(0.0042, 0.002831, 0.000912) gives "Run Time: real 0.004 user 0.002831 sys 0.000912"
  // followed by a line feed, with real rounded to 3 decimals.
  return "Run Time: real " + Fixed(real, 3) + " user " + Fixed(user, 6) + " sys " + Fixed(system, 6) + "\n";
}

}  // namespace tarn::tools
