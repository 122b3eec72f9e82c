#include "smisc/ConnTransfer.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "io/FdIo.h"
#include "io/FdSelectManager.h"
#include "io/IpFilter.h"
#include "io/IpInfo.h"
#include "io/IoTransportDetails.h"
#include "io/OwnedFd.h"
#include "io/PortDgramSwitch.h"
#include "io/SocketUtil.h"
#include "io/TcpIo.h"
#include "io/UdpDgram.h"
#include "io/UdpListener.h"
#include "io/UnixIo.h"
#include "io/fdTransfer.h"
#include "io/sctp/SctpIo.h"
#include "kxauth/SSessionWithPerms.h"
#include "loc/Localize.h"
#include "os/NamedPipeListener.h"
#include "os/RuntimeFileName.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
#include "plat/String.h"
#include "plat/Timer.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"
#include "rdr/OutStream.h"
#include "rfb/ConnClose.h"
#include "rfb/SConnCallback.h"
#include "rfb/SConnection.h"
#include "score/Mode.h"
#include "score/SFeatureManager.h"
#include "score/SModuleMgr.h"
#include "smisc/smiscMessages.h"
#include "svr/IpClientAddresses.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"
#include "sysauth/UnixSession.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

plat::LogSrc vlog("SModuleConnTransfer");
plat::LogSrc inLog("ConnTransferIn");
plat::LogSrc outLog("ConnTransferOut");

const uint8_t kRequestMark[4] = {0xC0, 0xCC, 0x8F, 0xF2};
const uint8_t kReplyMark[4] = {0xC8, 0xFE, 0x2A, 0xCE};
constexpr int kTimeoutMs = 10000;

[[maybe_unused]] plat::BoolParameter& gAllowAtStart = allowConnTransferParam();

std::string exceptionText(const plat::Exception& e) {
  std::string text;
  if (e.type() && *e.type()) text = std::string("[") + e.type() + "] ";
  return text + e.message();
}

// Stands in for the server's connection in the transfer mode: serialises
// the state and keeps the reason it was closed with.
class SConnectionSend : public rfb::SConnection, private rfb::SConnCallback {
 public:
  SConnectionSend() : rfb::SConnection(this), reason("", "", rfb::ConnClose::kCodeSilent) {}
  ~SConnectionSend() override {
    if (io::Io* io = getIo()) io->shutdown(false, false);
  }
  // Nothing is read from the viewer here.
  void suspendMsgs(bool) override {}
  void close(const rfb::ConnClose& r) override {
    if (!done) reason = r;
    done = true;
    rfb::SConnection::close(r);
  }
  bool done = false;
  rfb::ConnClose reason;
};

// Sends the connection once the channel is writable and waits for the
// receiver's answer. Deletes itself when the channel has shut down.
class ConnTransferOut : public io::IoHandler, private plat::Timer::Callback {
 public:
  ConnTransferOut(io::Io* channel, SConnectionSend* conn, bool quit, int timeoutMs)
      : channel_(channel), conn_(conn), quit_(quit) {
    timer_.start(timeoutMs);
    channel_->setHandler(this);
  }

  void writable(io::Io*) override {
    if (sent_) return;
    sent_ = true;
    try {
      sendTransfer();
    } catch (plat::Exception& e) {
      fail(e);
    }
  }

  void readable(io::Io*) override {
    outLog.debug("readable");
    try {
      rdr::InStream& in = channel_->getInStream();
      uint8_t buf[4];
      if (std::memcmp(in.readBytes(buf, 4), kReplyMark, 4) != 0)
        throw plat::Exception("Application version mismatch");
      if (in.readU8() == 0) {
        plat::String text = in.readString8();
        throw plat::Exception(text.str());
      }
      timer_.stop();
      markTransferredOut(*conn_);
      conn_->close(rfb::ConnClose("Transfer succeeded", "ConnTransfer", 0));
      finish();
    } catch (rdr::BlockException&) {
      // More of the reply is still to come.
    } catch (plat::Exception& e) {
      fail(e);
    }
  }

  void shutdownComplete(io::Io*) override { delete this; }

 private:
  ~ConnTransferOut() override = default;

  bool handleTimeout(plat::Timer*) override {
    conn_->close(rfb::ConnClose(loc::translate("smisc_conntransferout_timeout"),
                                "ConnTransferFailed", rfb::ConnClose::kCodeRefusal));
    finish();
    return false;
  }

  void sendTransfer() {
    io::Io* io = conn_->getIo();
    if (!io) throw plat::Exception("Cannot transfer this type of connection");
    sendTransferRequest(*channel_, quit_, *io, *conn_);
  }

