#include "hostedremoteaccess/ServerRegistrationApp.h"

#include <stdio.h>

#include <climits>
#include <cstring>

#include "hostedremoteaccess/HostInfo.h"
#include "hostedremoteaccess/JoinMgr.h"
#include "hostedremoteaccess/JoinToken.h"
#include "hostedremoteaccess/PersistedBed.h"
#include "hostedremoteaccess/SCredentials.h"
#include "hostedremoteaccess/hostedremoteaccessMessages.h"
#include "loc/Format.h"
#include "loc/Localize.h"
#include "io/FdManager.h"
#include "io/FdSelectManager.h"
#include "loc/UnitText.h"
#include "os/AppLoop.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "score/Mode.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/HostUuid.h"

namespace hostedremoteaccess {
namespace {

const int kTexts = registerMessages();
plat::LogSrc vlog("ServerRegistrationApp");

// A directory failure with the text the user reads in place of its own.
class RegistrationFailure : public hosted::HostedException {
 public:
  RegistrationFailure(const hosted::HostedException& cause, const char* message) noexcept
      : hosted::HostedException(cause.service(), cause) {
    setMessage(message);
  }
};

bool isNetworkName(const char* name) {
  return strcmp(name, "Network") == 0 || strcmp(name, "HTTPInternalServerError") == 0 ||
         strcmp(name, "HTTPServiceUnavailable") == 0;
}

const char* userText(const char* name) {
  if (strcmp(name, "HTTPForbidden") == 0) return "hostedremoteaccess_joincloud_tokeninvalid";
  if (strcmp(name, kDirBadHostname) == 0) return "hostedremoteaccess_joincloud_badcomputername";
  if (strcmp(name, "CAPSObsolete") == 0) return "hostedremoteaccess_joincloud_obsolete";
  return nullptr;
}

void reloadRunningServer() {
  try {
    smisc::CtrlCommsClientHelper client;
    smisc::sendReload(client.channel());
  } catch (const plat::Exception& e) {
    // No server running is the common case; the change waits for its start.
    vlog.writef(100, "No reload: %s", e.message());
  }
}

bool notService() {
  return score::getMode() != score::kModeService;
}

HostInfo hostInfo(int display) {
  return buildHostInfo(score::getModeName(), notService(), display);
}

}  // namespace

ServerRegistrationApp::ServerRegistrationApp(JoinMgr* joinMgr)
    : joinMgr_(joinMgr), timeout_(this), reloadServer_(reloadRunningServer) {
  (void)kTexts;
  if (!os::AppLoop::instance()) {
    // The X server's own loop serves only once the server runs: its command
    // process serves the operation on a nested manager of its own.
    io::FdManager* current = io::FdManager::current();
    io::FdSelectManager* manager = dynamic_cast<io::FdSelectManager*>(current);
    if (current && !manager) {
      ownManager_ = std::make_unique<io::FdSelectManager>(true);
      manager = ownManager_.get();
    }
    if (!manager) manager = &io::FdSelectManager::mainInstance();
    ownLoop_ = std::make_unique<os::AppLoop>(std::make_unique<os::AppLoopImpl>(manager));
  }
  ServerOpsCallback* self = this;
  operations_ = std::make_unique<ServerOperations>(joinMgr_->client(), self);
}

ServerRegistrationApp::~ServerRegistrationApp() {
  error_.reset();
  timeout_.stop();
  operations_.reset();
  ownLoop_.reset();
  ownManager_.reset();
}

void ServerRegistrationApp::join(const char* token, const plat::StringList& groupNames,
                                 const char* name, int display) {
  JoinToken joinToken(token);
  HostInfo host = hostInfo(display);
  if (name) host.name.assign(name);
  plat::String hostId;
  smisc::getHostUuid(hostId, notService());
  operations_->registerServer(joinToken.token(), host, hostId.str(), groupNames);
  timeout_.start(kTimeoutMs);
  run();
}

void ServerRegistrationApp::leave() {
  const SCredentials& credentials = joinMgr_->credentials();
  if (!credentials.isJoined())
    throw plat::Exception(loc::translate("hostedremoteaccess_leavecloud_notjoined"));
  const SCredentialsData& d = credentials.data();
  operations_->unregister(d.serverId.str(), d.serverSecret.str());
  timeout_.start(kTimeoutMs);
  run();
}

void ServerRegistrationApp::renew(int display) {
  const SCredentials& credentials = joinMgr_->credentials();
  if (!credentials.isJoined()) return;
  const SCredentialsData& d = credentials.data();
  operations_->renew(d.serverId.str(), d.serverSecret.str(), hostInfo(display), false);
  timeout_.start(kTimeoutMs);
  run();
}

void ServerRegistrationApp::run() {
  if (!finished_) os::AppLoop::instance()->run();
  finished_ = false;
  timeout_.stop();
  if (error_) {
    std::unique_ptr<plat::Exception> error = std::move(error_);
    if (hostedError_) throw hosted::HostedException(
        static_cast<hosted::HostedException&>(*error).service(),
        static_cast<hosted::HostedException&>(*error));
    throw plat::Exception(*error);
  }
  if (reloadServer_) reloadServer_();
}

void ServerRegistrationApp::finish() {
  finished_ = true;
  os::AppLoop* loop = os::AppLoop::instance();
  if (loop && loop->isRunning()) os::AppLoop::exit(0);
}

void ServerRegistrationApp::serverOpSucceeded(const SCredentialsData& record,
                                              bool notAllGroupsAdded) {
  SCredentialsData d = record;
  d.lastRenewalTime = 0;
  const SCredentialsData& held = joinMgr_->credentials().data();
  if (d.serverSecret.isNull()) d.serverSecret = held.serverSecret;
  if (d.principalPassword.isNull()) d.principalPassword = held.principalPassword;
  if (notAllGroupsAdded) {
    plat::DString text(loc::translate("hostedremoteaccess_joincloud_groupserror"));
    plat::wrapText(text, 79, 0);
    fprintf(stderr, "%s\n", text.str());
    fflush(stderr);
  }
  try {
    joinMgr_->store()->write(*d.toBed());
  } catch (const plat::Exception& e) {
    error_ = std::make_unique<plat::Exception>(e);
    hostedError_ = false;
  }
  finish();
}

void ServerRegistrationApp::serverRead(const ServerEntry&) {}

void ServerRegistrationApp::serverUnregistered() {
  try {
    joinMgr_->store()->remove();
  } catch (const plat::Exception& e) {
    error_ = std::make_unique<plat::Exception>(e);
    hostedError_ = false;
  }
  finish();
}

void ServerRegistrationApp::serverOpFailed(const hosted::HostedException& error) {
  const char* name = error.errorName();
  plat::DString text;
  if (const char* key = userText(name)) {
    text.append(loc::translate(key));
  } else if (isNetworkName(name)) {
    text.appendf("%s\n\n%s", loc::translate("hostedremoteaccess_joincloud_network"),
                 error.message());
  } else {
    text.append(error.message());
  }
  // At most 255 bytes, ending on a character boundary.
  char cut[256];
  snprintf(cut, sizeof(cut), "%s", text.str());
  size_t n = strlen(cut);
  if (n < strlen(text.str()))
    while (n > 0 && (static_cast<unsigned char>(cut[n]) & 0xC0) == 0x80)
      cut[--n] = '\0';
  error_ = std::make_unique<RegistrationFailure>(error, cut);
  hostedError_ = true;
  finish();
}

void ServerRegistrationApp::serverOpRetrying(int delayMs) {
  plat::String period;
  loc::periodText(period, delayMs / 1000);
  plat::String line;
  loc::FormatArg a(period.str());
  loc::format(line, loc::translate("hostedremoteaccess_joincloud_retrybackoff_fmt", nullptr, 0, true),
              &a);
  fprintf(stderr, "%s\n", line.str());
  fflush(stderr);
  const long long wait = (long long)delayMs + kTimeoutMs;
  timeout_.start(wait > INT_MAX ? INT_MAX : int(wait));
}

bool ServerRegistrationApp::handleTimeout(plat::Timer*) {
  error_ = std::make_unique<plat::TimedOut>("Timed out");
  hostedError_ = false;
  finish();
  return false;
}

}  // namespace hostedremoteaccess
