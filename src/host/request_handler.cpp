// Request answering for dovecrestd: the control block handed to the extension, the
// response taken from it, and static images.
#include "host/request_handler.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstring>
#include <string_view>

namespace dovecrest {
namespace {

// Shifts only 'A'..'Z' up by 32; every other byte, including non-ASCII ones, passes through
// unchanged, so all comparisons built on it ignore case for ASCII letters only.
char AsciiLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

// Compares only the first prefix.size() bytes of text: a shorter text fails at once, and an empty
// prefix matches any text.
bool StartsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i)
    if (AsciiLower(text[i]) != AsciiLower(prefix[i])) return false;
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  // The size check turns the prefix test into whole-string equality, so "content-length" equals
  // "Content-Length" but "Content-Lengths" does not.
  return a.size() == b.size() && StartsWithIgnoringCase(a, b);
}

// What the extension produced through the control block's callbacks.
struct ExtensionCall {
  std::string protocol;
  std::string contentLength;
  std::string method;
  std::string pathInfo;
  std::string queryString;
  std::string remoteUser;
  std::string remoteAddress;
  // Used only once the extension has sent a header; otherwise the control block's dwHttpStatusCode
  // decides the status.
  int status = 200;
  std::string headers;
  std::string body;
  // Either flag makes the request count as handled even when the extension's return code says
  // otherwise.
  bool headerSent = false;
  bool wrote = false;
};

// Answers only the seven names below; an unknown name, or a null name or size, returns 0. The
// value is copied with its NUL, e.g. REQUEST_METHOD "GET" needs 4 bytes: with a null buffer or
// *size of 3 it returns 0 and sets *size to 4 so the caller can retry with a bigger buffer.
int GetServerVariable(void* connId, const char* name, void* buffer, uint32_t* size) {
  auto* call = static_cast<ExtensionCall*>(connId);
  if (!name || !size) return 0;
  const std::string* value = nullptr;
  std::string_view n(name);
  if (n == "SERVER_PROTOCOL") value = &call->protocol;
  else if (n == "CONTENT_LENGTH") value = &call->contentLength;
  else if (n == "REQUEST_METHOD") value = &call->method;
  else if (n == "PATH_INFO") value = &call->pathInfo;
  else if (n == "QUERY_STRING") value = &call->queryString;
  else if (n == "REMOTE_USER") value = &call->remoteUser;
  else if (n == "REMOTE_ADDR") value = &call->remoteAddress;
  else return 0;
  if (!buffer || *size < value->size() + 1) {
    *size = static_cast<uint32_t>(value->size() + 1);
    return 0;
  }
  std::memcpy(buffer, value->c_str(), value->size() + 1);
  *size = static_cast<uint32_t>(value->size() + 1);
  return 1;
}

int WriteClient(void* connId, const void* data, uint32_t* bytes, uint32_t) {
  auto* call = static_cast<ExtensionCall*>(connId);
  // A null data pointer is accepted only for a zero-byte write; even that sets wrote, so the
  // request counts as handled. The trailing flags argument is ignored.
  if (!bytes || (!data && *bytes)) return 0;
  call->body.append(static_cast<const char*>(data), *bytes);
  call->wrote = true;
  return 1;
}

// The whole body is handed over with the call: nothing is left to read.
int ReadClient(void*, void*, uint32_t* size) {
  // Any read reports zero bytes and fails, because cbAvailable always equals cbTotalBytes when the
  // extension is called.
  if (size) *size = 0;
  return 0;
}

// Supports only HSE_REQ_SEND_RESPONSE_HEADER, where buffer holds the status text and dataType the
// header block; any other request returns 0.
int ServerSupportFunction(void* connId, uint32_t request, void* buffer, uint32_t*, void* dataType) {
  auto* call = static_cast<ExtensionCall*>(connId);
  if (request != HSE_REQ_SEND_RESPONSE_HEADER) return 0;
  const char* status = static_cast<const char*>(buffer);
  int code = 200;
  if (status) {
    // from_chars reads leading digits and leaves code untouched when there are none: "404 Not
    // Found" gives 404, "Not Found" keeps 200, and "999 X" is then clamped to 500.
    std::from_chars(status, status + std::strlen(status), code);
    if (code < 100 || code > 599) code = 500;
  }
  call->status = code;
  // A later call replaces the header block rather than adding to it.
  if (dataType) call->headers = static_cast<const char*>(dataType);
  call->headerSent = true;
  return 1;
}