  void fail(const plat::Exception& e) {
    outLog.error("Connection transfer failed: %s", e.message());
    timer_.stop();
    conn_->close(rfb::ConnClose(loc::translate("smisc_conntransferout_failed"),
                                "ConnTransferFailed", rfb::ConnClose::kCodeRefusal));
    finish();
  }

  // The channel goes; this object with it.
  void finish() {
    if (finished_) return;
    finished_ = true;
    channel_->shutdown(false, true);
  }

  io::Io* channel_;        // owned until shut down
  SConnectionSend* conn_;  // not owned
  bool quit_;
  plat::Timer timer_{this};
  bool sent_ = false;
  bool finished_ = false;
};

void writeRequest(io::Io& channel, rdr::MemOutStream& body) {
  rdr::OutStream& out = channel.getOutStream();
  out.writeBytes(kRequestMark, 4);
  out.writeU32(uint32_t(body.length()));
  out.writeBytes(body.data(), int(body.length()));
  out.flush();
}

void writeConnectionTail(rdr::OutStream& os, rfb::SConnection& conn) {
  conn.serialize(os);
  // Only a session with permissions has a transfer form the receiver reads.
  auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(conn.getSession());
  os.writeU8(session ? 1 : 0);
  if (session) session->writeTo(os);
}

// A UDP socket for the association's peer alone: bound, with port reuse,
// to the local address and port the peer reached, and connected to the
// peer, so that its datagrams come to this socket rather than to the one
// it shares with other peers.
int associationSocket(io::SctpIo& association) {
  io::IoTransportDetails* details = association.transportDetails();
  plat::SharedPtr<io::PortDgramSwitch> dgramSwitch;
  if (details) dgramSwitch = details->dgramSwitch();
  io::Dgram* dgram = dgramSwitch ? dgramSwitch->dgram() : nullptr;
  io::IpInfo local, peer;
  if (auto* p = dynamic_cast<io::UdpListener::PeerDgram*>(dgram)) {
    local = p->local();
    peer = p->peer();
  } else if (auto* u = dynamic_cast<io::UdpDgram*>(dgram); u && u->isConnected()) {
    local = u->myInfo();
    peer = io::IpInfo(u->getFd(), false);
  } else {
    throw plat::Exception("Cannot transfer this type of connection");
  }
  io::OwnedFd fd(os::bindSocket(local, SOCK_DGRAM, true));
  vlog.debug("Connecting dgram: %s", peer.getName());
  os::connectFd(fd.get(), peer, SOCK_DGRAM);
  vlog.debug("Transferring dgram");
  return fd.release();
}

// Standard error, output and input become /dev/null; the connection gets a
// descriptor of its own. A starter that wants the process's messages
// passes descriptor 3, which then becomes standard error.
int takeConnection() {
  int connFd = -1;
  try {
    const int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null < 0) throw plat::SystemException("dup", errno);
    if (dup2(null, 2) < 0 || dup2(null, 1) < 0) throw plat::SystemException("dup", errno);
    connFd = fcntl(0, F_DUPFD_CLOEXEC, 0);
    if (connFd < 0) throw plat::SystemException("dup", errno);
    if (dup2(null, 0) < 0) throw plat::SystemException("dup", errno);
    if (null > 3) ::close(null);
    if (connFd != 3 && fcntl(3, F_GETFD) >= 0) dup2(3, 2);
  } catch (plat::Exception&) {
    if (fcntl(3, F_GETFD) >= 0) dup2(3, 2);
    throw;
  }
  return connFd;
}

}  // namespace

plat::BoolParameter& allowConnTransferParam() {
  static plat::BoolParameter p("AllowConnTransferRfb",
                               "Allow ZEL connections via the ConnTransfer socket", true, true);
  return p;
}

plat::String connTransferPath(bool serviceMode, int displayNumber, int screenNumber) {
  return os::makeRuntimeFileName("ConnTransfer", serviceMode ? "zelservice" : nullptr, nullptr,
                                 displayNumber, screenNumber);
}

void writeTransferBody(rdr::OutStream& os, bool quit, io::FdIo& io, rfb::SConnection& conn) {
  os.writeU8(quit ? 1 : 0);
  os.writeU32(0);
  io.writeTransferState(os);
  writeConnectionTail(os, conn);
}

