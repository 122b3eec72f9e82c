#pragma once

// The request log: every completed request of the process as one entry of
// an HTTP Archive (HAR 1.2) document, one page per client, rewritten to the
// persistent store ("httpRequests.har") after each request while
// _HttpHarDump is on.

#include <cstdint>
#include <string>

#include "plat/json/JsonArray.h"
#include "plat/json/JsonObject.h"

namespace http {

class HttpRequest;

class HarDocument : public plat::JsonObject {
 public:
  HarDocument();
  ~HarDocument() override;

  // The process-wide document, made on the first call.
  static HarDocument& instance();

  // Appends a page for a client made at that system time; its id.
  std::string addPage(int64_t clientCreated);
  void addEntry(const char* pageId, HttpRequest& request);

 private:
  plat::SharedPtr<plat::JsonArray> pages_;
  plat::SharedPtr<plat::JsonArray> entries_;
};

// "%Y-%m-%dT%H:%M:%S.mmm+00:00" of a system time.
std::string harTime(int64_t time);

}  // namespace http
