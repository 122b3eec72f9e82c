#pragma once

// One directory operation of a command process (-joincloud, -leavecloud,
// -cloudstatus): runs it on the join manager's cloud API client inside the
// process's application loop under a time-out, keeps or removes the
// credentials record, and tells a running server to reload. Failures come
// back as exceptions whose messages are the texts the user reads. Main
// thread only; the loop serves nothing else meanwhile.

#include <functional>
#include <memory>

#include "hosted/HostedException.h"
#include "hostedremoteaccess/ServerOperations.h"
#include "plat/StringList.h"
#include "plat/Timer.h"

namespace io {
class FdSelectManager;
}
namespace os {
class AppLoop;
}

namespace hostedremoteaccess {

class JoinMgr;

class ServerRegistrationApp : private ServerOpsCallback, private plat::Timer::Callback {
 public:
  // No answer within this long after the start (or after an announced retry
  // delay) ends the operation.
  static constexpr int kTimeoutMs = 60000;

  // joinMgr: not owned; outlives this and has its services.
  explicit ServerRegistrationApp(JoinMgr* joinMgr);
  // Stops the time-out and drops a request still running.
  ~ServerRegistrationApp() override;
  ServerRegistrationApp(const ServerRegistrationApp&) = delete;
  ServerRegistrationApp& operator=(const ServerRegistrationApp&) = delete;

  // token: the token text or a file holding it; name: null keeps the host's
  // own; display: the X display number in virtual mode, else -1.
  void join(const char* token, const plat::StringList& groupNames, const char* name, int display);
  // Raises the not-joined text when not joined, without any request.
  void leave();
  // Does nothing when not joined.
  void renew(int display);

  // What tells the running server to reload after a success; the default
  // sends "reload" over the control channel and ignores every failure.
  void setReloadServer(std::function<void()> reload) { reloadServer_ = std::move(reload); }
  const plat::Timer& timeout() const { return timeout_; }

 private:
  void serverOpSucceeded(const SCredentialsData& record, bool notAllGroupsAdded) override;
  void serverRead(const ServerEntry& entry) override;
  void serverUnregistered() override;
  void serverOpFailed(const hosted::HostedException& error) override;
  void serverOpRetrying(int delayMs) override;
  bool handleTimeout(plat::Timer* timer) override;

  void run();
  void finish();

  JoinMgr* joinMgr_;  // not owned
  // A loop of the operation's own where the process has none yet; made
  // before the operation, so that its sockets and timers are served.
  std::unique_ptr<io::FdSelectManager> ownManager_;
  std::unique_ptr<os::AppLoop> ownLoop_;
  std::unique_ptr<ServerOperations> operations_;
  plat::Timer timeout_;
  std::unique_ptr<plat::Exception> error_;
  bool hostedError_ = false;  // error_ holds a hosted::HostedException
  bool finished_ = false;
  std::function<void()> reloadServer_;
};

}  // namespace hostedremoteaccess
