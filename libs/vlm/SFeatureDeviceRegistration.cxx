#include "vlm/SFeatureDeviceRegistration.h"

#include <strings.h>
#include <unistd.h>

#include "loc/Format.h"
#include "loc/Localize.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/File.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "plat/textUtils.h"
#include "score/CmdLineErrors.h"
#include "score/ServiceArgs.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "vlm/SModuleDeviceRegistration.h"
#include "vlm/VlmParams.h"
#include "vlm/CommandLoop.h"
#include "vlm/vlmMessages.h"

namespace vlm {

namespace {

plat::LogSrc vlog("SFeatureDeviceRegistration");

const int kTexts = registerMessages();

constexpr int kMaxTokenFile = 1048576;

}  // namespace

SFeatureDeviceRegistration::SFeatureDeviceRegistration(score::SFeatureManager* manager,
                                                       score::LeaveHostRegistry* registry,
                                                       os::PersistentStoreFile* store)
    : score::SFeature("VlmDeviceRegistration", manager),
      client_(std::make_unique<VlmApiClient>()),
      config_(std::make_unique<VlmConfig>(store)),
      commandTimer_(this),
      registry_(registry) {
  (void)kTexts;
  if (registry_) registry_->add(this);
  config_->load();
}

SFeatureDeviceRegistration::~SFeatureDeviceRegistration() {
  if (registry_) registry_->remove(this);
  commandTimer_.stop();
  token_.assign(nullptr);
  // The modules use the config; they go before it.
  while (!modules().empty())
    removeModules(modules().front()->getCore());
  config_.reset();
  client_.reset();
}

void SFeatureDeviceRegistration::enabledChanged() {
  vlog.status("enabled: %d", isEnabled() ? 1 : 0);
}

bool SFeatureDeviceRegistration::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-joinvlm") != 0 && strcasecmp(*cursor, "-leavevlm") != 0 &&
      strcasecmp(*cursor, "-cleanupvlm") != 0)
    return false;
  const int status = runCommand(cursor);
  fflush(out_);
  std::exit(status);
}

int SFeatureDeviceRegistration::runCommand(score::ArgCursor& cursor) {
  const char* command = *cursor;
  score::checkServiceArgs(cursor, loc::translate("vlm_joinvlm_serviceonly"));
  if (strcasecmp(command, "-joinvlm") == 0) {
    join(cursor);
  } else if (strcasecmp(command, "-leavevlm") == 0) {
    if (leaveHost()) reloadRunningServer();
  } else if (strcasecmp(command, "-cleanupvlm") == 0) {
    cleanup();
  } else {
    throw plat::Exception(plat::kFmt, "Unknown console command %s", command);
  }
  return 0;
}

void SFeatureDeviceRegistration::join(score::ArgCursor& cursor) {
  if (!*cursor) throw score::MissingArgument("-joinvlm");
  joinState_ = kJoinIdle;
  token_.assign(*cursor);
  if (plat::pathExists(token_.str())) {
    plat::File file(token_.str(), plat::File::kRead, 0);
    plat::MBuf<unsigned char> content = file.readAll(kMaxTokenFile);
    content.setSecure(true);
    token_.assign(reinterpret_cast<const char*>(content.data()), content.length());
  }
  vlog.status("Join token given");

  if (config_->isAvailable()) {
    joinState_ = kRenewing;
    plat::String id = config_->deviceId();
    plat::String password = config_->password();
    DeviceRenewRequest::create(client_.get(), this, id.str(), password.str())->start();
    password.assign(nullptr);
    wait(Waiting::kRenew);
    if (joinState_ == kRenewed) {
      print("vlm_device_already_joined");
      token_.assign(nullptr);
      return;
    }
    if (joinState_ == kRenewing) {
      // The timer ended the wait: whether the enrolment still holds is not
      // known, so it is kept and nothing joins.
      token_.assign(nullptr);
      return;
    }
  }

  config_->remove();
  if (registry_) registry_->leaveOthers(this);
  DeviceJoinRequest::create(client_.get(), this, token_.str())->start();
  token_.assign(nullptr);
  wait(Waiting::kJoin);
  reloadRunningServer();
}

