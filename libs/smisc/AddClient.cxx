#include "smisc/AddClient.h"

#include <strings.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "http/ProxyConfig.h"
#include "io/CtrlComms.h"
#include "io/Io.h"
#include "io/IoAcceptor.h"
#include "io/endpointName.h"
#include "io/proxy/ProxyFetcherConnector.h"
#include "loc/Format.h"
#include "loc/Locale.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/CmdLineErrors.h"
#include "score/SModuleMgr.h"
#include "smisc/CtrlCommsClientHelper.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/smiscMessages.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

plat::LogSrc vlog("AddClient");

constexpr int kViewerBasePort = 5500;

[[maybe_unused]] plat::BoolParameter& gDisableAtStart = disableAddNewClientParam();

using score::MissingArgument;

// A parse error of "-iconnect", its type kept.
class IconnectError : public plat::Exception {
 public:
  explicit IconnectError(const plat::Exception& e) {
    appendf("-iconnect: %s", e.message());
    setType(e.type());
  }
};

std::string withType(const plat::Exception& e) {
  std::string text;
  if (e.type() && *e.type()) text = std::string("[") + e.type() + "] ";
  return text + e.message();
}

void parseTarget(const char* text, std::string& host, int& port) {
  plat::String h;
  io::parseEndpoint(text, h, &port, kViewerBasePort, io::kDisplayRange);
  host = io::stripBrackets(h.str()).str();
}

// Reads the server's "addClientResult".
class ResultReader : public io::MsgIpc::Reader {
 public:
  bool processMsg(const char*, rdr::InStream& in, io::MsgIpc*) override {
    failed = readAddClientResult(in, error);
    return true;
  }
  bool failed = true;
  std::string error;
};

}  // namespace

plat::BoolParameter& disableAddNewClientParam() {
  static plat::BoolParameter p("DisableAddNewClient",
                               plat::LocKey("smisc_addclientdialog_param_disablemenu"), false);
  return p;
}

// SModuleAddClient

SModuleAddClient::SModuleAddClient(score::SModuleMgr* core,
                                   const std::vector<AddClientTarget>* targets)
    : score::SModule(core), targets_(targets), ui_(core->getUiIpc()) {
  if (ui_) ui_->addReader(kMsgAddClient, this);
  setIpc(ui_);
  if (io::CtrlComms* ctrl = core->getCtrlComms()) ctrl->addReader(kMsgAddClient, this);
  startTimer_.start(0);
}

SModuleAddClient::~SModuleAddClient() {
  try {
    sendEnable(false);
  } catch (plat::Exception&) {
  }
  if (io::CtrlComms* ctrl = getCore()->getCtrlComms()) ctrl->removeReader(this);
  if (ui_) ui_->removeReader(this);
  setIpc(nullptr);
  startTimer_.stop();
  reapTimer_.stop();
  pending_.clear();
  finished_.clear();
}

void SModuleAddClient::updateStatus(score::SModuleMgr*) {
  try {
    sendEnable(!disableAddNewClientParam().getTypedValue());
  } catch (plat::Exception& e) {
    vlog.debug("enableAddClient: %s", e.message());
  }
}

void SModuleAddClient::sendEnable(bool enabled) {
  if (!ui_) return;
  rdr::OutStreamV4& os = ui_->writeMsg("enableAddClient");
  os.writeU8(enabled ? 1 : 0);
  os.endMsg(true);
}

bool SModuleAddClient::processMsg(const char*, rdr::InStream& in, io::MsgIpc* ipc) {
  // The desktop user's UI may be barred; the control channel never is.
  if (ipc == ui_ && disableAddNewClientParam().getTypedValue()) return true;
  plat::String address = in.readString8();
  vlog.status("connecting to '%s'", address.str());
  try {
    start(address.str(), ipc);
  } catch (plat::Exception& e) {
    vlog.status("connecting failed: %s", withType(e).c_str());
    answer(ipc, e.message());
  }
  return true;
}

void SModuleAddClient::start(const char* address, io::MsgIpc* requester) {
  std::string host;
  int port = 0;
  parseTarget(address, host, port);
  connectTo(host, port, requester);
}

void SModuleAddClient::connectTo(const std::string& host, int port, io::MsgIpc* requester) {
  std::unique_ptr<io::IoConnector> connector =
      http::makeProxyConnector(http::ProxyConfig::globalConfig(), host.c_str(), port);
  io::IoConnector* c = connector.get();
  pending_.push_back({std::move(connector), requester});
  c->start(this);
}

