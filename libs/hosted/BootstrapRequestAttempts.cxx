#include "hosted/BootstrapRequestAttempts.h"

#include "hosted/BootstrapRequest.h"
#include "hosted/HostedException.h"

namespace hosted {

namespace {

// One request whose outcome goes to the fetcher; destroying it cancels the
// request.
class RequestAttempt : public BootstrapAttemptSource::Attempt, public BootstrapRequestCallback {
 public:
  RequestAttempt(HostedConfig& config, HostedClients& clients, const char* uri,
                 HostedBootstrapInfo* info)
      : info_(info), request_(config, clients, this, uri) {
    request_.start();
  }

  void bootstrapReceived(BootstrapRequest* request,
                         const plat::SharedPtr<BootstrapConfig>& config) override {
    // The fetcher may destroy this attempt: nothing of it is touched after.
    info_->bootstrapReceived(config, request->fetched());
  }
  void bootstrapRequestFailed(BootstrapRequest*, const HostedException& error) override {
    info_->bootstrapRequestFailed(error);
  }

 private:
  HostedBootstrapInfo* info_;  // not owned; owns this
  BootstrapRequest request_;
};

}  // namespace

std::unique_ptr<BootstrapAttemptSource::Attempt> BootstrapRequestAttempts::begin(
    const char* uri, HostedBootstrapInfo* info) {
  return std::make_unique<RequestAttempt>(config_, clients_, uri, info);
}

}  // namespace hosted
