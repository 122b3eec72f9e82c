#include "smisc/CtrlCommsClientHelper.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "io/UnixIo.h"
#include "os/AppInfo.h"
#include "os/LaunchProcess.h"
#include "os/ProgramPaths.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/LogSrc.h"
#include "rdr/OutStreamV4.h"
#include "score/Mode.h"

namespace smisc {

namespace {

plat::LogSrc vlog("CtrlCommsClient");

int gFirst = 0;
int gSecond = 0;

void sendEmpty(io::MsgIpc& ipc, const char* name) {
  ipc.writeMsg(name);
  ipc.getOutStream().endMsg(true);
}

bool isExecutableFile(const char* path) {
  struct stat st;
  return stat(path, &st) == 0 && S_ISREG(st.st_mode) && access(path, X_OK) == 0;
}

}  // namespace

void setCtrlInstance(int first, int second) {
  gFirst = first;
  gSecond = second;
}

namespace {

// A service whose control socket was removed runs on where no command can
// reach it: the administrator learns where to look.
constexpr const char kServiceSocketLost[] =
    "; a running service whose socket was lost cannot be reached (see its log)";

}  // namespace

CtrlCommsClientHelper::CtrlCommsClientHelper() {
  bool service = score::getMode() == score::kModeService;
  expectedUid_ = service ? 0 : geteuid();
  const char* lost = service ? kServiceSocketLost : "";
  try {
    plat::String path = ctrlCommsPath(service, nullptr, gFirst, gSecond);
    open(path.str());
  } catch (plat::SystemException& e) {
    // The socket's name depends on the mode: a command given without the
    // -virtual of its server looks for a user-mode server that is not there.
    if (score::getMode() == score::kModeUser && e.errorNumber() == ENOENT)
      throw plat::Exception(plat::kFmt,
                            "Contacting Kovalt Server failed: no user-mode server is running "
                            "(%s); a server started with -virtual takes its commands after "
                            "-virtual as well, for example -virtual -stop",
                            e.str());
    throw plat::Exception(plat::kFmt, "Contacting Kovalt Server failed: %s%s", e.str(), lost);
  } catch (plat::Exception& e) {
    throw plat::Exception(plat::kFmt, "Contacting Kovalt Server failed: %s%s", e.str(), lost);
  }
  if (!service) {
    checkPeer();
    return;
  }
  try {
    checkPeer();
  } catch (plat::TimedOut&) {
    throw;
  } catch (plat::Exception& e) {
    throw plat::Exception(plat::kFmt, "Contacting Kovalt Server failed: %s%s", e.str(), lost);
  }
}

CtrlCommsClientHelper::CtrlCommsClientHelper(const char* path, uid_t expectedUid)
    : expectedUid_(expectedUid) {
  open(path);
  checkPeer();
}

CtrlCommsClientHelper::~CtrlCommsClientHelper() {
  if (channel_) {
    channel_->removeReader(this);
    channel_->close(false);
  }
}

void CtrlCommsClientHelper::open(const char* path) {
  channel_ = std::make_unique<io::MsgIpc>(nullptr, kCtrlClientChannel, true);
  io::IoPtr io(new os::UnixIo(path, -1, false));
  io->setTimeout(kCtrlReadTimeoutMs);
  channel_->ioAccept(std::move(io));
}

void CtrlCommsClientHelper::checkPeer() {
  for (const char* name : {kMsgChannelCreds, kMsgGetConfigReply, kMsgGetConnectionsReply})
    channel_->addReader(name, this);
  sendEmpty(*channel_, kMsgVerifyChannel);
  waitFor(kMsgChannelCreds);
  if (!verified_) throw plat::Exception("gotValidCreds");
}

void CtrlCommsClientHelper::waitFor(const char* name) {
  try {
    channel_->readMessage(name);
  } catch (plat::TimedOut&) {
    throw plat::TimedOut("Timed out waiting for response from Kovalt Server");
  }
}

bool CtrlCommsClientHelper::processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) {
  if (strcmp(name, kMsgChannelCreds) == 0) {
    os::namedPipeCredCheck(*ipc->getIo(), expectedUid_);
    verified_ = true;
  } else if (!verified_) {
    // Nothing counts before the server has shown who it is.
    throw plat::Exception("namedPipeCredCheck: peer not verified");
  } else if (strcmp(name, kMsgGetConfigReply) == 0) {
    readParamText(in, config_);
  } else if (strcmp(name, kMsgGetConnectionsReply) == 0) {
    connections_ = readConnections(in);
  }
  return true;
}

void sendShowStatus(io::MsgIpc& ipc) {
  sendEmpty(ipc, kMsgShowStatus);
}

void sendShowStatusDialog(io::MsgIpc& ipc) {
  sendEmpty(ipc, kMsgShowStatusDialog);
}

void sendReload(io::MsgIpc& ipc) {
  sendEmpty(ipc, kMsgReload);
}

void sendStop(io::MsgIpc& ipc) {
  sendEmpty(ipc, kMsgStop);
}

void sendDisconnClient(io::MsgIpc& ipc, const char* peer, const char* local) {
  writeDisconnClient(ipc.writeMsg(kMsgDisconnClient), peer, local);
  ipc.getOutStream().endMsg(true);
}

void sendGetConfig(io::MsgIpc& ipc, const char* name) {
  ipc.writeMsg(kMsgGetConfig).writeString8(name ? name : "");
  ipc.getOutStream().endMsg(true);
}

void sendSetConfig(io::MsgIpc& ipc, const plat::StrCaseMap& config) {
  rdr::OutStream& out = ipc.writeMsg(kMsgSetConfig);
  for (const auto& [name, value] : config)
    writeParamLine(out, name.str(), value.get());
  ipc.getOutStream().endMsg(true);
}

void sendGetConnections(io::MsgIpc& ipc) {
  sendEmpty(ipc, kMsgGetConnections);
}

bool stopService() {
  plat::DString beside(plat::kFmt, "%s/%s/zelservice", os::getExeDir().str(),
                       os::getAppPathComponent());
  return stopServiceFrom(beside.str(), "/etc/zel/zelservice");
}

bool stopServiceFrom(const char* besideProgram, const char* systemProgram) {
  // Runs as root: never a program found relative to where we stand, and
  // only one that nobody but root can have put or changed there.
  const char* program = nullptr;
  for (const char* candidate : {besideProgram, systemProgram}) {
    if (candidate && plat::isAbsolutePath(candidate) && isExecutableFile(candidate)) {
      program = candidate;
      break;
    }
  }
  if (!program) {
    vlog.writef(30, "No service control program found");
    return false;
  }
  try {
    const uid_t root[] = {0};
    plat::fileCheckPath(program, root);
    os::LaunchProcess::Params params;
    params.args.add(program);
    params.args.add("stop");
    plat::DString service(plat::kFmt, "%s-serviced", os::getAppName());
    params.args.add(service.str());
    os::LaunchProcess launch(params);
    if (!launch.start()) return false;
    int status = -1;
    if (!launch.wait(&status, -1)) return false;
    return status == 0;
  } catch (plat::Exception& e) {
    vlog.writef(0, "Cannot stop the service with %s: %s", program, e.str());
    return false;
  }
}

}  // namespace smisc