void sendTransferRequest(io::Io& channel, bool quit, io::Io& io, rfb::SConnection& conn) {
  rdr::MemOutStream body;
  if (auto* fdIo = dynamic_cast<io::FdIo*>(&io)) {
    writeTransferBody(body, quit, *fdIo, conn);
    io::fdTransferOut(channel, fdIo->getFd());
    writeRequest(channel, body);
    return;
  }
  auto* association = dynamic_cast<io::SctpIo*>(&io);
  if (!association) throw plat::Exception("Cannot transfer this type of connection");
  io::OwnedFd fd(associationSocket(*association));
  body.writeU8(quit ? 1 : 0);
  body.writeU32(1);
  association->saveState(body);
  writeConnectionTail(body, conn);
  // Refused here, while the association is still whole, rather than by the
  // receiver once it is gone from this process.
  if (body.length() > ConnTransferIn::kMaxBody)
    throw plat::Exception("Connection state too large to transfer");
  // From here the state is the receiver's; the socket made above already
  // takes the peer's datagrams.
  association->setTransferred();
  io::fdTransferOut(channel, fd.get());
  writeRequest(channel, body);
}

rfb::ConnClose transferConnection(io::FdSelectManager& loop, io::IoPtr channel, io::Io* io,
                                  bool quit, uid_t serverUid) {
  auto conn = std::make_unique<SConnectionSend>();
  // Shut down by the connection when it goes.
  conn->start(io);
  os::namedPipeCredCheck(*channel, serverUid);
  new ConnTransferOut(channel.release(), conn.get(), quit, kTimeoutMs);
  while (!conn->done)
    loop.processEvents(-1);
  return conn->reason;
}

void markTransferredOut(rfb::SConnection& conn) {
  if (auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(conn.getSession()))
    session->transferredOut = true;
}

// ConnTransferIn

ConnTransferIn::ConnTransferIn(io::Io* channel, Callback* callback)
    : channel_(channel), callback_(callback), step_(&ConnTransferIn::receiveFd) {
  channel_->setHandler(this);
}

ConnTransferIn::~ConnTransferIn() {
  if (channel_ && !shuttingDown_) channel_->shutdown(false, false);
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  plat::secureZero(body_.data(), body_.size());
}

void ConnTransferIn::abort() {
  if (shuttingDown_ || !channel_) return;
  shuttingDown_ = true;
  channel_->shutdown(false, true);
}

void ConnTransferIn::readable(io::Io*) {
  if (shuttingDown_) return;
  try {
    while (step_) {
      if (!(this->*step_)()) return;
      channel_->getInStream().setCheckpoint();
    }
  } catch (rdr::BlockException&) {
    return;
  } catch (plat::Exception& e) {
    inLog.info("%s", e.message());
    abort();
    return;
  }
  // Done: the channel is shut by the destructor.
  delete this;
}

void ConnTransferIn::shutdownComplete(io::Io*) {
  channel_ = nullptr;
  if (callback_) {
    try {
      callback_->transferGone(this);
    } catch (plat::Exception& e) {
      inLog.info("%s", e.message());
    }
  }
  delete this;
}

bool ConnTransferIn::receiveFd() {
  const int fd = io::fdTransferIn(*channel_);
  if (fd_ >= 0 && ownsFd_) ::close(fd_);
  fd_ = fd;
  ownsFd_ = true;
  step_ = &ConnTransferIn::readBody;
  return true;
}

bool ConnTransferIn::readBody() {
  rdr::InStream& in = channel_->getInStream();
  if (!headerRead_) {
    uint8_t buf[4];
    if (std::memcmp(in.readBytes(buf, 4), kRequestMark, 4) != 0)
      throw plat::Exception("Connection transfer: version mismatch");
    const uint32_t length = in.readU32();
    if (length > kMaxBody) throw plat::Exception("Invalid data length");
    length_ = length;
    body_.clear();
    body_.reserve(length);
    headerRead_ = true;
    in.setCheckpoint();
  }
  // The body may be larger than the stream's buffer: taken in pieces.
  while (body_.size() < length_) {
    in.check(true, 1);
    const size_t n = std::min(size_t(in.nUnread()), size_t(length_) - body_.size());
    body_.append(reinterpret_cast<const char*>(in.getPtr()), n);
    in.skip(int(n));
    in.setCheckpoint();
  }
  step_ = &ConnTransferIn::processBody;
  return true;
}