bool SFeatureDeviceRegistration::leaveHost() {
  if (!config_->isAvailable()) return false;
  plat::String id = config_->deviceId();
  plat::String password = config_->password();
  DeviceRemoveRequest::create(client_.get(), this, id.str(), password.str())->start();
  password.assign(nullptr);
  wait(Waiting::kRemove);
  return true;
}

void SFeatureDeviceRegistration::cleanup() {
  plat::String value = vlmCerts.getValueStr();
  if (!value.str() || !*value.str()) return;
  plat::DString path;
  plat::expandEnvVars(path, value.str());
  vlog.status("Removing %s", path.str());
  unlink(path.str());
  vlmCerts.setParam("", plat::kPriorityPreference);
}

void SFeatureDeviceRegistration::reloadRunningServer() {
  if (reload_) {
    reload_();
    return;
  }
  try {
    smisc::CtrlCommsClientHelper server;
    smisc::sendReload(server.channel());
  } catch (const plat::Exception& e) {
    vlog.debug("No running server reloaded: %s", e.message());
  }
}

void SFeatureDeviceRegistration::wait(Waiting what) {
  waiting_ = what;
  if (CommandLoop::appLoopRunning()) {
    // Inside the running server's own loop (another service joining from a
    // handler): the answer comes later and must not end that loop.
    ownLoop_ = false;
    return;
  }
  ownLoop_ = true;
  commandTimer_.start(kCommandTimeoutMs);
  loop_.run();
  commandTimer_.stop();
  ownLoop_ = false;
  waiting_ = Waiting::kNothing;
}

void SFeatureDeviceRegistration::endWait() {
  waiting_ = Waiting::kNothing;
  if (ownLoop_) loop_.exit(0);
}

void SFeatureDeviceRegistration::print(const char* key) {
  fprintf(out_, "%s\n", loc::translate(key));
  fflush(out_);
}

void SFeatureDeviceRegistration::deviceJoined(DeviceRecord& record) {
  if (waiting_ != Waiting::kJoin) return;
  print("vlm_device_joined");
  config_->save(record);
  endWait();
}

void SFeatureDeviceRegistration::deviceJoinFailed(bool rejected) {
  if (waiting_ != Waiting::kJoin) return;
  print(rejected ? "vlm_device_join_failed" : "vlm_connection_failed");
  endWait();
}

void SFeatureDeviceRegistration::deviceRemoveResult(char code) {
  if (waiting_ != Waiting::kRemove) return;
  if (code == 'f')
    print("vlm_device_remove_failed");
  else if (code == 'r')
    print("vlm_device_removed");
  else if (code == 'c')
    print("vlm_connection_failed");
  config_->remove();
  endWait();
}

void SFeatureDeviceRegistration::deviceRenewed(DeviceRecord&) {
  if (waiting_ != Waiting::kRenew) return;
  joinState_ = kRenewed;
  endWait();
}

void SFeatureDeviceRegistration::deviceRenewFailed(bool) {
  if (waiting_ != Waiting::kRenew) return;
  joinState_ = kRenewFailed;
  endWait();
}

bool SFeatureDeviceRegistration::handleTimeout(plat::Timer*) {
  fprintf(out_, "Console API request time out.\n");
  fflush(out_);
  endWait();
  return false;
}

void SFeatureDeviceRegistration::serverStarted() {
  vlog.status("server starting");
}

void SFeatureDeviceRegistration::printCommandUsage(FILE* out, bool) {
  plat::String usage;
  loc::FormatArg arg("JOIN-TOKEN");
  loc::format(usage, loc::translate("vlm_joinvlm_usage", nullptr, 0, true), &arg);
  const struct {
    const char* format;
    const char* text;
  } lines[] = {{"  -joinvlm JOIN-TOKEN %s\n", usage.str()},
               {"  -leavevlm           %s\n", loc::translate("vlm_leavevlm_usage")}};
  for (const auto& l : lines) {
    plat::DString line(plat::kFmt, l.format, l.text);
    plat::wrapText(line, 79, 26);
    fputs(line.str(), out);
  }
}

void SFeatureDeviceRegistration::coreStarted(score::SModuleMgr* core, bool started) {
  vlog.status("register server");
  score::SFeature::coreStarted(core, started);
}

score::SModule* SFeatureDeviceRegistration::createModule(score::SModuleMgr* core) {
  vlog.status("create modules");
  return new SModuleDeviceRegistration(core, this);
}

}  // namespace vlm
