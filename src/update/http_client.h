#pragma once
// The one way the update code reaches the network. The front ends give an
// implementation (Qt Network in the desktop build); tests give their own.
#include <cstdint>
#include <functional>
#include <string>

#include "support/status.h"

namespace quorvane::update {

// The live update proxy as the settings hold it.
struct ProxySettings {
  bool use_proxy = false;
  std::string server;
  std::string port;  // text, as stored; empty means the proxy's default port
  std::string username;
  std::string password;
};

struct HttpResponse {
  std::string body;
};

class IHttpClient {
 public:
  virtual ~IHttpClient() = default;
  // GETs `url` into response->body. Fails (with a message for the user) on a
  // transport error, any status but 200, or a body longer than `max_bytes`
  // (the transfer is cut there). `progress` is called with the bytes received
  // and the total (-1 when unknown); it may be empty.
  virtual Status Get(const std::string& url, std::uint64_t max_bytes, HttpResponse* response,
                     const std::function<void(std::int64_t, std::int64_t)>& progress) = 0;
};

}  // namespace quorvane::update
