// Option parsing for dovecrestd.
#include "host/host_options.h"

#include <charconv>

namespace dovecrest {
namespace {

// A whole decimal number within [low, high], or false.
bool ParseNumber(const std::string& text, int low, int high, int& value) {
  // std::from_chars skips no leading whitespace and takes no '+' sign, so " 80" and "+80" fail; a
  // number too large for int sets an error code instead of wrapping.
  int number = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), number);
  // Requiring `end` to reach the end of the text rejects trailing characters: "80x" stops after
  // "80" and fails, and empty text consumes nothing and fails. Both bounds are inclusive, so for a
  // port "0" passes and "65536" fails.
  if (ec != std::errc() || end != text.data() + text.size() || number < low || number > high) return false;
  // `value` is written only on success.
  value = number;
  return true;
}

}  // namespace

// The defaults printed here repeat the initializers of HostOptions, so changing one means changing
// the other.
const char* HostUsage() {
  return "usage: dovecrestd [--bind ADDR] [--port N] [--config-dir DIR] [--images DIR] [--extension PATH]\n"
         "                  [--max-connections N] [--max-per-client N] [--header-timeout S]\n"
         "                  [--idle-timeout S] [--drain-timeout S] [--operator-allow LIST]\n"
         "                  [--access-log FORMAT] [--remote-user-header NAME] [--trusted-proxies LIST]\n"
         "                  [--charset NAME]\n"
         "  --bind ADDR           address to listen on (default 127.0.0.1)\n"
         "  --port N              port to listen on, 0 for any free port (default 8080)\n"
         "  --config-dir DIR      directory holding Vantrel.ini (default: the extension's directory)\n"
         "  --images DIR          serve /images/ from DIR\n"
         "  --extension PATH      the extension library (default: Dovecrest.so next to dovecrestd)\n"
         "  --max-connections N   open connections; a new one beyond them is answered\n"
         "                        503 with Retry-After (default 16384)\n"
         "  --max-per-client N    open connections from one address, 0 for no limit; a new one\n"
         "                        beyond them is answered 503 with Retry-After (default 256)\n"
         "  --header-timeout S    seconds for a request's header block to arrive in full; slower\n"
         "                        clients are dropped (default 10)\n"
         "  --idle-timeout S      seconds a kept-alive connection waits for its next request,\n"
         "                        and the longest pause in a body or a response (default 30)\n"
         "  --drain-timeout S     seconds a stop waits for answers already begun (default 30)\n"
         "  --operator-allow LIST addresses or networks that may read /healthz and /metrics,\n"
         "                        comma-separated (default 127.0.0.1,::1)\n"
         "  --access-log FORMAT   short, common (the common log format) or off (default short)\n"
         "  --remote-user-header NAME\n"
         "                        take the authenticated user from this header of a trusted proxy\n"
         "                        and pass it to the extension as REMOTE_USER; requests without it\n"
         "                        are refused (default: off)\n"
         "  --trusted-proxies LIST\n"
         "                        proxies whose user header is believed (default 127.0.0.1,::1)\n"
         "  --charset NAME        charset added to text/html answers that name none, or none\n"
         "                        (default GBK)\n"
         "  --help                show this text\n";
}

