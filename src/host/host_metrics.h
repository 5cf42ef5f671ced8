// What the host counts for its operators, and its rendering in the Prometheus text
// format (version 0.0.4): requests by path and status, a latency histogram per path,
// requests in flight, extension calls running against the extension's module pool,
// connections, and refusals by cause. Paths are grouped into a fixed set of routes so
// that no client can make the label set grow.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <utility>

namespace dovecrest {

class HostMetrics {
 public:
  enum class Route { kForm, kQuery, kExtensionOther, kImages, kRoot, kHealth, kMetrics, kOther, kCount };
  enum class Refusal {
    kMaxConnections,   // 503 at accept: --max-connections
    kMaxPerClient,     // 503 at accept: --max-per-client
    kHeaderTimeout,    // 408
    kHeaderTooLarge,   // 431
    kBodyTooLarge,     // 413
    kBadRequest,       // 400, 501, 505: malformed or unsupported requests
    kOperatorForbidden, // /healthz or /metrics from an address not allowed
    kNoRemoteUser,     // the extension asked for without an authenticated user
    kCount
  };
  // Modules of the extension's pool: a call beyond them gets the pool's message.
  static constexpr int kExtensionModules = 32;
  // Upper bounds of the latency buckets, in seconds.
  static constexpr std::array<double, 13> kBuckets = {0.001, 0.0025, 0.005, 0.01, 0.025, 0.05, 0.1,
                                                       0.25,  0.5,    1,     2.5,  5,    10};

  static Route RouteOf(const std::string& path);
  static const char* RouteLabel(Route route);
  static const char* RefusalLabel(Refusal refusal);

  void RecordRequest(Route route, int status, double seconds);
  void RecordRefusal(Refusal refusal);
  void RecordAccepted() { accepted_.fetch_add(1, std::memory_order_relaxed); }
  void SetConnections(std::size_t open, std::size_t closing) {
    openConnections_.store(open, std::memory_order_relaxed);
    closingConnections_.store(closing, std::memory_order_relaxed);
  }
  void SetDraining() { draining_.store(true, std::memory_order_relaxed); }

  // Requests handed to the workers and not yet answered.
  std::atomic<int64_t> inFlight{0};
  // Extension calls running now, their peak, and how they ended.
  std::atomic<int64_t> extensionRunning{0};
  std::atomic<int64_t> extensionPeak{0};
  void ExtensionCallStarted();
  void ExtensionCallEnded(bool handled, int status);

  std::string Render() const;

 private:
  struct Histogram {
    std::array<uint64_t, kBuckets.size()> counts{};  // per bucket, not cumulative
    uint64_t count = 0;
    double sum = 0;
  };
  mutable std::mutex lock_;
  std::map<std::pair<Route, int>, uint64_t> requests_;
  std::array<Histogram, static_cast<std::size_t>(Route::kCount)> latency_{};
  std::array<uint64_t, static_cast<std::size_t>(Refusal::kCount)> refusals_{};
  uint64_t extensionHandled_ = 0, extensionNotHandled_ = 0, extensionErrors_ = 0;
  std::atomic<uint64_t> accepted_{0};
  std::atomic<std::size_t> openConnections_{0};
  std::atomic<std::size_t> closingConnections_{0};
  std::atomic<bool> draining_{false};
};

}  // namespace dovecrest
