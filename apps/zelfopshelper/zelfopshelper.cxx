// zelfopshelper: the file operations of one file-transfer session, carried
// out with the rights of the user it runs as. The server starts it with the
// launch-pipe arguments of a pipe it listens on, then speaks the
// file-operations messages over that channel; closing the channel ends it.

#include <signal.h>
#include <stdio.h>
#include <unistd.h>

#include <memory>

#include "fops/FopsProto.h"
#include "fops/LocalFileServer.h"
#include "io/MsgIpc.h"
#include "loc/Localize.h"
#include "os/AppLoop.h"
#include "os/LaunchedProcessPipe.h"
#include "os/SetuidHelper.h"
#include "os/SignalHandler.h"
#include "os/SignalHandlerApp.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogParam.h"
#include "plat/LogSrc.h"
#include "plat/ipc/LogDestIpc.h"
#include "product/init.h"

namespace {

plat::LogSrc vlog("zelfopshelper");
plat::LogSrc helperLog("FopsHelper");

// "[type] message", the type left out when it has none.
plat::DString fullText(const plat::Exception& e) {
  plat::DString text;
  if (e.type() && *e.type()) text.appendf("[%s] ", e.type());
  text.append(e.message());
  return text;
}

// Installed set-uid or set-gid by mistake, the program would do its
// caller's file work with its owner's rights (a root-owned copy would serve
// /etc/shadow). The helper mode makes its own check before it switches.
void refuseBorrowedIds() {
  uid_t ruid, euid, suid;
  gid_t rgid, egid, sgid;
  if (getresuid(&ruid, &euid, &suid) == 0 && getresgid(&rgid, &egid, &sgid) == 0 && ruid == euid &&
      rgid == egid)
    return;
  fputs("zelfopshelper: real and effective ids differ; refusing to run set-uid or set-gid\n",
        stderr);
  _exit(1);
}

}  // namespace

namespace fops {

// Joins the channel to the protocol engine: the channel's "fops" messages go
// to the engine's reader, the engine's messages leave as "fops" messages,
// and the local file server's reports become "fopsNotification" and
// "fopsTransferComplete".
class SFopsMgrViaIpc : public io::MsgIpc::Reader,
                       public FopsProto::Writer,
                       public LocalFileServer::Callback {
 public:
  // channel: not owned; forgotten when it is destroyed first.
  explicit SFopsMgrViaIpc(io::MsgIpc* channel) {
    setIpc(channel);
    channel->addReader("fops", this);
    try {
      server_ = std::make_unique<LocalFileServer>(this, this);
    } catch (...) {
      channel->removeReader(this);
      setIpc(nullptr);
      throw;
    }
  }
  // The server goes first: its unfinished uploads remove their files.
  ~SFopsMgrViaIpc() override { server_.reset(); }

  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override { return readMsg(in); }
  bool readMsg(rdr::InStream& in) { return server_->engine().readMsg(in); }

  rdr::OutStream& startMsg(const char* type) override {
    rdr::OutStreamV4& out = channel().writeMsg("fops");
    out.writeString8(type);
    return out;
  }
  void endMsg() override { channel().getOutStream().endMsg(true); }

  void progress(const TransferId&, uint64_t, uint64_t) override {}
  void finished(const TransferInfo& info, int status, const plat::Exception&) override {
    if (status == kCompleted) transferComplete(info);
  }
  void sessionActive(bool active) override {
    rdr::OutStreamV4& out = channel().writeMsg("fopsNotification");
    out.writeU8(active ? 1 : 0);
    out.endMsg(true);
  }
  void transferComplete(const TransferInfo& info) override {
    rdr::OutStreamV4& out = channel().writeMsg("fopsTransferComplete");
    info.write(out);
    out.endMsg(true);
  }

 private:
  io::MsgIpc& channel() {
    if (!ipc) throw plat::Exception("SFopsMgrViaIpc: channel gone");
    return *ipc;
  }

  std::unique_ptr<LocalFileServer> server_;
};

}  // namespace fops

namespace {

// The channel's callback; owns the channel and the bridge for the run.
class FopsHelper : public io::MsgIpc::Callback {
 public:
  explicit FopsHelper(io::IoPtr connection) : channel_(this, "filetransfer") {
    channel_.ioAccept(std::move(connection));
    mgr_ = std::make_unique<fops::SFopsMgrViaIpc>(&channel_);
    plat::LogDestIpc::instance().setChannel(&channel_);
  }
  ~FopsHelper() override {
    // Lines of the last loop pass ("Got signal") would die with the process.
    plat::LogDestIpc::instance().flush();
    plat::LogDestIpc::instance().setChannel(nullptr);
    mgr_.reset();
  }

  // The starter went away, or the channel was shut after an error.
  void closed(io::MsgIpc*) override { os::AppLoop::exit(1); }
  bool allowMsg(io::MsgIpc*, const char*, bool) override { return true; }
  void error(io::MsgIpc*, const plat::Exception& e) override {
    helperLog.status("Read exception: %s", fullText(e).str());
    // The channel closes next; the reason must reach the starter first.
    plat::LogDestIpc::instance().flush();
  }

 private:
  io::MsgIpc channel_;
  std::unique_ptr<fops::SFopsMgrViaIpc> mgr_;
};

int run(int argc, char** argv) {
  // The destination must exist before the Log text naming it is applied.
  plat::LogDestIpc::instance();
  product::initDefaults("*:ipc:200", nullptr, nullptr, false);

  char** cursor = argv;
  io::IoPtr connection;
  try {
    connection = os::connectLaunchPipe(cursor, 0);
  } catch (plat::Exception& e) {
    fprintf(stderr, "Error contacting server: %s\n", e.message());
    return 1;
  }
  plat::Configuration::global()->parseCommandLine(int(argv + argc - cursor), cursor, nullptr);

  os::AppLoop loop;
  os::SignalHandlerApp onSignal(&helperLog);
  os::SignalHandler::instance().addCallback(SIGINT, &onSignal, true);
  os::SignalHandler::instance().addCallback(SIGTERM, &onSignal, true);
  int status;
  {
    FopsHelper helper(std::move(connection));
    status = loop.run();
  }
  os::SignalHandler::instance().addCallback(SIGINT, &onSignal, false);
  os::SignalHandler::instance().addCallback(SIGTERM, &onSignal, false);
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    os::setuidHelperMain(argc, argv);
    refuseBorrowedIds();
    product::versionText.assign(ZEL_VERSION);
    product::buildVersion.assign(ZEL_BUILD_VERSION);
    // No per-user folders: the program keeps no files of its own, and it
    // must run for accounts without a home (nobody's "/nonexistent").
    product::initIdentity(argv[0], "zelfopshelper", nullptr);
    product::initVersionInfo(nullptr);
    if (argc < 2) {
      const char* refusal = LOC_TEXT("plat_this_program_not_directly");
      vlog.error("%s", refusal);
      fprintf(stderr, "%s\n", refusal);
      return 1;
    }
    return run(argc - 1, argv + 1);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
    fprintf(stderr, "%s\n", e.message());
    return 1;
  }
}
