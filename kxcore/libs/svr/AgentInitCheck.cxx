#include "svr/AgentInitCheck.h"

#include <utility>
#include <variant>

#include "plat/Exception.h"
#include "plat/LogSrc.h"

namespace svr {

namespace {

plat::LogSrc vlog("AgentInitCheck");

}  // namespace

AgentInitCheckCallback::~AgentInitCheckCallback() = default;

AgentInitCheck::AgentInitCheck(AgentInitCheckCallback* callback)
    : callback_(callback), ipc_(this, "AgentInitCheck"), timer_(this) {
  setIpc(&ipc_);
  ipc_.addReader("init", this);
}

AgentInitCheck::~AgentInitCheck() {
  timer_.stop();
  ipc_.removeReader(this);
  setIpc(nullptr);
}

void AgentInitCheck::ioAccept(io::IoPtr io) {
  reader_.reset();
  ipc_.ioAccept(std::move(io));
  timer_.start(kResponseMs);
}

void AgentInitCheck::cancel() {
  timer_.stop();
  reader_.reset();
  ipc_.close(false);
}

bool AgentInitCheck::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  agent::FromAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  timer_.stop();
  uint32_t value = std::get<agent::AgentInit>(msg).protocolValue;
  try {
    agent::checkAgentProtocolValue(value);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.str());
    cancel();
    callback_->initCheckFailed();
    return true;
  }
  // What the agent sent after "init" stays in the connection for the proxy.
  io::IoPtr io = ipc_.releaseIo();
  if (acceptor_) acceptor_->ioAccept(std::move(io));
  return true;
}

void AgentInitCheck::closed(io::MsgIpc*) {
  timer_.stop();
  reader_.reset();
  vlog.error("agent comms failure");
  callback_->initCheckFailed();
}

bool AgentInitCheck::handleTimeout(plat::Timer*) {
  vlog.error("no response from agent");
  cancel();
  callback_->initCheckFailed();
  return false;
}

}  // namespace svr