bool ConnTransferIn::processBody() {
  step_ = nullptr;
  rfb::SConnection* conn = nullptr;
  bool quit = false;
  try {
    rdr::MemInStream body(body_.data(), int(body_.size()));
    quit = body.readU8() != 0;
    const uint32_t type = body.readU32();
    if (type > 1) throw plat::Exception("Unknown connection type");
    int sockType = 0;
    socklen_t len = sizeof(sockType);
    if (getsockopt(fd_, SOL_SOCKET, SO_TYPE, &sockType, &len) != 0 ||
        sockType != (type == 0 ? SOCK_STREAM : SOCK_DGRAM))
      throw plat::Exception("Rejected invalid fd");
    peer_ = io::IpInfo(fd_, false);
    const std::string peerText = peer_.getHostStr();
    ownsFd_ = false;
    io::Io* io = nullptr;
    if (type == 0) {
      io = new io::TcpIo(fd_, true, false, -1, -1);
      fd_ = -1;
      try {
        io->readTransferState(body);
      } catch (...) {
        io->shutdown(false, false);
        throw;
      }
    } else {
      io = receiveAssociation(body);
    }
    inLog.info("transferring in: %s", io->displayName());
    io->addFlag("connTransfer");
    if (!callback_) {
      io->shutdown(false, false);
      throw plat::Exception("Connection rejected");
    }
    conn = callback_->newConnection(this, io, peerText.c_str());
    if (!conn) throw plat::Exception("Connection rejected");
    conn->unserialize(body);
    // The state comes from another process: a version the handshake could
    // never have reached is refused here rather than met by the
    // connection's own invariants later.
    if (conn->majorVersion != 0 && conn->majorVersion < 3)
      throw plat::Exception("Connection transfer: bad protocol version");
    const uint8_t hasSession = body.readU8();
    if (hasSession > 1) throw plat::Exception("Connection transfer: bad session flag");
    // Cut down to what this process's permission list gives the user.
    if (hasSession) conn->setSession(new sysauth::UnixSession(body));
  } catch (plat::Exception& e) {
    if (conn) conn->closeOnException(e);
    try {
      reply(false, e.message());
    } catch (plat::Exception&) {
    }
    throw;
  }
  try {
    reply(true, nullptr);
  } catch (plat::Exception& e) {
    // The sender never learnt that the connection is here and will end it
    // its way: closed, not left unstarted with the viewer's data coming.
    conn->closeOnException(e);
    throw;
  }
  inLog.status("Connection transfer complete");
  if (auto* sconn = dynamic_cast<svr::SConn*>(conn)) sconn->activate();
  if (callback_) callback_->transferDone(this, quit);
  callback_ = nullptr;
  return true;
}

io::Io* ConnTransferIn::receiveAssociation(rdr::InStream& body) {
  plat::SharedPtr<io::Dgram> dgram(new io::UdpDgram(fd_));
  fd_ = -1;
  plat::SharedPtr<io::PortDgramSwitch> dgramSwitch(new io::PortDgramSwitch(dgram, nullptr));
  auto* association = new io::SctpIo(0, 0);
  try {
    association->loadState(body);
    association->setDgramSwitch(dgramSwitch);
  } catch (...) {
    // The sender still holds the association: not a word to the peer.
    association->setTransferred();
    association->shutdown(false, false);
    throw;
  }
  return association;
}

void ConnTransferIn::reply(bool ok, const char* error) {
  rdr::OutStream& out = channel_->getOutStream();
  out.writeBytes(kReplyMark, 4);
  out.writeU8(ok ? 1 : 0);
  if (!ok) out.writeString8(error ? error : "");
  out.flush();
}

// SModuleConnTransfer

SModuleConnTransfer::SModuleConnTransfer(score::SModuleMgr* core) : score::SModule(core) {}

SModuleConnTransfer::~SModuleConnTransfer() {
  for (ConnTransferIn* t : std::vector<ConnTransferIn*>(transfers_.begin(), transfers_.end())) {
    t->dropCallback();
    t->abort();
  }
  transfers_.clear();
  filter_.reset();
  listener_.reset();
}

void SModuleConnTransfer::configChanged(score::SModuleMgr* core) {
  plat::String rules = svr::ipClientAddresses().getValueStr();
  if (!filter_ || std::strcmp(rules.str(), filterText_.str()) != 0) {
    filter_ = std::make_unique<io::IpFilter>(rules.str());
    filter_->setNextAcceptor(core->getIoAcceptor());
    filterText_ = rules;
  }
  if (!allowConnTransferParam().getTypedValue()) {
    listener_.reset();
    return;
  }
  if (listener_) return;
  plat::String path = connTransferPath(score::getMode() == score::kModeService,
                                       core->getDisplayNumber(), core->getScreenNumber());
  try {
    os::NamedPipeListener::Options options;
    options.path = path.str();
    options.serves = "connection transfers";
    auto listener = std::make_unique<os::NamedPipeListener>(options);
    listener->setAcceptor(this);
    listener_ = std::move(listener);
    vlog.status("listening on %s", path.str());
  } catch (plat::Exception& e) {
    vlog.error("Not listening: %s", exceptionText(e).c_str());
  }
}

