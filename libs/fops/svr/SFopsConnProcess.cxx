#include "fops/svr/SFopsConnProcess.h"

#include "kxauth/SSession.h"
#include "os/LaunchProcess.h"
#include "os/ProgramPaths.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ipc/LogSrcViaIpc.h"
#include "plat/textUtils.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "svr/SConn.h"

namespace fops {

namespace {

plat::LogSrc vlog("SFopsConnProcess");
// The program's own log lines.
plat::LogSrcViaIpc programLog("Fops");

plat::StringParameter helperArgs("_FopsHelperArgs", "", "", true);

}  // namespace

SFopsConnProcess::AuditCallback::~AuditCallback() = default;

plat::StringParameter& SFopsConnProcess::helperArgsParam() {
  return helperArgs;
}

SFopsConnProcess::SFopsConnProcess(svr::SConn* conn, score::UserHelper* launcher, io::MsgIpc* ui,
                                   AuditCallback* audit)
    : conn_(conn),
      launcher_(launcher),
      ui_(ui),
      audit_(audit),
      channel_(this, "fopsConnProcess"),
      proxy_(&channel_, conn) {
  channel_.setCloseOnDestroy(true);
  channel_.addReader("fopsNotification", this);
  channel_.addReader("fopsTransferComplete", this);
  setIpc(&channel_);
}

SFopsConnProcess::~SFopsConnProcess() {
  if (programLog.hasChannel(&channel_)) programLog.setChannel(&channel_, false);
  channel_.removeReader(this);
  setIpc(nullptr);
}

bool SFopsConnProcess::relay(rdr::InStream& is) {
  if (dropping_) return skipMessage(is);
  if (!inEarlyMsg_) {
    startProgram();
    if (channel_.isAttached()) {
      try {
        return proxy_.relayToProgram(is);
      } catch (rdr::BlockException&) {
        throw;
      } catch (plat::Exception& e) {
        // The program's end of the channel is gone: that is the program's
        // failure, not the viewer's.
        programFailed(e);
        return skipMessage(is);
      }
    }
    // The last start failed: dropped.
    if (!launching_) return true;
  }
  if (!bufferEarly(is)) return false;
  if (channel_.isAttached()) flushEarly();
  return true;
}

bool SFopsConnProcess::bufferEarly(rdr::InStream& is) {
  if (!inEarlyMsg_) {
    early_.emplace_back();
    inEarlyMsg_ = true;
  }
  std::vector<uint8_t>& msg = early_.back();
  while (!is.atEnd()) {
    if (is.nUnread() == 0 && !is.check(false, 1)) return false;
    const size_t n = size_t(is.nUnread());
    if (earlyTotal_ + n > kMaxEarlyBytes) {
      vlog.error("Viewer message dropped: more than %zu bytes wait for the program",
                 kMaxEarlyBytes);
      earlyTotal_ -= msg.size();
      early_.pop_back();
      inEarlyMsg_ = false;
      dropping_ = true;
      return skipMessage(is);
    }
    const auto* p = reinterpret_cast<const uint8_t*>(is.getPtr());
    msg.insert(msg.end(), p, p + n);
    earlyTotal_ += n;
    is.skip(int(n));
    is.setCheckpoint();
  }
  inEarlyMsg_ = false;
  return true;
}

bool SFopsConnProcess::skipMessage(rdr::InStream& is) {
  while (!is.atEnd()) {
    if (is.nUnread() == 0 && !is.check(false, 1)) return false;
    is.skip(is.nUnread());
    is.setCheckpoint();
  }
  dropping_ = false;
  return true;
}

void SFopsConnProcess::flushEarly() {
  // A message still arriving stays until it is whole.
  const size_t whole = inEarlyMsg_ ? early_.size() - 1 : early_.size();
  try {
    for (size_t i = 0; i < whole; i++)
      proxy_.sendRaw(early_[i].data(), early_[i].size());
  } catch (plat::Exception& e) {
    programFailed(e);
  }
  for (size_t i = 0; i < whole; i++)
    earlyTotal_ -= early_[i].size();
  early_.erase(early_.begin(), early_.begin() + long(whole));
}

void SFopsConnProcess::startProgram() {
  if (launching_ || channel_.isAttached()) return;
  try {
    os::LaunchProcess::Params params;
    params.args.add(os::findProgram("zelfopshelper", true, false).get());
    const plat::String extra = helperArgs.getValueStr();
    if (extra.get() && *extra.get()) params.extraArgs = plat::splitCommandLine(extra.get());
    if (!launcher_) throw plat::Exception("No launcher for the desktop user's programs");
    launching_ = true;
    launcher_->launch(this, params);
  } catch (plat::Exception& e) {
    launchFailed(e);
  }
}

void SFopsConnProcess::helperStarted(score::UserHelper*, io::IoPtr& io) {
  launched(std::move(io));
}

void SFopsConnProcess::launched(io::IoPtr io) {
  launching_ = false;
  channel_.ioAccept(std::move(io));
  programLog.setChannel(&channel_, true);
  vlog.debug("launch succeeded, initMsg length %zu", earlyTotal_);
  flushEarly();
}

void SFopsConnProcess::launchFailed(const plat::Exception& e) {
  launching_ = false;
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  vlog.status("Launch failed: %s", text);
  proxy_.sendFailed();
}

void SFopsConnProcess::programFailed(const plat::Exception& e) {
  char text[plat::Exception::kMessageSize];
  plat::Exception::formatFull(text, e);
  vlog.debug("Writing to the program failed: %s", text);
  channel_.close(false);
  closed(&channel_);
}

void SFopsConnProcess::closed(io::MsgIpc*) {
  vlog.status("File transfer process gone");
  if (programLog.hasChannel(&channel_)) programLog.setChannel(&channel_, false);
  // The start of the viewer message being relayed went to the program
  // that has gone; its rest would reach the next one as a message of its
  // own.
  if (proxy_.inMessage()) dropping_ = true;
  proxy_.reset();
  proxy_.sendFailed();
}

bool SFopsConnProcess::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  const std::string msg = name;
  if (msg == "fopsNotification") {
    const uint8_t flag = in.readU8();
    if (!ui_) return true;
    const kxauth::SSession* session = conn_->getSession();
    try {
      rdr::OutStreamV4& out = ui_->writeMsg("fopsNotification");
      out.writeU8(flag);
      out.writeString32(session ? session->name.get() : nullptr);
      out.endMsg(true);
    } catch (plat::Exception& e) {
      vlog.error("fopsNotification not sent to the UI program: %s", e.message());
    }
    return true;
  }
  if (msg == "fopsTransferComplete") {
    TransferComplete record;
    try {
      record.first = in.readU32();
      record.second = in.readU32();
      record.toDevice = in.readU8() != 0;
      record.fileName = in.readStdString32(kMaxFileName, true);
      record.size = in.readU64();
    } catch (rdr::StringTooLongException& e) {
      vlog.error("Transfer completion not audited: %s", e.message());
      return true;
    }
    if (audit_) audit_->fileTransferComplete(conn_, record);
    return true;
  }
  return true;
}

}  // namespace fops
