// Command-line options of dovecrestd.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/access_log.h"
#include "host/address_filter.h"

namespace dovecrest {

struct HostOptions {
  std::string bindAddress = "127.0.0.1";
  int port = 8080;  // 0: any free port (the one taken is printed)
  std::string configDir;   // where "Vantrel.ini" is looked up; empty: the extension's directory
  std::string imagesDir;   // served under /images/ when set
  std::string extensionPath;  // empty: Dovecrest.so next to the executable
  // Open client connections; a connection beyond them is answered 503 at once.
  int maxConnections = 16384;
  // Open connections from one client address; 0: no limit.
  int maxPerClient = 256;
  // Seconds within which a request's header block must be complete (from the
  // connection's start, or from the first byte of a later request on it).
  int headerTimeout = 10;
  // Seconds a kept-alive connection may wait for its next request, and the longest
  // pause while a body is received or a response is sent.
  int idleTimeout = 30;
  // Seconds a stop (SIGTERM, SIGINT) waits for the answers already begun before
  // closing what is left.
  int drainTimeout = 30;
  // Who may read /healthz and /metrics (addresses and networks).
  std::string operatorAllowText = "127.0.0.1,::1";
  AddressFilter operatorAllow;
  AccessLogFormat accessLog = AccessLogFormat::kShort;
  // The header in which an authenticating proxy names the user; empty: off. When set,
  // the extension is called only for requests from a trusted proxy that carry it, and
  // gets the name as REMOTE_USER.
  std::string remoteUserHeader;
  std::string trustedProxiesText = "127.0.0.1,::1";
  AddressFilter trustedProxies;
  // The charset added to the extension's "text/html" answers that name none (its
  // pages are GBK); "none" adds nothing.
  std::string charset = "GBK";
  bool help = false;
};

// Parses the arguments (without the program name). On failure, `error` holds a
// one-line message and the answer is empty.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error);

const char* HostUsage();

}  // namespace dovecrest
