#pragma once

// An operation of one cloud API request with a JSON object as its reply:
// it owns its current request, takes only status 200 as success, and hands
// the parsed object to handleJson. Malformed replies fail with "JSON".

#include <memory>

#include "hostedremoteaccess/CapsRequest.h"
#include "plat/json/JsonObject.h"

namespace hostedremoteaccess {

class CapsOp : public CapsRequestCallback {
 public:
  // provider: not owned; outlives this.
  explicit CapsOp(CapsCredProvider* provider);
  ~CapsOp() override;
  CapsOp(const CapsOp&) = delete;
  CapsOp& operator=(const CapsOp&) = delete;

  // Replaces (deletes) the current request by a new one and starts it.
  void startRequest(const char* path, int service, const char* method, bool credentialsRequired,
                    const plat::MBuf<unsigned char>* body);

  // Gives up the request, parses, deletes it afterwards. A plat::Exception
  // out of parseResponse fails with "GeneralError".
  void succeeded(CapsRequest* request, const http::HttpBody& body,
                 const char* contentType) override;
  bool isSuccess(CapsRequest* request, int status) override;
  void retrying(int ms) override;

  // The body as a JSON object for handleJson; any failure on the way fails
  // with "JSON".
  virtual void parseResponse(CapsRequest* request, const http::HttpBody& body,
                             const char* contentType);
  virtual void handleJson(CapsRequest* request, const plat::JsonObject& object);

  CapsRequest* request() const { return request_.get(); }
  CapsCredProvider* provider() const { return provider_; }

 private:
  CapsCredProvider* provider_;  // not owned
  std::unique_ptr<CapsRequest> request_;
};

}  // namespace hostedremoteaccess
