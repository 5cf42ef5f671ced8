// dovecrestd for operators: /metrics in the Prometheus text format counting exactly
// the requests sent, readable only from allowed addresses; /healthz; the drain on
// SIGTERM (no new connections, idle ones closed, begun ones answered); the user an
// authenticating proxy names, passed on as REMOTE_USER; the access log formats.
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "host/host_client.h"
#include "host/prometheus_text.h"

namespace {

using namespace dovecrest::host_test;

// The demo quota database made by the tarn shell, with a Vantrel.ini naming it and an
// images directory; removed at the end.
class DemoSite {
 public:
  DemoSite() {
    char tmpl[] = "/tmp/dovecrestd-ops-XXXXXX";
    dir_ = mkdtemp(tmpl);
    std::filesystem::create_directory(dir_ + "/db");
    std::filesystem::create_directory(dir_ + "/img");
    std::ofstream(dir_ + "/img/a.jpg") << "JPEG";
    std::ofstream(dir_ + "/Vantrel.ini") << "[Setting]\nDBPath=" << dir_ << "/db/\n";
    const std::string load = std::string(TARN_PATH) + " --encoding GBK --password KT62WB38 " + dir_ + "/db < " DEMO_SQL_PATH +
                             " > /dev/null 2>&1";
    EXPECT_EQ(std::system(load.c_str()), 0);
  }
  ~DemoSite() { std::filesystem::remove_all(dir_); }
  const std::string& Path() const { return dir_; }
  std::vector<std::string> Args(std::vector<std::string> more = {}) const {
    std::vector<std::string> args = {"--config-dir", dir_, "--images", dir_ + "/img"};
    args.insert(args.end(), more.begin(), more.end());
    return args;
  }