// The extension's header lines, except empty ones and those the host writes itself.
// A "text/html" without a charset gets `charset` (when one is set).
void AddExtensionHeaders(HttpResponse& response, const std::string& block, const std::string& charset) {
  std::size_t pos = 0;
  // Splits on CRLF, with the last line allowed to lack one: "Content-Type: text/html\r\nX-A:
  // 1\r\n\r\n" yields two headers, and the empty line has no colon and is skipped.
  while (pos < block.size()) {
    std::size_t end = block.find("\r\n", pos);
    if (end == std::string::npos) end = block.size();
    std::string_view line(block.data() + pos, end - pos);
    // On the final unterminated line pos lands past block.size(), which ends the loop.
    pos = end + 2;
    auto colon = line.find(':');
    // Lines without a colon, or holding a lone CR or LF, are dropped so no extension line can turn
    // into extra lines of the response head.
    if (colon == std::string_view::npos || line.find_first_of("\r\n") != std::string_view::npos) continue;
    std::string_view name = line.substr(0, colon);
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (value.empty() || name.empty() || EqualsIgnoringCase(name, "Content-Length") ||
        EqualsIgnoringCase(name, "Connection") || EqualsIgnoringCase(name, "Transfer-Encoding") ||
        EqualsIgnoringCase(name, "Date"))
      continue;
    // Matches only a bare "text/html" in any case: with charset "utf-8", "TEXT/HTML" becomes
    // "TEXT/HTML; charset=utf-8", while "text/html; charset=x" passes unchanged.
    if (!charset.empty() && EqualsIgnoringCase(name, "Content-Type") && EqualsIgnoringCase(value, "text/html")) {
      response.headers.emplace_back(name, std::string(value) + "; charset=" + charset);
      continue;
    }
    response.headers.emplace_back(name, value);
  }
}

const char* ImageContentType(std::string_view name) {
  // Takes the text after the last dot, lowercased: "photo.JPG" gives image/jpeg, "a.tar.gz" gives
  // "gz", and a name without a dot gets an empty extension and application/octet-stream.
  auto dot = name.rfind('.');
  std::string ext;
  if (dot != std::string_view::npos)
    for (char c : name.substr(dot + 1)) ext += AsciiLower(c);
  if (ext == "jpg" || ext == "jpeg") return "image/jpeg";
  if (ext == "png") return "image/png";
  if (ext == "gif") return "image/gif";
  return "application/octet-stream";
}

