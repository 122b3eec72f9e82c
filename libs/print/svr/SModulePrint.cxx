#include "print/svr/SModulePrint.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>

#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "print/CupsApi.h"
#include "print/svr/PrintParams.h"
#include "print/svr/printMessages.h"
#include "rdr/OutStreamV4.h"
#include "score/SModuleMgr.h"

namespace print {

namespace {

plat::LogSrc vlog("SModulePrint");

[[maybe_unused]] const int kTexts = registerMessages();

bool printingCanWork() {
  return backendAvailable() && cups::available();
}

// Whether the print service answers where libcups would reach it: its
// socket, or a loopback port, tried without waiting. A remote server
// counts as there (a connect to it could wait).
bool serviceReachable(const std::string& server) {
  if (server.empty()) return false;
  sockaddr_storage address = {};
  socklen_t length = 0;
  if (server[0] == '/') {
    auto* un = reinterpret_cast<sockaddr_un*>(&address);
    if (server.size() >= sizeof(un->sun_path)) return false;
    un->sun_family = AF_UNIX;
    memcpy(un->sun_path, server.c_str(), server.size() + 1);
    length = sizeof(*un);
  } else {
    std::string host = server;
    int port = cups::ippPort();
    const size_t colon = host.rfind(':');
    if (colon != std::string::npos && host.find(':') == colon) {
      port = atoi(host.c_str() + colon + 1);
      host.resize(colon);
    }
    auto* in = reinterpret_cast<sockaddr_in*>(&address);
    in->sin_family = AF_INET;
    in->sin_port = htons(uint16_t(port));
    if (host == "localhost") {
      in->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else if (inet_pton(AF_INET, host.c_str(), &in->sin_addr) != 1 ||
               (ntohl(in->sin_addr.s_addr) >> 24) != 127) {
      return true;
    }
    length = sizeof(*in);
  }
  const int fd = socket(address.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return true;
  const bool answered = connect(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 ||
                        errno == EINPROGRESS || errno == EAGAIN;
  close(fd);
  return answered;
}

}  // namespace

SModulePrint::SModulePrint(score::SModuleMgr* core) : score::SModule(core) {
  core->getUiIpc()->addReader("checkPrinterDriver", this);
  setEnabled(enableRemotePrintingParam().getTypedValue());
}

SModulePrint::~SModulePrint() {
  score::SModuleMgr* core = getCore();
  core->registerConnObserver(&ext_, false);
  tidy_.reset();
  ext_.setConnectionManager(nullptr);
  connMgr_.reset();
  core->getUiIpc()->removeReader(this);
}

void SModulePrint::configChanged(score::SModuleMgr*) {
  setEnabled(enableRemotePrintingParam().getTypedValue());
}

void SModulePrint::updateStatus(score::SModuleMgr*) {}

void SModulePrint::setEnabled(bool on) {
  if (!on) {
    getCore()->registerConnObserver(&ext_, false);
    return;
  }
  start();
  getCore()->registerConnObserver(&ext_, printingCanWork());
}

void SModulePrint::report(State state, const std::string& server) {
  if (state == reported_) return;
  reported_ = state;
  switch (state) {
    case State::kLibraryMissing:
      vlog.info("CUPS not found - print functionality will be disabled");
      break;
    case State::kBackendMissing:
      vlog.info("Printing disabled - CUPS zel printer driver not available.");
      break;
    case State::kServiceUnreachable:
      vlog.info(
          "CUPS print service not reachable at %s - viewers' printers get no queue "
          "until it runs",
          server.c_str());
      break;
    case State::kOn:
      vlog.info("Printing enabled - CUPS print service at %s", server.c_str());
      break;
    case State::kNone:
      break;
  }
}

void SModulePrint::start() {
  if (!cups::available()) {
    report(State::kLibraryMissing, "");
    return;
  }
  if (!backendAvailable()) {
    report(State::kBackendMissing, "");
    return;
  }
  std::string server;
  try {
    const char* name = cups::cupsServer();
    server = name ? name : "";
  } catch (plat::Exception&) {
  }
  report(serviceReachable(server) ? State::kOn : State::kServiceUnreachable, server);
  if (connMgr_) return;
  UserSettingsCallback* settings = this;
  connMgr_ = std::make_unique<SPrintConnMgr>(&ext_, &allowChangeDefaultPrinterParam(), settings);
  desktopUserChanged(getCore());
  if (getCore()->getUiIpc()->isAttached()) uiConnected(true);
  tidy_ = AddRemPrinter::instance().beginTidy(
      [this](bool, uint32_t, std::exception_ptr) { tidy_.reset(); });
}

void SModulePrint::desktopUserChanged(score::SModuleMgr*) {
  if (!connMgr_) return;
  try {
    connMgr_->desktopUserSet();
  } catch (plat::Exception& e) {
    vlog.error("Error setting desktop user: %s", e.str());
  }
}

void SModulePrint::uiConnected(bool connected) {
  if (connected && connMgr_) connMgr_->updateDefaultPrinter(std::nullopt);
}

void SModulePrint::setDefaultPrinter(const std::optional<std::string>& queue) {
  io::MsgIpc* ui = getCore()->getUiIpc();
  if (!ui->isAttached()) return;
  vlog.status("set printer %s as default", queue ? queue->c_str() : "(none)");
  const std::string name = queue ? queue->substr(0, 255) : std::string();
  rdr::OutStreamV4& out = ui->writeMsg("defaultPrinter");
  out.writeU8(uint8_t(name.size()));
  out.writeBytes(name.data(), int(name.size()));
  out.endMsg(true);
}

bool SModulePrint::processMsg(const char*, rdr::InStream&, io::MsgIpc*) {
  return true;
}

}  // namespace print
