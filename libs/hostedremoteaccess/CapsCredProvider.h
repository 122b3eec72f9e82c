#pragma once

// Where a cloud API request takes its credentials from, asked anew for
// every attempt. A provider outlives the requests made with it.

#include "plat/String.h"

namespace hostedremoteaccess {

class CapsClient;
class CapsRequest;

class CapsCredProvider {
 public:
  // client: not owned; outlives this.
  explicit CapsCredProvider(CapsClient* client) : client_(client) {}
  virtual ~CapsCredProvider();

  // false when there is no token.
  virtual bool getBearerToken(plat::String& token);
  // false unless both are set.
  virtual bool getBasicCredentials(plat::String& user, plat::String& password);
  // The outcome of a request that carried this provider's credentials.
  virtual void onSucceeded(CapsRequest* request);
  virtual void onFailed(CapsRequest* request);

  CapsClient* client() const { return client_; }

 private:
  CapsClient* client_;  // not owned
};

}  // namespace hostedremoteaccess