void SModuleConnTransfer::desktopStarted(bool started, score::SModuleMgr* core) {
  if (started || !quitOnClose_) return;
  vlog.status("Shutting down server as connection specified QuitOnClose");
  core->stop(nullptr);
}

void SModuleConnTransfer::ioAccept(io::IoPtr io) {
  // The body decides the protocol state and whether the server stops: only
  // root and the server's own user may send one.
  auto* fdIo = dynamic_cast<io::FdIo*>(io.get());
  long uid = -1;
  try {
    if (fdIo) uid = long(os::peerEuidOf(fdIo->getFd()));
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
  }
  if (uid < 0 || (uid != 0 && uid_t(uid) != geteuid())) {
    vlog.error("Refusing connection transfer from uid %ld", uid);
    return;
  }
  vlog.status("Connection transfer starting");
  try {
    auto* transfer = new ConnTransferIn(io.get(), this);
    io.release();
    transfers_.insert(transfer);
  } catch (plat::Exception& e) {
    vlog.error("%s", e.message());
  }
}

rfb::SConnection* SModuleConnTransfer::newConnection(ConnTransferIn* transfer, io::Io* io,
                                                     const char* peerAddress) {
  svr::SServerRfb* server = getCore()->getServer();
  if (!filter_ || !server) {
    io->shutdown(false, false);
    return nullptr;
  }
  int action = io::IpFilter::kReject;
  if (auto* tcp = dynamic_cast<io::TcpIo*>(io))
    action = filter_->check(tcp->peerAddressInfo());
  else if (dynamic_cast<io::SctpIo*>(io))
    action = filter_->check(transfer->peerInfo());
  vlog.debug("peer %s: %s", peerAddress, io::IpFilter::actionName(action));
  if (action == io::IpFilter::kReject) {
    io->shutdown(false, false);
    throw plat::Exception("Connection rejected by IP filter");
  }
  filter_->dispatch(io::IoPtr(io), action);
  return server->findConnection(io);
}

void SModuleConnTransfer::transferDone(ConnTransferIn* transfer, bool quit) {
  quitOnClose_ = quit;
  transfers_.erase(transfer);
}

void SModuleConnTransfer::transferGone(ConnTransferIn* transfer) {
  transfers_.erase(transfer);
}

// FeatureConnTransfer

FeatureConnTransfer::FeatureConnTransfer(score::SFeatureManager* manager)
    : score::SFeature("ConnTransfer", manager) {}

bool FeatureConnTransfer::processArg(score::ArgCursor& cursor) {
  if (std::strncmp(*cursor, "-connTransfer", 13) != 0) return false;
  score::SFeatureManager* m = getManager();
  transferMode(*cursor, m ? m->getDisplayNumber() : 0, m ? m->getScreenNumber() : 0);
}

void FeatureConnTransfer::printCommandUsage(FILE*, bool) {}

score::SModule* FeatureConnTransfer::createModule(score::SModuleMgr* core) {
  return new SModuleConnTransfer(core);
}

void FeatureConnTransfer::transferMode(const char* arg, int displayNumber, int screenNumber) {
  const bool quit = std::strstr(arg, "=quit") != nullptr;
  const int connFd = takeConnection();
  const bool service = score::getMode() == score::kModeService;
  plat::String path = connTransferPath(service, displayNumber, screenNumber);
  // Ours until checked; then the connection's.
  plat::ScopeExit closeConn([connFd] { ::close(connFd); });
  io::IoPtr channel(new os::UnixIo(path.str(), -1, false));
  int sockType = 0;
  socklen_t len = sizeof(sockType);
  if (getsockopt(connFd, SOL_SOCKET, SO_TYPE, &sockType, &len) != 0 || sockType != SOCK_STREAM)
    throw plat::Exception("Standard input is not a connected stream socket");
  closeConn.dismiss();
  io::FdSelectManager loop(true);
  const rfb::ConnClose reason = transferConnection(
      loop, std::move(channel), new io::TcpIo(connFd, true, false, -1, -1), quit,
      service ? 0 : geteuid());
  // Success is the close reason "Transfer succeeded" of type
  // "ConnTransfer": the starter sees status 0.
  if (reason.code() != 0 || std::strcmp(reason.type(), "ConnTransfer") != 0) throw reason;
  exit(0);
}

}  // namespace smisc