// Arguments are taken left to right, and a repeated option overwrites the earlier one. --help only
// sets a flag, so an invalid argument after it still fails the parse.
std::optional<HostOptions> ParseHostOptions(const std::vector<std::string>& args, std::string& error) {
  HostOptions options;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "--help" || arg == "-h") {
      options.help = true;
      continue;
    }
    // For the two-argument form "--port 80", `name` is the whole argument and `value` comes from
    // the next one.
    std::string name = arg, value;
    bool inlineValue = false;
    // Only arguments that start with "--" are split, at their first '='. For example, "--bind=::1"
    // gives "--bind" and "::1", and "--charset=a=b" gives the value "a=b". "x=1" is not split and
    // is refused as unknown.
    if (auto eq = arg.find('='); arg.rfind("--", 0) == 0 && eq != std::string::npos) {
      name = arg.substr(0, eq);
      value = arg.substr(eq + 1);
      inlineValue = true;
    }
    // Every name that passes this check is one of these fifteen, which lets the final else below
    // stand for --extension alone.
    if (name != "--bind" && name != "--port" && name != "--config-dir" && name != "--images" &&
        name != "--extension" && name != "--max-connections" && name != "--max-per-client" &&
        name != "--header-timeout" && name != "--idle-timeout" && name != "--drain-timeout" &&
        name != "--operator-allow" && name != "--access-log" && name != "--remote-user-header" &&
        name != "--trusted-proxies" && name != "--charset") {
      error = "unknown option '" + arg + "' (try --help)";
      return std::nullopt;
    }
    if (!inlineValue) {
      // A missing value is detected here, before `i` is advanced past the end of `args`.
      if (i + 1 >= args.size()) {
        error = "option " + name + " needs a value";
        return std::nullopt;
      }
      // The next argument is taken as the value even if it starts with "--": "--bind --port" sets
      // the bind address to "--port".
      value = args[++i];
    }
    // Empty values are refused for every option, "--charset=" included; to add no charset, the
    // value is "none".
    if (value.empty()) {
      error = "option " + name + " needs a non-empty value";
      return std::nullopt;
    }
    if (name == "--bind") {
      options.bindAddress = value;
    } else if (name == "--port") {
      if (!ParseNumber(value, 0, 65535, options.port)) {
        error = "invalid port '" + value + "'";
        return std::nullopt;
      }
    } else if (name == "--max-connections") {
      // At least one connection is required, while --max-per-client accepts 0 to mean no limit.
      if (!ParseNumber(value, 1, 10'000'000, options.maxConnections)) {
        error = "invalid --max-connections '" + value + "' (a number of at least 1)";
        return std::nullopt;
      }
    } else if (name == "--max-per-client") {
      if (!ParseNumber(value, 0, 10'000'000, options.maxPerClient)) {
        error = "invalid --max-per-client '" + value + "' (a number, 0 for no limit)";
        return std::nullopt;
      }
    } else if (name == "--header-timeout") {
      if (!ParseNumber(value, 1, 86400, options.headerTimeout)) {
        error = "invalid --header-timeout '" + value + "' (seconds, 1 to 86400)";
        return std::nullopt;
      }
    } else if (name == "--idle-timeout") {
      if (!ParseNumber(value, 1, 86400, options.idleTimeout)) {
        error = "invalid --idle-timeout '" + value + "' (seconds, 1 to 86400)";
        return std::nullopt;
      }
    } else if (name == "--drain-timeout") {
      // Unlike the header and idle timeouts, the drain timeout may be 0.
      if (!ParseNumber(value, 0, 86400, options.drainTimeout)) {
        error = "invalid --drain-timeout '" + value + "' (seconds, 0 to 86400)";
        return std::nullopt;
      }
    } else if (name == "--operator-allow") {
      // Only the text is stored here; it is parsed into the filter after the loop, so the last
      // value given counts.
      options.operatorAllowText = value;
    } else if (name == "--trusted-proxies") {
      options.trustedProxiesText = value;
    } else if (name == "--access-log") {
      auto format = ParseAccessLogFormat(value);
      if (!format) {
        error = "invalid --access-log '" + value + "' (short, common or off)";
        return std::nullopt;
      }
      options.accessLog = *format;
    } else if (name == "--remote-user-header") {
      // A header name is limited to ASCII letters, digits, '-' and '_': "X-Remote-User" passes,
      // while "X User" or "X:User" fail.
      bool token = true;
      for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
          token = false;
      if (!token) {
        error = "invalid --remote-user-header '" + value + "' (a header name)";
        return std::nullopt;
      }
      options.remoteUserHeader = value;
    } else if (name == "--charset") {
      bool token = true;
      for (char c : value)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-' || c == '_'))
          token = false;
      if (!token) {
        error = "invalid --charset '" + value + "'";
        return std::nullopt;
      }
      // "none" becomes the empty string, which HostOptions treats as adding no charset.
      options.charset = value == "none" ? "" : value;
    } else if (name == "--config-dir") {
      options.configDir = value;
    } else if (name == "--images") {
      options.imagesDir = value;
    } else {
      // Reached only by --extension.
      options.extensionPath = value;
    }
  }
  // Both filters are parsed here even when no option named them, so their default texts are parsed
  // too; `listError` holds the message of whichever fails first.
  std::string listError;
  if (!options.operatorAllow.Parse(options.operatorAllowText, listError)) {
    error = "--operator-allow: " + listError;
    return std::nullopt;
  }
  if (!options.trustedProxies.Parse(options.trustedProxiesText, listError)) {
    error = "--trusted-proxies: " + listError;
    return std::nullopt;
  }
  // The options are returned even when `help` is set; the caller decides what to do with that
  // flag.
  return options;
}

}  // namespace dovecrest
