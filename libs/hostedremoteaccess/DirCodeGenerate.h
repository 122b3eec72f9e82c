#pragma once

// One connection code for a guest from the cloud directory: a POST to the
// server's "code" resource with its basic credentials. The reply names the
// code and when it expires; the expiry is turned into a duration against the
// reply's Date, so that the local clock does not matter.

#include <cstdint>

#include "hosted/HostedException.h"
#include "hostedremoteaccess/CapsOp.h"
#include "plat/String.h"

namespace hostedremoteaccess {

class DirCodeGenerate : public CapsOp {
 public:
  class Callback {
   public:
    virtual ~Callback();
    // Once per operation. code: null on failure; expiryDuration in 100-ns
    // units; error: null on success.
    virtual void codeGenerated(const char* code, int64_t expiryDuration,
                               const hosted::HostedException* error) = 0;
  };

  // Starts the request at once. provider, callback: not owned; outlive this.
  // Deleting this cancels the request.
  DirCodeGenerate(CapsCredProvider* provider, Callback* callback, const char* serverId);
  ~DirCodeGenerate() override;

  void failed(CapsRequest* request, const hosted::HostedException& error) override;
  void handleJson(CapsRequest* request, const plat::JsonObject& object) override;

 private:
  Callback* callback_;  // not owned
};

}  // namespace hostedremoteaccess
