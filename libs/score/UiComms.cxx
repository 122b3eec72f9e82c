#include "score/UiComms.h"

#include <strings.h>

#include <cstring>

#include "io/Io.h"
#include "os/ProgramPaths.h"
#include "plat/LogSrc.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "score/Mode.h"

namespace score {

namespace {

plat::LogSrc vlog("UiComms");

const char* const kCommands[] = {"disconnClient", "reload",         "uiLocale", "updateStatus",
                                 "uiActivated",   "requestOptions", "quit"};

}  // namespace

UiComms::UiComms(UiCommsCore* core)
    : UiCommsWriter(&channel_), core_(core), channel_(this, "Ui", false, false) {
  setIpc(&channel_);
  const bool service = getMode() == kModeService;
  for (const char* name : kCommands) {
    if (service && strcmp(name, "quit") == 0) continue;
    channel_.addReader(name, this);
  }
}

UiComms::~UiComms() {
  channel_.removeReader(this);
  // The channel goes before the reader's own destructor runs.
  setIpc(nullptr);
}

void UiComms::attach(io::Io* io) {
  // A body left half read by an earlier program belongs to no message of
  // this one.
  step_ = nullptr;
  io->setTimeout(0);
  channel_.ioAccept(io::IoPtr(io));
  setServerExe(serverExeName(os::getExePath()).str());
}

plat::String UiComms::serverExeName(const char* path) {
  if (!path) return plat::String("");
  const char* slash = strrchr(path, '/');
  const char* name = slash ? slash + 1 : path;
  size_t len = strlen(name);
  if (len >= 4 && strcasecmp(name + len - 4, ".exe") == 0) len -= 4;
  return plat::String(name, int(len));
}

void UiComms::closed(io::MsgIpc*) {
  if (closedCallback_) closedCallback_->uiClosed();
}

bool UiComms::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  in_ = &in;
  if (step_) return runSteps();
  vlog.debug("Received message from UI: %s", name);
  if (strcmp(name, "disconnClient") == 0) {
    step_ = &UiComms::readDisconnClient;
    return runSteps();
  }
  if (strcmp(name, "uiLocale") == 0) {
    step_ = &UiComms::readUiLocale;
    return runSteps();
  }
  if (strcmp(name, "reload") == 0) {
    core_->reload();
  } else if (strcmp(name, "updateStatus") == 0) {
    core_->updateStatus();
  } else if (strcmp(name, "uiActivated") == 0) {
    core_->uiActivated();
  } else if (strcmp(name, "requestOptions") == 0) {
    core_->reload();
    showOptions("");
  } else if (strcmp(name, "quit") == 0) {
    core_->stop(nullptr);
  }
  return true;
}

bool UiComms::runSteps() {
  while (step_) {
    try {
      // A step clears itself before it acts, so that the action may
      // install the next one.
      if (!(this->*step_)()) return false;
    } catch (rdr::BlockException&) {
      return false;
    }
  }
  return true;
}

bool UiComms::readDisconnClient() {
  plat::String peer = in_->readString8(true);
  plat::String local = in_->readString8(true);
  step_ = nullptr;
  in_->setCheckpoint();
  core_->disconnectClient(peer.str(), local.str());
  return true;
}

bool UiComms::readUiLocale() {
  plat::String locale = in_->readString8(true);
  step_ = nullptr;
  in_->setCheckpoint();
  uiLocale_ = locale;
  vlog.debug("Got UI locale '%s'", uiLocale_.str());
  core_->uiLocaleChanged();
  return true;
}

}  // namespace score
