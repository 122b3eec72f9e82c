#include "ft/SModuleFt.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "ft/ftCommon.h"
#include "ft/ftMessages.h"
#include "io/FdIo.h"
#include "io/GetAddrInfoException.h"
#include "io/IpInfo.h"
#include "io/SocketUtil.h"
#include "io/TcpConnector.h"
#include "io/endpointName.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rdr/OutStreamV4.h"
#include "score/DesktopOwner.h"
#include "score/SModuleMgr.h"

namespace ft {

namespace {

plat::LogSrc vlog("SModuleFt");

[[maybe_unused]] const int kTexts = registerMessages();
[[maybe_unused]] const int kCommonTexts = registerCommonMessages();

constexpr int kTokenLength = 8;

// 127.0.0.0/8, ::1 and IPv4-mapped 127.0.0.0/8.
bool isLoopback(const sockaddr* sa) {
  if (sa->sa_family == AF_INET)
    return (ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr) >> 24) == 127;
  if (sa->sa_family != AF_INET6) return false;
  const in6_addr& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
  if (IN6_IS_ADDR_LOOPBACK(&a)) return true;
  return IN6_IS_ADDR_V4MAPPED(&a) && a.s6_addr[12] == 127;
}

// The file window lies on this machine. Connecting only to loopback
// addresses keeps the relay's files on it, and keeps the synchronous
// connect from stalling the server on an address that never answers.
io::Io* connectLocal(const char* endpoint) {
  plat::String host;
  int port = 0;
  io::parseEndpoint(endpoint, host, &port, -1, 0);
  const plat::String bare = io::stripBrackets(host.str());
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* list = nullptr;
  const std::string service = std::to_string(port);
  const int rc = getaddrinfo(bare.str(), service.c_str(), &hints, &list);
  if (rc != 0) throw io::GetAddrInfoException("getaddrinfo", rc);
  std::vector<io::IpInfo> local;
  for (addrinfo* ai = list; ai; ai = ai->ai_next)
    if (isLoopback(ai->ai_addr)) local.emplace_back(ai->ai_addr, int(ai->ai_addrlen));
  freeaddrinfo(list);
  if (local.empty())
    throw plat::Exception(plat::kFmt, "%s is not an endpoint on this machine", endpoint);
  for (size_t i = 0;; i++) {
    try {
      return io::TcpConnector(local[i].getHostStr(), port).connect();
    } catch (plat::Exception&) {
      if (i + 1 == local.size()) throw;
    }
  }
}

// The listener is the UI program's: it runs as the desktop user, or as the
// server's own user. Another local user's listener at the announced port
// must not get the token nor the files relayed to the window.
void checkWindowOwner(io::Io* io, const char* endpoint) {
  auto* fdIo = dynamic_cast<io::FdIo*>(io);
  const long uid = fdIo ? os::tcpPeerUid(fdIo->getFd()) : -1;
  if (uid == long(geteuid())) return;
  if (score::hasDesktopUid() && uid == long(score::getDesktopUid())) return;
  if (uid < 0)
    throw plat::Exception(plat::kFmt, "%s: the owner of the file window is not known", endpoint);
  throw plat::Exception(
      plat::kFmt, "%s: the file window belongs to uid %ld, not to the desktop user", endpoint, uid);
}

}  // namespace

SModuleFt::SModuleFt(score::SModuleMgr* core) : score::SModule(core) {
  core->getUiIpc()->addReader("ftEndpoint", this);
  ext_.setConnectionManager(this);
  proxyExt_.setConnectionManager(this);
}

SModuleFt::~SModuleFt() {
  sendFileTransferUi(false);
  proxyExt_.setConnectionManager(nullptr);
  ext_.setConnectionManager(nullptr);
  getCore()->getUiIpc()->removeReader(this);
}

void SModuleFt::sendFileTransferUi(bool available) {
  score::SModuleMgr* core = getCore();
  core->registerConnObserver(&ext_, available);
  if (!available) proxyExt_.closeAll();
  const bool connected = available && core->isDesktopInUse();
  rdr::OutStreamV4& out = core->getUiIpc()->writeMsg("FileTransferUi");
  out.writeU8(available ? 1 : 0);
  out.writeU8(connected ? 1 : 0);
  out.endMsg(true);
}

void SModuleFt::updateStatus(score::SModuleMgr*) {
  sendFileTransferUi(shareFilesParam().getValue());
}

void SModuleFt::desktopStarted(bool, score::SModuleMgr*) {
  sendFileTransferUi(shareFilesParam().getValue());
}

bool SModuleFt::processMsg(const char*, rdr::InStream& in, io::MsgIpc*) {
  // A short body raises rdr::BlockException and the channel starts the
  // read again, so nothing happens before the whole message is here.
  const int length = in.readU8();
  std::string endpoint(length, '\0');
  std::memcpy(endpoint.data(), in.readBytes(endpoint.data(), length), size_t(length));
  uint8_t token[kTokenLength];
  std::memcpy(token, in.readBytes(token, kTokenLength), kTokenLength);
  try {
    io::IoPtr io(connectLocal(endpoint.c_str()));
    checkWindowOwner(io.get(), endpoint.c_str());
    rdr::OutStream& out = io->getOutStream();
    out.writeBytes(token, kTokenLength);
    out.flush();
    proxyExt_.accept(std::move(io));
  } catch (plat::Exception& e) {
    vlog.error("%s", e.what());
  }
  return true;
}

}  // namespace ft
