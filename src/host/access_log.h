// The access log's line formats: "short" (method, path, status, body bytes and the
// time taken) and "common", the common log format of web servers
// (host ident authuser [date] "request line" status bytes).
#pragma once

#include <cstddef>
#include <ctime>
#include <optional>
#include <string>

namespace dovecrest {

enum class AccessLogFormat { kShort, kCommon, kOff };

std::optional<AccessLogFormat> ParseAccessLogFormat(const std::string& name);

struct AccessLogEntry {
  std::string client;      // the peer address
  std::string remoteUser;  // the authenticated user, empty when none
  std::string method;
  std::string target;      // as sent
  std::string path;        // percent-decoded
  int minorVersion = 1;
  int status = 0;
  std::size_t bytes = 0;
  double milliseconds = 0;
  std::time_t time = 0;
};

// One line with its line feed; bytes that could forge or break a line (control bytes,
// quotes, backslashes, bytes above 0x7e in the common format) are escaped.
std::string FormatAccessLine(AccessLogFormat format, const AccessLogEntry& entry);

}  // namespace dovecrest
