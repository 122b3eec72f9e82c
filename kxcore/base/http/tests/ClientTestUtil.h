#pragma once

// A client fixture for the request tests: a clean proxy environment, the
// main loop, and a callback that records one outcome.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../io/tests/IoTestUtil.h"
#include "../../os/tests/OsTestUtil.h"
#include "ScopedEnv.h"
#include "http/HttpClient.h"
#include "http/HttpHelpers.h"
#include "http/ProxyConfig.h"
#include "io/FdSelectManager.h"
#include "io/ProxyError.h"
#include "os/SystemRoot.h"

namespace http_test {

// The proxy environment emptied (and the system root pointed at an empty
// tree) while this lives.
class CleanProxyEnv {
 public:
  CleanProxyEnv() {
    // Timers need the thread's loop.
    io::FdSelectManager::mainInstance();
    os::setSystemRoot(root_.path().c_str());
    http::ProxyConfig::globalConfig() = nullptr;
  }
  ~CleanProxyEnv() {
    os::setSystemRoot(nullptr);
    http::ProxyConfig::globalConfig() = nullptr;
  }

 private:
  zeltest::NoProxyVariables variables_;
  ostest::TempDir root_;
};

struct Result : http::HttpCallback {
  bool statusReceived(http::HttpRequest*, int status) override {
    statuses.push_back(status);
    return accept ? accept(status) : true;
  }
  void requestComplete(http::HttpRequest* r) override {
    calls++;
    done = true;
    http::HttpBody b = r->responseBody();
    if (b) body.assign(reinterpret_cast<const char*>(b->data()), size_t(b->length()));
    if (owner) owner->reset();
  }
  void requestFailed(http::HttpRequest*, const plat::Exception& e) override {
    calls++;
    done = failed = true;
    error = e.message();
    type = e.type();
    if (auto* h = dynamic_cast<const http::HttpError*>(&e)) httpStatus = h->status();
    if (auto* p = dynamic_cast<const io::ProxyError*>(&e)) proxyKind = p->kindName();
    if (owner) owner->reset();
  }

  std::function<bool(int)> accept;
  std::vector<int> statuses;
  bool done = false;
  bool failed = false;
  int calls = 0;
  int httpStatus = 0;
  std::string body, error, type;
  // The kind of a proxy's failure, else empty.
  std::string proxyKind;
  // When set, the callback deletes the request.
  std::unique_ptr<http::HttpRequest>* owner = nullptr;
};

// Runs the request to its end on the main loop.
inline bool runRequest(http::HttpRequest& r, Result& res, int limitMs = 10000) {
  r.start(&res);
  return io_test::runUntil(
      io::FdSelectManager::mainInstance(), [&] { return res.done; }, limitMs);
}

}  // namespace http_test
