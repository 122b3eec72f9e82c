#include "hostedremoteaccess/DirCodeGenerate.h"

#include <string>

#include "hostedremoteaccess/CapsClient.h"
#include "hostedremoteaccess/CapsRequest.h"
#include "plat/LogSrc.h"
#include "plat/Time.h"
#include "plat/json/JsonValue.h"

namespace hostedremoteaccess {

namespace {

plat::LogSrc vlog("DirCodeGenerate");

}  // namespace

DirCodeGenerate::Callback::~Callback() = default;

DirCodeGenerate::DirCodeGenerate(CapsCredProvider* provider, Callback* callback,
                                 const char* serverId)
    : CapsOp(provider), callback_(callback) {
  vlog.writef(100, "Generate Parlo code for %s", serverId);
  const std::string path = std::string("/directory/1.0/servers/") + serverId + "/code";
  startRequest(path.c_str(), kCapsDirectory, "POST", true, nullptr);
}

DirCodeGenerate::~DirCodeGenerate() = default;

void DirCodeGenerate::failed(CapsRequest*, const hosted::HostedException& error) {
  vlog.writef(30, "Generate Parlo code failed: %s", error.message());
  callback_->codeGenerated(nullptr, 0, &error);
}

void DirCodeGenerate::handleJson(CapsRequest* request, const plat::JsonObject& object) {
  // Either missing or of another kind raises, which fails with "JSON".
  const plat::String code(object.get("code")->asString().get());
  const int64_t expiry = plat::parseIsoTimeOrThrow(object.get("expiry")->asString().get());
  const int64_t duration = expiry - request->serverTime();
  vlog.writef(100, "Got Parlo code %s: expiryDuration:%lld", code.get(),
              static_cast<long long>(duration));
  callback_->codeGenerated(code.get(), duration, nullptr);
}

}  // namespace hostedremoteaccess