void SModuleAddClient::ipcDestroyed(io::MsgIpc* ipc) {
  // The requester went: its attempts are cancelled by deleting them.
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->requester == ipc) {
      finished_.push_back(std::move(it->connector));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
  if (!finished_.empty()) reapTimer_.start(0);
  if (ipc == ui_) ui_ = nullptr;
  io::MsgIpc::Reader::ipcDestroyed(ipc);
}

io::MsgIpc* SModuleAddClient::finish(io::IoConnector* connector, bool* found) {
  *found = false;
  for (auto it = pending_.begin(); it != pending_.end(); ++it) {
    if (it->connector.get() != connector) continue;
    io::MsgIpc* requester = it->requester;
    finished_.push_back(std::move(it->connector));
    pending_.erase(it);
    reapTimer_.start(0);
    *found = true;
    return requester;
  }
  return nullptr;
}

void SModuleAddClient::connected(io::IoConnector* connector, io::IoPtr io) {
  bool found = false;
  io::MsgIpc* requester = finish(connector, &found);
  if (!found) return;
  answer(requester, nullptr);
  io->addFlag("AddClient");
  io->addFlag("skipAuth");
  io->addFlag("skipQuery");
  if (io::IoAcceptor* acceptor = getCore()->getIoAcceptor()) acceptor->ioAccept(std::move(io));
}

void SModuleAddClient::connectFailed(io::IoConnector* connector, const plat::Exception& e) {
  vlog.status("connecting failed: %s", e.message());
  bool found = false;
  io::MsgIpc* requester = finish(connector, &found);
  if (found) answer(requester, e.message());
}

void SModuleAddClient::answer(io::MsgIpc* requester, const char* error) {
  if (!requester) return;
  try {
    rdr::OutStreamV4& os = requester->writeMsg(kMsgAddClientResult);
    writeAddClientResult(os, error);
    os.endMsg(true);
  } catch (plat::Exception& e) {
    vlog.debug("addClientResult: %s", e.message());
    requester->close(false);
  }
}

bool SModuleAddClient::handleTimeout(plat::Timer* timer) {
  if (timer == &reapTimer_) {
    finished_.clear();
    return false;
  }
  if (targets_) {
    for (const AddClientTarget& t : *targets_) {
      try {
        plat::DString address(plat::kFmt, "%s::%d", t.host.c_str(), t.port);
        vlog.status("connecting to '%s'", address.str());
        connectTo(t.host, t.port, nullptr);
      } catch (plat::Exception& e) {
        vlog.status("connecting failed: %s", withType(e).c_str());
      }
    }
  }
  return false;
}

// FeatureAddClient

FeatureAddClient::FeatureAddClient(score::SFeatureManager* manager)
    : score::SFeature("AddClient", manager) {}

bool FeatureAddClient::processArg(score::ArgCursor& cursor) {
  if (strcasecmp(*cursor, "-connect") == 0) {
    if (!cursor[1]) throw MissingArgument("-connect");
    connect(cursor[1]);
    exit(0);
  }
  if (strcasecmp(*cursor, "-iconnect") != 0) return false;
  if (!cursor[1]) throw MissingArgument("-iconnect");
  AddClientTarget t;
  try {
    parseTarget(cursor[1], t.host, t.port);
  } catch (plat::Exception& e) {
    throw IconnectError(e);
  }
  targets_.push_back(t);
  cursor++;
  return true;
}

void FeatureAddClient::connect(const char* address) {
  CtrlCommsClientHelper client;
  ResultReader result;
  client.channel().addReader(kMsgAddClientResult, &result);
  rdr::OutStreamV4& os = client.channel().writeMsg(kMsgAddClient);
  os.writeString8(address);
  os.endMsg(true);
  client.channel().getIo()->setTimeout(kAddClientTimeoutMs);
  client.waitFor(kMsgAddClientResult);
  client.channel().removeReader(&result);
  if (result.failed) throw plat::Exception(result.error.c_str());
}

void FeatureAddClient::printCommandUsage(FILE* out, bool) {
  plat::DString text(plat::kFmt, "  -connect HOST[::PORT]   %s",
                     loc::translate("smisc_addclient_usage_connect"));
  loc::formatHelpText(text, 79, 26);
  fprintf(out, "%s\n", text.str());
}

void FeatureAddClient::printOptionUsage(FILE* out, bool) {
  plat::DString text(plat::kFmt, "  -iconnect HOST[::PORT]  %s",
                     loc::translate("smisc_addclient_usage_iconnect"));
  loc::formatHelpText(text, 79, 26);
  fprintf(out, "%s\n", text.str());
}

score::SModule* FeatureAddClient::createModule(score::SModuleMgr* core) {
  return new SModuleAddClient(core, &targets_);
}

}  // namespace smisc
