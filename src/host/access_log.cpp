// Access log lines.
#include "host/access_log.h"

#include <cstdio>

namespace dovecrest {
namespace {

// Control bytes as '?', as the short format always wrote them.
std::string Printable(const std::string& text) {
  // Only bytes below 0x20 and 0x7f become '?'; bytes above 0x7f are kept as they are.
  std::string out;
  for (char c : text) out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? '?' : c;
  return out;
}

// The escaping of the common format: \xHH for control bytes, bytes above 0x7e, '"'
// and '\\', so that a field never leaves its quotes and every line is ASCII.
std::string Escaped(const std::string& text) {
  std::string out;
  for (char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte > 0x7e || c == '"' || c == '\\') {
      char hex[5];
      // Five bytes fit a backslash, x, two hex digits and the terminator: '"' becomes \x22.
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::optional<AccessLogFormat> ParseAccessLogFormat(const std::string& name) {
  if (name == "short") return AccessLogFormat::kShort;
  if (name == "common") return AccessLogFormat::kCommon;
  if (name == "off") return AccessLogFormat::kOff;
  return std::nullopt;
}

std::string FormatAccessLine(AccessLogFormat format, const AccessLogEntry& entry) {
  // An empty line means there is nothing to write.
  if (format == AccessLogFormat::kOff) return {};
  if (format == AccessLogFormat::kShort) {
    char timing[64];
    // The short line reads, for example, "GET /a 200 512 3.4ms".
    std::snprintf(timing, sizeof timing, " %d %zu %.1fms\n", entry.status, entry.bytes, entry.milliseconds);
    return (entry.method.empty() ? "-" : Printable(entry.method)) + ' ' +
           (entry.path.empty() ? "-" : Printable(entry.path)) + timing;
  }
  std::tm tm{};
  localtime_r(&entry.time, &tm);
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // tm_gmtoff is the local offset in seconds. It becomes minutes here and is printed as signed
  // hours and minutes: -19800 s gives -330 min, printed as -0530.
  const long offset = tm.tm_gmtoff / 60;
  char date[64];
  std::snprintf(date, sizeof date, "[%02d/%s/%04d:%02d:%02d:%02d %c%02ld%02ld]", tm.tm_mday, kMonths[tm.tm_mon],
                tm.tm_year + 1900, tm.tm_hour, tm.tm_min, tm.tm_sec, offset < 0 ? '-' : '+',
                (offset < 0 ? -offset : offset) / 60, (offset < 0 ? -offset : offset) % 60);
  // The client field is escaped even when it is the '-' placeholder.
  std::string line = Escaped(entry.client.empty() ? "-" : entry.client);
  line += " - ";
  line += entry.remoteUser.empty() ? "-" : Escaped(entry.remoteUser);
  line += ' ';
  line += date;
  line += " \"";
  if (entry.method.empty()) {
    line += '-';  // no request line was read
  } else {
    // The target is logged as it was sent, not as the decoded path.
    line += Escaped(entry.method) + ' ' + Escaped(entry.target) + " HTTP/1." + std::to_string(entry.minorVersion);
  }
  line += "\" ";
  line += std::to_string(entry.status);
  line += ' ';
  // A body of zero bytes is written as '-', as the common format writes it.
  line += entry.bytes ? std::to_string(entry.bytes) : "-";
  line += '\n';
  return line;
}

}  // namespace dovecrest
