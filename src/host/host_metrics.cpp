// Counting and the Prometheus text rendering of the host's metrics.
#include "host/host_metrics.h"

#include <charconv>
#include <string_view>

namespace dovecrest {
namespace {

// Folds only ASCII A-Z; every other byte must match exactly.
bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::string Number(double value) {
  char buffer[32];
  // std::to_chars writes the shortest form that reads back to the same value: 0.25 gives "0.25",
  // 1.0 gives "1".
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end);
}

std::string Number(uint64_t value) { return std::to_string(value); }

// Writes the HELP and TYPE lines that come before one metric family's samples.
void Family(std::string& out, const char* name, const char* type, const char* help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += help;
  out += "\n# TYPE ";
  out += name;
  out += ' ';
  out += type;
  out += '\n';
}

// With no labels, the braces are left out.
void Sample(std::string& out, const char* name, const std::string& labels, const std::string& value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    out += labels;
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace

// The extension prefix is matched without regard to ASCII case, but the other paths must match
// exactly. "/dovecrest.dll/query" gives kQuery, "/Dovecrest.dll/Other" gives kExtensionOther, and
// "/Dovecrest.dllx" and "/healthz/" give kOther.
HostMetrics::Route HostMetrics::RouteOf(const std::string& path) {
  constexpr std::string_view kExtension = "/Dovecrest.dll";
  if (path.size() >= kExtension.size() && EqualsIgnoringAsciiCase(std::string_view(path).substr(0, kExtension.size()), kExtension)) {
    std::string_view rest = std::string_view(path).substr(kExtension.size());
    if (rest.empty()) return Route::kForm;
    if (rest.front() == '/') return EqualsIgnoringAsciiCase(rest, "/Query") ? Route::kQuery : Route::kExtensionOther;
    return Route::kOther;
  }
  // rfind from position 0 is a prefix test.
  if (path.rfind("/images/", 0) == 0) return Route::kImages;
  if (path == "/") return Route::kRoot;
  if (path == "/healthz") return Route::kHealth;
  if (path == "/metrics") return Route::kMetrics;
  return Route::kOther;
}

// Each route maps to a fixed label, so the number of label values stays bounded whatever paths
// clients send.
const char* HostMetrics::RouteLabel(Route route) {
  switch (route) {
    case Route::kForm: return "/Dovecrest.dll";
    case Route::kQuery: return "/Dovecrest.dll/Query";
    case Route::kExtensionOther: return "/Dovecrest.dll/*";
    case Route::kImages: return "/images/*";
    case Route::kRoot: return "/";
    case Route::kHealth: return "/healthz";
    case Route::kMetrics: return "/metrics";
    // The default arm answers every route not listed above.
    default: return "other";
  }
}

const char* HostMetrics::RefusalLabel(Refusal refusal) {
  switch (refusal) {
    case Refusal::kMaxConnections: return "max_connections";
    case Refusal::kMaxPerClient: return "max_per_client";
    case Refusal::kHeaderTimeout: return "header_timeout";
    case Refusal::kHeaderTooLarge: return "header_too_large";
    case Refusal::kBodyTooLarge: return "body_too_large";
    case Refusal::kBadRequest: return "bad_request";
    case Refusal::kOperatorForbidden: return "operator_forbidden";
    // The default arm answers every cause not listed above.
    default: return "no_remote_user";
  }
}

void HostMetrics::RecordRequest(Route route, int status, double seconds) {
  std::lock_guard guard(lock_);
  // One counter per pair of route and status, created on first use.
  ++requests_[{route, status}];
  Histogram& h = latency_[static_cast<std::size_t>(route)];
  std::size_t bucket = 0;
  while (bucket < kBuckets.size() && seconds > kBuckets[bucket]) ++bucket;
  if (bucket < kBuckets.size()) ++h.counts[bucket];
  ++h.count;
  h.sum += seconds;
}

void HostMetrics::RecordRefusal(Refusal refusal) {
  std::lock_guard guard(lock_);
  ++refusals_[static_cast<std::size_t>(refusal)];
}

void HostMetrics::ExtensionCallStarted() {
  // fetch_add returns the earlier value, so adding 1 counts this call. On failure,
  // compare_exchange_weak reloads peak, so the loop ends once the peak is at least now.
  int64_t now = extensionRunning.fetch_add(1) + 1;
  int64_t peak = extensionPeak.load();
  while (now > peak && !extensionPeak.compare_exchange_weak(peak, now)) {
  }
}

void HostMetrics::ExtensionCallEnded(bool handled, int status) {
  // The running gauge is atomic and is lowered outside the lock; the result counters share lock_.
  extensionRunning.fetch_sub(1);
  std::lock_guard guard(lock_);
  // An unhandled call counts as not handled whatever its status; only handled calls are split at
  // status 500.
  if (!handled) ++extensionNotHandled_;
  else if (status >= 500) ++extensionErrors_;
  else ++extensionHandled_;
}

std::string HostMetrics::Render() const {
  std::string out;
  // The lock keeps the requests, latency, refusal and extension-result counters consistent for the
  // whole render. The atomics read below may change meanwhile.
  std::lock_guard guard(lock_);
  Family(out, "dovecrestd_http_requests_total", "counter", "HTTP requests answered, by path and status.");
  for (const auto& [key, count] : requests_)
    Sample(out, "dovecrestd_http_requests_total",
           std::string("path=\"") + RouteLabel(key.first) + "\",status=\"" + std::to_string(key.second) + "\"",
           Number(count));
  Family(out, "dovecrestd_http_request_duration_seconds", "histogram",
         "Time from a request's first byte to its answer being queued for sending, by path.");
  // The index is the route's enum value; a route with no observations writes no histogram.
  for (std::size_t r = 0; r < latency_.size(); ++r) {
    const Histogram& h = latency_[r];
    if (h.count == 0) continue;
    const std::string path = std::string("path=\"") + RouteLabel(static_cast<Route>(r)) + "\"";
    uint64_t cumulative = 0;
    // Buckets are stored per range and summed here into the cumulative le counts: stored 3, 1 and
    // 0 are written as 3, 4 and 4. The +Inf bucket equals count.
    for (std::size_t b = 0; b < kBuckets.size(); ++b) {
      cumulative += h.counts[b];
      Sample(out, "dovecrestd_http_request_duration_seconds_bucket", path + ",le=\"" + Number(kBuckets[b]) + "\"",
             Number(cumulative));
    }
    Sample(out, "dovecrestd_http_request_duration_seconds_bucket", path + ",le=\"+Inf\"", Number(h.count));
    Sample(out, "dovecrestd_http_request_duration_seconds_sum", path, Number(h.sum));
    Sample(out, "dovecrestd_http_request_duration_seconds_count", path, Number(h.count));
  }
  Family(out, "dovecrestd_http_requests_in_flight", "gauge", "Requests being answered by the worker threads.");
  Sample(out, "dovecrestd_http_requests_in_flight", "", std::to_string(inFlight.load()));
  Family(out, "dovecrestd_extension_calls_running", "gauge",
         "Extension calls running now; each holds one module of the extension's pool.");
  Sample(out, "dovecrestd_extension_calls_running", "", std::to_string(extensionRunning.load()));
  Family(out, "dovecrestd_extension_calls_peak", "gauge", "The most extension calls that ran at once.");
  Sample(out, "dovecrestd_extension_calls_peak", "", std::to_string(extensionPeak.load()));
  Family(out, "dovecrestd_extension_pool_modules", "gauge",
         "Modules of the extension's pool; a call beyond them is answered with the pool's error page.");
  Sample(out, "dovecrestd_extension_pool_modules", "", std::to_string(kExtensionModules));
  Family(out, "dovecrestd_extension_calls_total", "counter",
         "Extension calls by result: handled, not_handled (no action for the path) or error (status 500 or above).");
  Sample(out, "dovecrestd_extension_calls_total", "result=\"handled\"", Number(extensionHandled_));
  Sample(out, "dovecrestd_extension_calls_total", "result=\"not_handled\"", Number(extensionNotHandled_));
  Sample(out, "dovecrestd_extension_calls_total", "result=\"error\"", Number(extensionErrors_));
  Family(out, "dovecrestd_connections_accepted_total", "counter", "Client connections accepted.");
  Sample(out, "dovecrestd_connections_accepted_total", "", Number(accepted_.load()));
  Family(out, "dovecrestd_connections_open", "gauge", "Client connections open and counted against the limits.");
  // The connection gauges are cast to the unsigned type that Number takes.
  Sample(out, "dovecrestd_connections_open", "", Number(static_cast<uint64_t>(openConnections_.load())));
  Family(out, "dovecrestd_connections_closing", "gauge",
         "Connections whose last answer is sent and that are drained before closing.");
  Sample(out, "dovecrestd_connections_closing", "", Number(static_cast<uint64_t>(closingConnections_.load())));
  Family(out, "dovecrestd_refusals_total", "counter", "Connections and requests refused, by cause.");
  // Every cause is written, even at zero, while request lines appear only once their pair has been
  // counted.
  for (std::size_t i = 0; i < refusals_.size(); ++i)
    Sample(out, "dovecrestd_refusals_total", std::string("cause=\"") + RefusalLabel(static_cast<Refusal>(i)) + "\"",
           Number(refusals_[i]));
  Family(out, "dovecrestd_draining", "gauge", "1 once the host stops accepting and finishes what it has.");
  // The draining flag is written as 1 or 0.
  Sample(out, "dovecrestd_draining", "", draining_.load() ? "1" : "0");
  return out;
}

}  // namespace dovecrest
