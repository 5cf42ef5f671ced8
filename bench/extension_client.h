// A benchmark's side of the extension's interface: a control block whose
// writes go to a byte counter and whose posted body is given whole.
#pragma once

#include <cstring>
#include <string>

#include "web/extension_abi.h"

namespace bench_support {

struct Sink {
  std::size_t bytes = 0;
  std::string contentLength = "0";
};

inline int GetServerVariable(void* id, const char* name, void* buffer, uint32_t* size) {
  std::string value;
  if (std::strcmp(name, "SERVER_PROTOCOL") == 0) value = "HTTP/1.1";
  if (std::strcmp(name, "CONTENT_LENGTH") == 0) value = static_cast<Sink*>(id)->contentLength;
  if (value.empty() || *size < value.size() + 1) return 0;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  *size = static_cast<uint32_t>(value.size() + 1);
  return 1;
}
inline int WriteClient(void* id, const void*, uint32_t* bytes, uint32_t) {
  static_cast<Sink*>(id)->bytes += *bytes;
  return 1;
}
inline int ReadClient(void*, void*, uint32_t* size) {
  *size = 0;
  return 0;
}
inline int ServerSupportFunction(void*, uint32_t, void*, uint32_t*, void*) { return 1; }

// A control block whose writes go to the sink, with `body` as the whole posted body.
inline EXTENSION_CONTROL_BLOCK ControlBlock(Sink& sink, const char* method, const char* pathInfo, const std::string& body) {
  sink.contentLength = std::to_string(body.size());
  EXTENSION_CONTROL_BLOCK ecb{};
  ecb.cbSize = sizeof ecb;
  ecb.ConnID = &sink;
  ecb.lpszMethod = method;
  ecb.lpszPathInfo = pathInfo;
  ecb.lpszQueryString = "";
  ecb.lpbData = reinterpret_cast<const unsigned char*>(body.data());
  ecb.cbAvailable = static_cast<uint32_t>(body.size());
  ecb.cbTotalBytes = static_cast<uint32_t>(body.size());
  ecb.GetServerVariable = &GetServerVariable;
  ecb.WriteClient = &WriteClient;
  ecb.ReadClient = &ReadClient;
  ecb.ServerSupportFunction = &ServerSupportFunction;
  return ecb;
}

}  // namespace bench_support