HttpResponse ServeImage(const HostOptions& options, const std::string& path) {
  // HandleRequest calls this only for paths starting with "/images/", so "/images/logo.png" leaves
  // "logo.png".
  std::string name = path.substr(std::strlen("/images/"));
  // The name must be one non-empty entry name: any "..", any slash or nothing at all answers 404,
  // so the name cannot climb out of imagesDir or descend into its subdirectories.
  if (name.empty() || name.find("..") != std::string::npos || name.find('/') != std::string::npos)
    return TextResponse(404, "Not Found\n");
  int fd = open((options.imagesDir + "/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  struct stat st {};
  // Missing files, directories and other non-regular files all get the same 404; an opened
  // descriptor is closed first.
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    return TextResponse(404, "Not Found\n");
  }
  HttpResponse response;
  // The body is sized from fstat, so an empty file answers 200 with an empty body.
  response.body.resize(static_cast<std::size_t>(st.st_size));
  std::size_t done = 0;
  while (done < response.body.size()) {
    ssize_t n = pread(fd, response.body.data() + done, response.body.size() - done, static_cast<off_t>(done));
    // pread at an explicit offset keeps reading after short reads and stops at an error or end of
    // file.
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  close(fd);
  // A file that shrank during the read, or a failed read, gives 500 rather than a partial image.
  if (done != response.body.size()) return TextResponse(500, "Internal Server Error\n");
  response.headers.emplace_back("Content-Type", ImageContentType(name));
  return response;
}

HttpResponse CallExtension(const HostOptions& options, const ExtensionLibrary& extension, HostMetrics& metrics,
                           const HttpRequest& request, const std::string& pathInfo, const RequestContext& context) {
  ExtensionCall call;
  call.remoteUser = context.remoteUser;
  call.remoteAddress = context.peer.Text();
  // Every minor version other than 0 is reported as HTTP/1.1.
  call.protocol = request.minorVersion == 0 ? "HTTP/1.0" : "HTTP/1.1";
  const std::string* declared = request.Header("Content-Length");
  // A declared Content-Length is passed as written; without one the body size is used, e.g. "0"
  // for a GET.
  call.contentLength = declared ? *declared : std::to_string(request.body.size());
  call.method = request.method;
  call.pathInfo = pathInfo;
  call.queryString = request.query;

  // Zero-initialised, so every field not set below is zero or null for the extension.
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.dwVersion = (HSE_VERSION_MAJOR << 16) | HSE_VERSION_MINOR;
  ecb.ConnID = &call;
  // The extension may overwrite this; it counts only when no header was sent through
  // ServerSupportFunction.
  ecb.dwHttpStatusCode = 200;
  ecb.lpszMethod = call.method.c_str();
  ecb.lpszQueryString = call.queryString.c_str();
  ecb.lpszPathInfo = call.pathInfo.c_str();
  const std::string* contentType = request.Header("Content-Type");
  ecb.lpszContentType = contentType ? contentType->c_str() : "";
  ecb.cbTotalBytes = static_cast<uint32_t>(request.body.size());
  // The whole body is available at once, so cbAvailable equals cbTotalBytes and ReadClient never
  // has more to give.
  ecb.cbAvailable = static_cast<uint32_t>(request.body.size());
  ecb.lpbData = reinterpret_cast<const unsigned char*>(request.body.data());
  ecb.GetServerVariable = &GetServerVariable;
  ecb.WriteClient = &WriteClient;
  ecb.ReadClient = &ReadClient;
  ecb.ServerSupportFunction = &ServerSupportFunction;

  // Every start is paired with an end: on an exception the call is recorded as handled with status
  // 500 before being rethrown.
  metrics.ExtensionCallStarted();
  uint32_t answer = 0;
  try {
    answer = extension.HttpExtensionProc(&ecb);
  } catch (...) {
    metrics.ExtensionCallEnded(true, 500);
    throw;
  }
  // Handled means success was returned or a header or body was produced; otherwise the host
  // answers 404, after the metrics are recorded.
  const bool handled = answer == HSE_STATUS_SUCCESS || call.headerSent || call.wrote;
  int status = call.headerSent ? call.status : static_cast<int>(ecb.dwHttpStatusCode);
  // Clamps a dwHttpStatusCode outside 100..599 to 500; a status from the header path was already
  // clamped.
  if (status < 100 || status > 599) status = 500;
  metrics.ExtensionCallEnded(handled, status);
  if (!handled) return TextResponse(404, "Not Found\n");

  HttpResponse response;
  // Response headers come only from the sent header block, filtered and given the configured
  // charset; the body is moved out of the call.
  AddExtensionHeaders(response, call.headers, options.charset);
  response.status = status;
  response.body = std::move(call.body);
  return response;
}

}  // namespace

HttpResponse TextResponse(int status, std::string text) {
  HttpResponse response;
  response.status = status;
  response.headers.emplace_back("Content-Type", "text/plain");
  response.body = std::move(text);
  return response;
}

const char* ReasonPhrase(int status) {
  // Known codes get their own phrase; others get one by class, e.g. 299 "OK", 418 "Client Error",
  // 502 "Server Error", and anything below 100 also "OK".
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 413: return "Content Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    case 505: return "HTTP Version Not Supported";
    default: return status < 400 ? "OK" : status < 500 ? "Client Error" : "Server Error";
  }
}

bool ExtensionPathInfo(const std::string& url, std::string& pathInfo) {
  constexpr std::string_view kName = "/Dovecrest.dll";
  // The prefix match ignores case and the rest must be empty or start with '/':
  // "/dovecrest.DLL/form" gives "/form", "/Dovecrest.dll" gives "", and "/Dovecrest.dllx" returns
  // false with pathInfo untouched.
  if (!StartsWithIgnoringCase(url, kName)) return false;
  std::string rest = url.substr(kName.size());
  if (!rest.empty() && rest.front() != '/') return false;
  pathInfo = rest;
  return true;
}

