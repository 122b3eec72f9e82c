#pragma once

// The directory's operations on this server's entry: register with a join
// token, renew the entry's credentials, read it, unregister it. After a
// registration, and after a renewal that asked for a new principal, the
// directory is polled (50, 150, 450, 1350, 4050 ms) until the principal has
// reached the hosted services. One operation at a time; starting another
// before the outcome is a fatal assertion.
//
// A renewal refused with 401, 403 or 404 is not taken for a deleted entry
// at once: a proxy or a service hiccup answers so too. The entry is read
// with the same credentials; only a 404 to that read is reported as
// "DIRServerDeleted", anything else as the renewal's own error.
//
// The outcome goes to the callback, which may destroy this object inside
// it. Neither the join token, the secrets of a reply nor the Authorization
// header are logged.

#include <memory>
#include <set>
#include <string>

#include "hosted/HostedException.h"
#include "hostedremoteaccess/CapsRequest.h"
#include "hostedremoteaccess/HostInfo.h"
#include "hostedremoteaccess/SCredentialsData.h"
#include "hostedremoteaccess/ServerEntry.h"
#include "plat/StringList.h"
#include "plat/Timer.h"

namespace hostedremoteaccess {

class CapsClient;
class CapsCredProvider;

inline constexpr const char* kDirServerDeleted = "DIRServerDeleted";
inline constexpr const char* kDirServerNameTaken = "DIRServerNameTaken";
inline constexpr const char* kDirNoPrincipal = "DIRNoPrincipal";
inline constexpr const char* kDirBadHostname = "DIRBadHostname";

// Service Application; without a message the message follows from the name.
class ServerOpsException : public hosted::HostedException {
 public:
  explicit ServerOpsException(const char* errorName, const char* message = nullptr) noexcept;
};

class ServerOpsCallback {
 public:
  virtual ~ServerOpsCallback();
  virtual void serverOpSucceeded(const SCredentialsData& record, bool notAllGroupsAdded) = 0;
  virtual void serverRead(const ServerEntry& entry) = 0;
  virtual void serverUnregistered() = 0;
  virtual void serverOpFailed(const hosted::HostedException& error) = 0;
  virtual void serverOpRetrying(int delayMs) = 0;
};

// What registration and renewal bodies carry as "conditions"; filled at
// start with "parlo".
std::set<std::string>& serverConditions();

class ServerOperations : private CapsRequestCallback, private plat::Timer::Callback {
 public:
  enum State : int {
    kIdle = 0,
    kRegistering = 1,
    kRegistered = 2,
    kRenewing = 3,
    kRenewed = 4,
    kReading = 5,
    kUnregistering = 6,
    kConfirming = 7,  // reading the entry after a renewal was refused
  };

  // client and callback: not owned; outlive this.
  ServerOperations(CapsClient* client, ServerOpsCallback* callback);
  ~ServerOperations() override;
  ServerOperations(const ServerOperations&) = delete;
  ServerOperations& operator=(const ServerOperations&) = delete;

  void registerServer(const char* token, const HostInfo& host, const char* serverHostId,
                      const plat::StringList& groupNames);
  void renew(const char* serverId, const char* serverSecret, const HostInfo& host,
             bool refreshPrincipal);
  void read(const char* serverId, const char* serverSecret);
  // provider: not owned; its cloud API client is used, credentials required.
  void read(const char* serverId, CapsCredProvider* provider);
  void unregister(const char* serverId, const char* serverSecret);

  int state() const { return state_; }
  const plat::Timer& pollTimer() const { return pollTimer_; }

 private:
  void succeeded(CapsRequest* request, const http::HttpBody& body,
                 const char* contentType) override;
  void failed(CapsRequest* request, const hosted::HostedException& error) override;
  bool isSuccess(CapsRequest* request, int status) override;
  void retrying(int ms) override;
  bool handleTimeout(plat::Timer* timer) override;

  CapsRequestCallback* self() { return this; }
  void startRequest(const char* method, const char* path, const plat::MBuf<unsigned char>* body,
                    const char* user, const char* password, int state);
  void checkPropagation();
  void handleReply(int state, CapsRequest* request, const http::HttpBody& body,
                   const char* contentType);
  void processingError(const plat::Exception& e);

  CapsClient* client_;           // not owned
  ServerOpsCallback* callback_;  // not owned
  plat::String serverId_;
  plat::String serverSecret_;
  bool refreshRequested_ = false;
  SCredentialsData pendingRecord_;
  bool notAllGroupsAdded_ = false;
  std::unique_ptr<CapsRequest> request_;
  std::unique_ptr<hosted::HostedException> refusal_;  // the renewal's error while confirming
  plat::Timer pollTimer_;
  int state_ = kIdle;
};

}  // namespace hostedremoteaccess
