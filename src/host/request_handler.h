// Answering one complete request: the extension under /Dovecrest.dll, images under
// /images/, the operator endpoints /healthz and /metrics, a redirect for "/" and 404
// for the rest. Runs on a worker thread, since
// an extension call may block (engine locks) for as long as the engine waits.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "host/address_filter.h"
#include "host/extension_loader.h"
#include "host/host_metrics.h"
#include "host/host_options.h"
#include "host/http_request.h"

namespace dovecrest {

struct HttpResponse {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;  // besides Content-Length, Connection, Date
  std::string body;
};

// What the host knows about a request besides its bytes.
struct RequestContext {
  IpAddress peer;
  bool draining = false;
  std::string remoteUser;  // set when the request carried an authenticated user
};

HttpResponse HandleRequest(const HostOptions& options, const ExtensionLibrary& extension, HostMetrics& metrics,
                           const HttpRequest& request, RequestContext& context);

// A plain-text answer (errors the host gives itself).
HttpResponse TextResponse(int status, std::string text);

// The reason phrase of a status code.
const char* ReasonPhrase(int status);

// The path info for a URL naming the extension ("" or "/rest"); false for other URLs.
bool ExtensionPathInfo(const std::string& url, std::string& pathInfo);

}  // namespace dovecrest
