#include "smisc/SModuleCtrlComms.h"

#include <cstring>
#include <string>
#include <vector>

#include "io/CtrlComms.h"
#include "io/Io.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "smisc/CtrlProtocol.h"
#include "smisc/FeatureIpListen.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace smisc {

namespace {

plat::LogSrc vlog("SModuleCtrlCommsListen");

// Names matching in any case, in the process configuration and its
// children.
plat::ConfigParameter* findParam(const char* name) {
  return plat::Configuration::global()->findParam(name, true);
}

// The records of the server's authenticated connections, in its order; a
// core without a server has none.
std::vector<ConnRecord> authenticatedConnections(svr::SServerRfb* server) {
  std::vector<ConnRecord> out;
  if (!server) return out;
  for (svr::SConn* conn : server->getAuthenticatedConns()) {
    ConnRecord r;
    if (io::Io* io = conn->getIo()) {
      r.displayName = io->displayName();
      r.peer = io->peerEndpoint().str();
      r.local = io->myEndpoint().str();
    }
    if (auto* session = dynamic_cast<kxauth::SSessionWithPerms*>(conn->getSession())) {
      r.user = session->name.str();
      r.permissions = session->permissions.toString();
      r.accountType = session->role.str();
    } else if (kxauth::SSession* other = conn->getSession()) {
      r.user = other->name.str();
    }
    out.push_back(std::move(r));
  }
  return out;
}

// Each screen listens on the port plus 1000 per screen: a screen's core
// answers with the port its own viewers use.
void writeParam(rdr::OutStream& out, plat::ConfigParameter* p, int screen) {
  if (p == &rfbPortParam() && screen > 0 && rfbPortParam().getValue() > 0) {
    const std::string port = std::to_string(rfbPortParam().getValue() + 1000 * screen);
    writeParamLine(out, p->getName(), port.c_str());
    return;
  }
  plat::String value = p->getValueStr();
  writeParamLine(out, p->getName(), value.str());
}

}  // namespace

SModuleCtrlCommsListen::SModuleCtrlCommsListen(score::SModuleMgr* core) : score::SModule(core) {
  core->getCtrlComms()->addReader(kMsgVerifyChannel, this);
  timer_.start(0);
}

SModuleCtrlCommsListen::~SModuleCtrlCommsListen() {
  getCore()->getCtrlComms()->removeReader(this);
  timer_.stop();
  listener_.reset();
}

bool SModuleCtrlCommsListen::handleTimeout(plat::Timer*) {
  listen();
  return false;
}

void SModuleCtrlCommsListen::listen() {
  try {
    score::SModuleMgr* core = getCore();
    plat::String path = ctrlCommsPath(score::getMode() == score::kModeService, nullptr,
                                      core->getDisplayNumber(), core->getScreenNumber());
    os::NamedPipeListener::Options options;
    options.path = path.str();
    options.serves = "control commands (-stop, -showexistingstatus, ...)";
    listener_.reset();
    listener_ = std::make_unique<os::NamedPipeListener>(options);
    listener_->setAcceptor(core->getCtrlComms());
    vlog.writef(30, "listening on %s", path.str());
  } catch (plat::Exception& e) {
    plat::DString text;
    if (e.type() && *e.type()) text.appendf("[%s] ", e.type());
    text.append(e.str());
    vlog.writef(0, "Not listening: %.255s", text.str());
  }
}

bool SModuleCtrlCommsListen::processMsg(const char*, rdr::InStream&, io::MsgIpc* ipc) {
  ipc->writeMsg(kMsgChannelCreds);
  ipc->getOutStream().endMsg(true);
  return true;
}

SModuleCtrlCommsMisc::SModuleCtrlCommsMisc(score::SModuleMgr* core) : score::SModule(core) {
  for (const char* name :
       {kMsgDisconnClient, kMsgReload, kMsgStop, kMsgGetConfig, kMsgSetConfig, kMsgGetConnections})
    core->getCtrlComms()->addReader(name, this);
}

SModuleCtrlCommsMisc::~SModuleCtrlCommsMisc() {
  getCore()->getCtrlComms()->removeReader(this);
}

bool SModuleCtrlCommsMisc::processMsg(const char* name, rdr::InStream& in, io::MsgIpc* ipc) {
  score::SModuleMgr* core = getCore();
  if (strcmp(name, kMsgDisconnClient) == 0) {
    std::string peer, local;
    readDisconnClient(in, peer, local);
    core->disconnectClient(peer.c_str(), local.c_str());
  } else if (strcmp(name, kMsgReload) == 0) {
    core->reload();
  } else if (strcmp(name, kMsgStop) == 0) {
    core->stop("stop requested on the control channel");
  } else if (strcmp(name, kMsgGetConfig) == 0) {
    std::string wanted = in.readStdString8();
    rdr::OutStream& out = ipc->writeMsg(kMsgGetConfigReply);
    if (!wanted.empty()) {
      if (plat::ConfigParameter* p = findParam(wanted.c_str()))
        writeParam(out, p, core->getScreenNumber());
    } else {
      for (plat::Configuration::ParamIter it(plat::Configuration::global(), true); it; it.next())
        if (it.param()->getName()[0] != '_') writeParam(out, it.param(), core->getScreenNumber());
    }
    ipc->getOutStream().endMsg(true);
  } else if (strcmp(name, kMsgSetConfig) == 0) {
    plat::StrCaseMap lines;
    readParamText(in, lines);
    for (const auto& [n, v] : lines)
      plat::Configuration::global()->setParam(n.str(), v.get(), plat::kPriorityPreference);
    core->configChanged();
  } else if (strcmp(name, kMsgGetConnections) == 0) {
    rdr::OutStream& out = ipc->writeMsg(kMsgGetConnectionsReply);
    writeConnections(out, authenticatedConnections(getCore()->getServer()));
    ipc->getOutStream().endMsg(true);
  }
  return true;
}

SModuleConfig::SModuleConfig(score::SModuleMgr* core) : score::SModule(core) {
  if (io::CtrlComms* ctrl = core->getCtrlComms()) ctrl->addReader(kMsgGetParam, this);
}

SModuleConfig::~SModuleConfig() {
  if (io::CtrlComms* ctrl = getCore()->getCtrlComms()) ctrl->removeReader(this);
}

bool SModuleConfig::processMsg(const char*, rdr::InStream& in, io::MsgIpc* ipc) {
  std::string wanted = in.readStdString8();
  plat::ConfigParameter* p = findParam(wanted.c_str());
  rdr::OutStream& out = ipc->writeMsg(kMsgGetParamResult);
  plat::String value = p ? p->getValueStr() : plat::String();
  writeGetParamResult(out, p ? value.str() : nullptr);
  ipc->getOutStream().endMsg(true);
  return true;
}

SFeatureCtrlCommsListen::SFeatureCtrlCommsListen(score::SFeatureManager* manager)
    : score::SFeature("CtrlCommsListen", manager) {}

score::SModule* SFeatureCtrlCommsListen::createModule(score::SModuleMgr* core) {
  return new SModuleCtrlCommsListen(core);
}

}  // namespace smisc