 private:
  std::string dir_;
};

std::string Request(const std::string& method, const std::string& target, const std::string& extraHeaders = "",
                    const std::string& body = "") {
  std::string text = method + " " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n" + extraHeaders;
  if (!body.empty() || method == "POST")
    text += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  return text + "\r\n" + body;
}

PrometheusText Scrape(int port, const char* source = nullptr) {
  Answer answer = Exchange(port, Get("/metrics"), source);
  EXPECT_EQ(answer.status, 200) << answer.head;
  EXPECT_NE(answer.head.find("Content-Type: text/plain; version=0.0.4"), std::string::npos) << answer.head;
  PrometheusText text = PrometheusText::Parse(answer.body);
  EXPECT_EQ(text.error, "") << answer.body;
  return text;
}

TEST(DovecrestdOperations, MetricsCountExactlyTheRequestsSent) {
  DemoSite site;
  Daemon daemon(site.Args());
  ASSERT_GT(daemon.Port(), 0) << daemon.StartLog();

  struct Case {
    std::string raw;
    int status;
    std::string path;  // the label the host gives it
    int times;
  } cases[] = {
      {Request("GET", "/Dovecrest.dll"), 200, "/Dovecrest.dll", 3},
      {Request("POST", "/Dovecrest.dll/Query", "", "UNAME=alice"), 200, "/Dovecrest.dll/Query", 2},
      {Request("POST", "/dovecrest.dll/QUERY", "", "UNAME=%zz"), 500, "/Dovecrest.dll/Query", 1},
      {Request("GET", "/Dovecrest.dll/other"), 404, "/Dovecrest.dll/*", 1},
      {Request("GET", "/nothing/here"), 404, "other", 2},
      {Request("GET", "/"), 302, "/", 1},
      {Request("GET", "/images/a.jpg"), 200, "/images/*", 1},
      {Request("GET", "/healthz"), 200, "/healthz", 2},
      {Request("POST", "/healthz", "", "x=1"), 405, "/healthz", 1},
      // A header block above the cap: refused before any path is known.
      {Request("GET", "/Dovecrest.dll", "X-Big: " + std::string(40000, 'a') + "\r\n"), 431, "other", 1},
  };
  int connections = 0;
  std::map<std::string, int> perPath;
  for (const auto& c : cases) {
    for (int i = 0; i < c.times; ++i) {
      EXPECT_EQ(Exchange(daemon.Port(), c.raw).status, c.status) << c.raw.substr(0, 60);
      ++connections;
    }
    perPath[c.path] += c.times;
  }

  PrometheusText metrics = Scrape(daemon.Port());
  ++connections;
  EXPECT_EQ(metrics.types["dovecrestd_http_requests_total"], "counter");
  EXPECT_EQ(metrics.types["dovecrestd_http_request_duration_seconds"], "histogram");
  // Every request sent, and nothing else (the scrape itself is counted once answered).
  std::map<std::string, double> expected;
  for (const auto& c : cases)
    expected["{path=\"" + c.path + "\",status=\"" + std::to_string(c.status) + "\"}"] += c.times;
  EXPECT_EQ(metrics.Of("dovecrestd_http_requests_total"), expected);
  for (const auto& [path, count] : perPath) {
    EXPECT_EQ(metrics.Value("dovecrestd_http_request_duration_seconds_count{path=\"" + path + "\"}"), count) << path;
    EXPECT_GT(metrics.Value("dovecrestd_http_request_duration_seconds_sum{path=\"" + path + "\"}"), 0) << path;
  }
  // The form (3), the status page (3) and the health checks (2) were handled by the
  // extension; the other extension path was not; the malformed form is its error page.
  EXPECT_EQ(metrics.Value("dovecrestd_extension_calls_total{result=\"handled\"}"), 3 + 2 + 2);
  EXPECT_EQ(metrics.Value("dovecrestd_extension_calls_total{result=\"not_handled\"}"), 1);
  EXPECT_EQ(metrics.Value("dovecrestd_extension_calls_total{result=\"error\"}"), 1);
  EXPECT_EQ(metrics.Value("dovecrestd_extension_calls_running"), 0);
  EXPECT_GE(metrics.Value("dovecrestd_extension_calls_peak"), 1);
  EXPECT_EQ(metrics.Value("dovecrestd_extension_pool_modules"), 32);
  EXPECT_EQ(metrics.Value("dovecrestd_http_requests_in_flight"), 1);  // the scrape itself
  EXPECT_EQ(metrics.Value("dovecrestd_connections_accepted_total"), connections);
  EXPECT_EQ(metrics.Value("dovecrestd_refusals_total{cause=\"header_too_large\"}"), 1);
  EXPECT_EQ(metrics.Value("dovecrestd_refusals_total{cause=\"max_connections\"}"), 0);
  EXPECT_EQ(metrics.Value("dovecrestd_draining"), 0);

  // The next scrape counts the first one.
  PrometheusText again = Scrape(daemon.Port());
  EXPECT_EQ(again.Value("dovecrestd_http_requests_total{path=\"/metrics\",status=\"200\"}"), 1);
  EXPECT_EQ(daemon.Stop(), 0);
}

TEST(DovecrestdOperations, OperatorEndpointsOnlyForAllowedAddresses) {
  DemoSite site;
  struct Case {
    std::vector<std::string> allow;  // empty: the default
    const char* from;
    int status;
    const char* allowedFrom;  // an address the list allows, for reading the refusals
  } cases[] = {
      {{}, "127.0.0.1", 200, "127.0.0.1"},
      {{}, "127.0.0.5", 403, "127.0.0.1"},
      {{"--operator-allow", "127.0.0.2"}, "127.0.0.1", 403, "127.0.0.2"},
      {{"--operator-allow", "127.0.0.2"}, "127.0.0.2", 200, "127.0.0.2"},
      {{"--operator-allow", "10.0.0.0/8, 127.0.0.0/30"}, "127.0.0.3", 200, "127.0.0.1"},
      {{"--operator-allow", "10.0.0.0/8, 127.0.0.0/30"}, "127.0.0.4", 403, "127.0.0.1"},
      {{"--operator-allow", "::1"}, "127.0.0.1", 403, nullptr},
  };
  for (const auto& c : cases) {
    Daemon daemon(site.Args(c.allow));
    ASSERT_GT(daemon.Port(), 0);
    const std::string what = std::string(c.from) + " with " + (c.allow.empty() ? "the default" : c.allow[1]);
    Answer metrics = Exchange(daemon.Port(), Get("/metrics"), c.from);
    EXPECT_EQ(metrics.status, c.status) << what;
    EXPECT_EQ(metrics.body.find("dovecrestd_") != std::string::npos, c.status == 200) << what;
    Answer health = Exchange(daemon.Port(), Get("/healthz"), c.from);
    EXPECT_EQ(health.status, c.status) << "/healthz from " << what;
    EXPECT_EQ(health.body, c.status == 200 ? "ok\n" : "Forbidden\n") << what;
    // The refusals are counted.
    if (c.allowedFrom) {
      PrometheusText text = Scrape(daemon.Port(), c.allowedFrom);
      EXPECT_EQ(text.Value("dovecrestd_refusals_total{cause=\"operator_forbidden\"}"), c.status == 403 ? 2 : 0)
          << what;
    }
    EXPECT_EQ(daemon.Stop(), 0);
  }
}

// A connection attempt answered with a refusal (nothing listens), within `seconds`.
bool ConnectionsAreRefused(int port, int seconds) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (std::chrono::steady_clock::now() < deadline) {
    int fd = Connect(port);
    if (fd < 0) return true;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(DovecrestdOperations, SigtermDrainsIdleConnectionsCloseBegunRequestsAreAnswered) {
  DemoSite site;
  int ready[2], release[2];
  ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(release, O_CLOEXEC), 0);
  constexpr int kReadyInDaemon = 100, kReleaseInDaemon = 101;
  DaemonSetup setup;
  setup.args = site.Args({"--extension", GATED_EXTENSION_PATH});
  setup.environment = {{"DOVECREST_GATE_TARGET", DOVECREST_SO_PATH},
                       {"DOVECREST_GATE_READY_FD", std::to_string(kReadyInDaemon)},
                       {"DOVECREST_GATE_RELEASE_FD", std::to_string(kReleaseInDaemon)}};
  setup.descriptors = {{ready[1], kReadyInDaemon}, {release[0], kReleaseInDaemon}};
  Daemon daemon(setup);
  close(ready[1]);
  close(release[0]);
  ASSERT_GT(daemon.Port(), 0) << daemon.StartLog();

  Answer health = Exchange(daemon.Port(), Get("/healthz"));
  EXPECT_EQ(health.status, 200);
  EXPECT_EQ(health.body, "ok\n");

  // A status request held inside the extension.
  int held = Connect(daemon.Port(), nullptr, 30);
  ASSERT_TRUE(SendAll(held, Post("/Dovecrest.dll/Query?hold", "UNAME=alice")));
  pollfd p{ready[0], POLLIN, 0};
  ASSERT_EQ(poll(&p, 1, 30'000), 1);
  // A kept-alive connection waiting for its next request.
  int idle = Connect(daemon.Port());
  ASSERT_TRUE(SendAll(idle, Get("/Dovecrest.dll", "keep-alive")));
  EXPECT_EQ(ReadAnswer(idle).status, 200);
  // A connection in the middle of its request's header.
  int partial = Connect(daemon.Port());
  ASSERT_TRUE(SendAll(partial, "GET /healthz HTTP/1.1\r\nHost: x\r\n"));

  kill(daemon.Pid(), SIGTERM);
  // No new connections; the idle one is closed.
  EXPECT_TRUE(ConnectionsAreRefused(daemon.Port(), 10));
  EXPECT_TRUE(ReadsEndOfInput(idle));
  // The begun request is answered: the host says it is draining, and closes.
  ASSERT_TRUE(SendAll(partial, "\r\n"));
  Answer draining = ReadAnswer(partial);
  EXPECT_EQ(draining.status, 503);
  EXPECT_EQ(draining.body, "draining\n");
  EXPECT_TRUE(HasHeader(draining, "Connection: close"));
  // The held call finishes and gets its page, with the connection closed after it.
  close(release[1]);
  Answer page = ReadAnswer(held);
  EXPECT_EQ(page.status, 200) << page.head;
  EXPECT_TRUE(page.body.ends_with("</center></html>"));
  EXPECT_TRUE(HasHeader(page, "Connection: close"));
  // Once the clients have read their answers and closed, the host exits by itself.
  for (int fd : {held, idle, partial, ready[0]}) close(fd);
  EXPECT_EQ(daemon.Wait(), 0);
  EXPECT_NE(daemon.Log().find("dovecrestd: drained, stopping"), std::string::npos) << daemon.Log();
}

TEST(DovecrestdOperations, TheProxysUserReachesTheExtensionAndLimitsTheStatusPage) {
  DemoSite site;
  const std::string zhangWei = "\xd5\xc5\xce\xb0";  // "张伟" in GBK
  const std::string zhangWeiForm = "%D5%C5%CE%B0";
  // "只能查询自己的配额"
  const std::string refusal = "\xd6\xbb\xc4\xdc\xb2\xe9\xd1\xaf\xd7\xd4\xbc\xba\xb5\xc4\xc5\xe4\xb6\xee";
  struct Case {
    std::vector<std::string> options;
    const char* from;
    std::string user;  // the header's value; empty: no header
    std::string target, body;
    int status;
    std::string bodyHas;
  } cases[] = {
      // Off (the default): the header means nothing, every name is answered.
      {{}, "127.0.0.1", "alice", "/Dovecrest.dll/Query", "UNAME=bob", 200, "<font size='4' face='Arial' color='#FF0000'>bob<"},
      {{}, "127.0.0.1", "", "/Dovecrest.dll/Query", "UNAME=bob", 200, "color='#FF0000'>bob<"},
      // On: the user's own page, in any letter case of the name.
      {{"--remote-user-header", "X-Remote-User"}, "127.0.0.1", "alice", "/Dovecrest.dll/Query", "UNAME=ALICE", 200,
       "color='#FF0000'>ALICE<"},
      {{"--remote-user-header", "X-Remote-User"}, "127.0.0.1", zhangWei, "/Dovecrest.dll/Query",
       "UNAME=" + zhangWeiForm, 200, "color='#FF0000'>" + zhangWei + "<"},
      // Another user's page is refused by the page.
      {{"--remote-user-header", "X-Remote-User"}, "127.0.0.1", "alice", "/Dovecrest.dll/Query", "UNAME=bob", 403, refusal},
      {{"--remote-user-header", "X-Remote-User"}, "127.0.0.1", zhangWei, "/Dovecrest.dll/Query", "UNAME=alice", 403,
       refusal},
      // Without the header, or from an address that is no trusted proxy, the host refuses.
      {{"--remote-user-header", "X-Remote-User"}, "127.0.0.1", "", "/Dovecrest.dll/Query", "UNAME=alice", 403,
       "no authenticated user"},
      {{"--remote-user-header", "X-Remote-User"}, "127.0.0.1", "", "/Dovecrest.dll", "", 403, "no authenticated user"},
      {{"--remote-user-header", "X-Remote-User", "--trusted-proxies", "127.0.0.2"}, "127.0.0.1", "alice",
       "/Dovecrest.dll/Query", "UNAME=alice", 403, "no authenticated user"},
      {{"--remote-user-header", "X-Remote-User", "--trusted-proxies", "127.0.0.2"}, "127.0.0.2", "alice",
       "/Dovecrest.dll/Query", "UNAME=alice", 200, "color='#FF0000'>alice<"},
  };
  for (const auto& c : cases) {
    Daemon daemon(site.Args([&] {
      auto options = c.options;
      options.insert(options.end(), {"--access-log", "common"});
      return options;
    }()));
    ASSERT_GT(daemon.Port(), 0);
    const std::string header = c.user.empty() ? "" : "X-Remote-User: " + c.user + "\r\n";
    Answer answer = Exchange(daemon.Port(), Request(c.body.empty() ? "GET" : "POST", c.target, header, c.body), c.from);
    const std::string what = c.target + " " + c.body + " as '" + c.user + "' from " + c.from;
    EXPECT_EQ(answer.status, c.status) << what;
    EXPECT_NE(answer.body.find(c.bodyHas), std::string::npos) << what << "\n" << answer.body.substr(0, 300);
    EXPECT_EQ(daemon.Stop(), 0);
    // The common log names the user the proxy established (bytes above 0x7e escaped).
    const bool established = !c.options.empty() && !c.user.empty() && c.status != 403;
    if (established && c.user == "alice") {
      EXPECT_NE(daemon.Log().find(std::string(c.from) + " - alice ["), std::string::npos) << daemon.Log();
    }
    if (established && c.user == zhangWei) {
      EXPECT_NE(daemon.Log().find(" - \\xD5\\xC5\\xCE\\xB0 ["), std::string::npos) << daemon.Log();
    }
  }
}

TEST(DovecrestdOperations, AccessLogFormats) {
  DemoSite site;
  const std::string target = "/nope?q=\"x\"\xd5\\";
  struct Case {
    const char* format;
    std::string pattern;  // a regular expression the request's log line must match; empty: no line
  } cases[] = {
      {"short", "GET /nope 404 10 [0-9.]+ms"},
      {"common",
       "127\\.0\\.0\\.1 - - \\[[0-3][0-9]/[A-Z][a-z][a-z]/20[0-9][0-9]:[0-2][0-9]:[0-5][0-9]:[0-6][0-9] [-+][0-9]{4}\\] "
       "\"GET /nope\\?q=\\\\x22x\\\\x22\\\\xD5\\\\x5C HTTP/1\\.1\" 404 10"},
      {"off", ""},
  };
  for (const auto& c : cases) {
    Daemon daemon(site.Args({"--access-log", c.format}));
    ASSERT_GT(daemon.Port(), 0);
    EXPECT_EQ(Exchange(daemon.Port(), "GET " + target + " HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n").status, 404);
    EXPECT_EQ(daemon.Stop(), 0);
    std::vector<std::string> lines;
    std::string log = daemon.Log();
    for (std::size_t at = 0, end; (end = log.find('\n', at)) != std::string::npos; at = end + 1)
      if (log.compare(at, 11, "dovecrestd:") != 0) lines.push_back(log.substr(at, end - at));
    if (c.pattern.empty()) {
      EXPECT_TRUE(lines.empty()) << c.format << ": " << log;
    } else {
      ASSERT_EQ(lines.size(), 1u) << c.format << ": " << log;
      EXPECT_TRUE(std::regex_match(lines[0], std::regex(c.pattern))) << c.format << ": " << lines[0];
    }
  }
}

}  // namespace
