// Wall-clock times of whole workloads, ours beside SQLite's: the clock, the
// seconds per run kept by "<workload> Tarn" and "<workload> SQLite", and the
// table of ratios (with their geometric mean) printed after the runs.
#pragma once

#include <chrono>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench_support {

inline double Now() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

inline std::map<std::string, double>& Seconds() {
  static std::map<std::string, double> seconds;
  return seconds;
}

// One line per workload measured on both sides, then the geometric mean of
// the ratios ours / SQLite.
inline void PrintRatios(const std::vector<std::string>& workloads) {
  const auto& s = Seconds();
  double logSum = 0;
  int count = 0;
  for (const std::string& workload : workloads) {
    const auto ours = s.find(workload + " Tarn");
    const auto theirs = s.find(workload + " SQLite");
    if (ours == s.end() || theirs == s.end() || theirs->second <= 0) continue;
    const double ratio = ours->second / theirs->second;
    std::printf("%-14s Tarn %10.2f ms  SQLite %10.2f ms  ratio ours/SQLite %6.2f\n", workload.c_str(),
                ours->second * 1e3, theirs->second * 1e3, ratio);
    logSum += std::log(ratio);
    ++count;
  }
  if (count > 0) std::printf("geometric mean of the ratios %.2f\n", std::exp(logSum / count));
}

}  // namespace bench_support
