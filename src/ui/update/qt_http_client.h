#pragma once
// IHttpClient through Qt Network, with the live update proxy.
#include "update/http_client.h"

namespace quorvane::ui {

class QtHttpClient : public update::IHttpClient {
 public:
  explicit QtHttpClient(update::ProxySettings proxy, int timeout_ms = 30000)
      : proxy_(std::move(proxy)), timeout_ms_(timeout_ms) {}

  // Runs its own event loop; a QCoreApplication is made when the process has
  // none yet (the command line).
  Status Get(const std::string& url, std::uint64_t max_bytes, update::HttpResponse* response,
             const std::function<void(std::int64_t, std::int64_t)>& progress) override;

 private:
  update::ProxySettings proxy_;
  int timeout_ms_;
};


}  // namespace quorvane::ui