namespace {

// Compares exactly, so a lowercase "get" is not a read method.
bool IsReadMethod(const HttpRequest& request) { return request.method == "GET" || request.method == "HEAD"; }

HttpResponse MethodNotAllowed() {
  HttpResponse response = TextResponse(405, "Method Not Allowed\n");
  // Lists the only methods the operator endpoints accept.
  response.headers.emplace_back("Allow", "GET, HEAD");
  return response;
}

// Serving, and the extension answers its form page.
HttpResponse Health(const HostOptions& options, const ExtensionLibrary& extension, HostMetrics& metrics,
                    const RequestContext& context) {
  HttpResponse response;
  // While draining, the answer is 503 without calling the extension.
  if (context.draining) {
    response = TextResponse(503, "draining\n");
  } else {
    // A synthetic GET of the extension with no body, no query and empty path info asks for the
    // form page.
    HttpRequest form;
    form.method = "GET";
    form.path = form.target = "/Dovecrest.dll";
    // Only the peer is copied: no remote user, not draining, and the call bypasses HandleRequest's
    // remote-user check, though it is counted in the metrics like any extension call.
    RequestContext internal;
    internal.peer = context.peer;
    HttpResponse page = CallExtension(options, extension, metrics, form, "", internal);
    // Healthy only for a 200 with a non-empty body; an unhandled call (404) or an empty page gives
    // 503 naming the status.
    if (page.status == 200 && !page.body.empty())
      response = TextResponse(200, "ok\n");
    else
      response = TextResponse(503, "the extension answers its form page with status " + std::to_string(page.status) + "\n");
  }
  // Added to both outcomes so neither answer is cached.
  response.headers.emplace_back("Cache-Control", "no-store");
  return response;
}

}  // namespace

HttpResponse HandleRequest(const HostOptions& options, const ExtensionLibrary& extension, HostMetrics& metrics,
                           const HttpRequest& request, RequestContext& context) {
  std::string pathInfo;
  if (ExtensionPathInfo(request.path, pathInfo)) {
    // With a remote-user header configured, every extension request needs a non-empty value from a
    // peer in trustedProxies, else 403; the value becomes REMOTE_USER. Without that option
    // context.remoteUser passes through as it came.
    if (!options.remoteUserHeader.empty()) {
      const std::string* user = request.Header(options.remoteUserHeader);
      if (!user || user->empty() || !options.trustedProxies.Allows(context.peer)) {
        metrics.RecordRefusal(HostMetrics::Refusal::kNoRemoteUser);
        return TextResponse(403, "Forbidden: no authenticated user from a trusted proxy\n");
      }
      context.remoteUser = *user;
    }
    return CallExtension(options, extension, metrics, request, pathInfo, context);
  }
  // The operator endpoints answer only the addresses allowed for them.
  if ((request.path == "/healthz" || request.path == "/metrics") && !options.operatorAllow.Allows(context.peer)) {
    metrics.RecordRefusal(HostMetrics::Refusal::kOperatorForbidden);
    return TextResponse(403, "Forbidden\n");
  }
  if (request.path == "/healthz") {
    if (!IsReadMethod(request)) return MethodNotAllowed();
    return Health(options, extension, metrics, context);
  }
  if (request.path == "/metrics") {
    if (!IsReadMethod(request)) return MethodNotAllowed();
    HttpResponse response;
    response.headers.emplace_back("Content-Type", "text/plain; version=0.0.4; charset=utf-8");
    response.headers.emplace_back("Cache-Control", "no-store");
    response.body = metrics.Render();
    return response;
  }
  // rfind from position 0 is a prefix test; with no imagesDir configured, image paths fall through
  // to 404.
  if (!options.imagesDir.empty() && request.path.rfind("/images/", 0) == 0) return ServeImage(options, request.path);
  if (request.path == "/") {
    HttpResponse response;
    // The redirect has no body and no Content-Type.
    response.status = 302;
    response.headers.emplace_back("Location", "/Dovecrest.dll");
    return response;
  }
  return TextResponse(404, "Not Found\n");
}

}  // namespace dovecrest
