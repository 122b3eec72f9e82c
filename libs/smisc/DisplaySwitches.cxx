#include "smisc/DisplaySwitches.h"

#include <strings.h>

#include <cstring>
#include <string>

#include "io/CtrlComms.h"
#include "kxauth/Permissions.h"
#include "loc/Format.h"
#include "loc/Locale.h"
#include "loc/Localize.h"
#include "os/AppInfo.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/DString.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/Numbers.h"
#include "rdr/InStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/SConnection.h"
#include "rfb/SProtoV6.h"
#include "score/CmdLineErrors.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "smisc/smiscMessages.h"
#include "svr/SConn.h"
#include "svr/SMonitorSelect.h"
#include "svr/SServerRfb.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

plat::LogSrc vlog("DisplayMode");

const char kGeometry[] = "-geometry";

using score::MissingArgument;

// "WxH" or "W,H": two decimal numbers that fit a signed 32-bit integer; a
// negative one is no size either.
bool parseSize(const char* text, uint32_t& width, uint32_t& height) {
  const char* sep = std::strpbrk(text, "x,");
  if (!sep) return false;
  std::string first(text, size_t(sep - text));
  int w = 0, h = 0;
  const char* c = first.c_str();
  if (!plat::parseInt(w, c, 10) || *c) return false;
  c = sep + 1;
  if (!plat::parseInt(h, c, 10) || *c) return false;
  if (w < 0 || h < 0) return false;
  width = uint32_t(w);
  height = uint32_t(h);
  return true;
}

}  // namespace

void sendDisplayMode(io::MsgIpc* agent, int width, int height) {
  try {
    rdr::OutStreamV4& os = agent->writeMsg("setDisplayMode");
    os.writeU32(uint32_t(width));
    os.writeU32(uint32_t(height));
    os.endMsg(true);
  } catch (plat::Exception& e) {
    vlog.error("setDisplayMode: %s", e.message());
  }
}

// Rfb6

SFeatureRfb6::SFeatureRfb6(score::SFeatureManager* manager) : score::SFeature("Rfb6", manager) {}

void SFeatureRfb6::apply() {
  rfb::SConnection::registerProtoFactory(6,
                                         isEnabled() ? &rfb::SProtoV6Factory::instance() : nullptr);
}

void SFeatureRfb6::enabledChanged() {
  apply();
  score::SFeature::enabledChanged();
}

void SFeatureRfb6::coreStarted(score::SModuleMgr* core, bool started) {
  score::SFeature::coreStarted(core, started);
  if (started) apply();
}

// MultiSurface

const char* MultiSurfaceExtension::name() const {
  return "MultiSurface";
}

bool MultiSurfaceExtension::readMessage(rdr::InStream&, rfb::Connection&) {
  return true;
}

SModuleMultiSurface::SModuleMultiSurface(score::SModuleMgr* core) : score::SModule(core) {
  getCore()->registerConnObserver(&ext_, true);
}

SModuleMultiSurface::~SModuleMultiSurface() {
  getCore()->registerConnObserver(&ext_, false);
}

FeatureMultiSurface::FeatureMultiSurface(score::SFeatureManager* manager)
    : score::SFeature("MultiSurface", manager) {}

score::SModule* FeatureMultiSurface::createModule(score::SModuleMgr* core) {
  return new SModuleMultiSurface(core);
}

// MonitorSelect

SModuleMonitorSelect::SModuleMonitorSelect(score::SModuleMgr* core) : score::SModule(core) {
  io::MsgIpc* agent = core->getAgentChannel();
  if (!agent || !core->getServer()) return;
  select_ =
      std::make_unique<svr::SMonitorSelect>(agent, static_cast<svr::SMonitorSelectServer*>(this));
  select_->setPermsChecker(this);
}

SModuleMonitorSelect::~SModuleMonitorSelect() {
  if (select_) select_->setPermsChecker(nullptr);
  select_.reset();
}

void SModuleMonitorSelect::permissionsChanged(svr::SConn* connection,
                                              const kxauth::Permissions& previous) {
  if (select_ && connection) select_->permissionsChanged(connection, previous);
}

bool SModuleMonitorSelect::allowed(const kxauth::Permissions& permissions) {
  return permissions.allowsInput();
}

void SModuleMonitorSelect::registerExtension(rfb::Extension* ext, bool add) {
  getCore()->registerConnObserver(ext, add);
}

std::vector<rfb::Connection*> SModuleMonitorSelect::getAuthenticatedConns() {
  std::vector<rfb::Connection*> out;
  if (svr::SServerRfb* server = getCore()->getServer())
    for (svr::SConn* c : server->getAuthenticatedConns())
      out.push_back(c);
  return out;
}

FeatureMonitorSelect::FeatureMonitorSelect(score::SFeatureManager* manager)
    : score::SFeature("MonitorSelect", manager) {}

score::SModule* FeatureMonitorSelect::createModule(score::SModuleMgr* core) {
  return new SModuleMonitorSelect(core);
}

// DisplayMode

SFeatureDisplayMode::SFeatureDisplayMode(score::SFeatureManager* manager)
    : score::SFeature("DisplayMode", manager) {}

bool SFeatureDisplayMode::processArg(score::ArgCursor& cursor) {
  if (score::getMode() != score::kModeVirtual) return false;
  if (strcasecmp(*cursor, kGeometry) != 0) return false;
  if (!cursor[1] || !parseSize(cursor[1], width_, height_)) throw MissingArgument(kGeometry);
  cursor++;
  return true;
}

void SFeatureDisplayMode::printOptionUsage(FILE* out, bool) {
  if (score::getMode() != score::kModeVirtual) return;
  if (std::strcmp(os::getAppName(), "Xzel") == 0) return;
  plat::DString text(plat::kFmt, "  -geometry WxH           %s",
                     loc::translate("smisc_geometry_usage"));
  loc::formatHelpText(text, 79, 26);
  fprintf(out, "%s\n", text.str());
}

score::SModule* SFeatureDisplayMode::createModule(score::SModuleMgr* core) {
  return new SModuleDisplayMode(core, width_, height_);
}

SModuleDisplayMode::SModuleDisplayMode(score::SModuleMgr* core, uint32_t width, uint32_t height)
    : score::SModule(core), width_(width), height_(height) {
  agent_ = core->getAgentChannel();
  if (agent_) {
    agent_->addReader("displayModesSupported", &agentReader_);
    agent_->addReader("displayModesUpdated", &agentReader_);
    agentReader_.setIpc(agent_);
    // With RandR configured the agent's custom modes come later.
    if (plat::ConfigParameter* randr = plat::Configuration::global()->findParam("RandR"))
      if (!randr->getValueStr().empty()) updated_ = false;
  }
  // The control channel serves as the core's hub for peer requests.
  if (io::CtrlComms* ctrl = core->getCtrlComms())
    ctrl->addReader("checkDisplayModes", &checkReader_);
}

SModuleDisplayMode::~SModuleDisplayMode() {
  if (io::CtrlComms* ctrl = getCore()->getCtrlComms()) ctrl->removeReader(&checkReader_);
  if (agentReader_.getIpc()) agentReader_.getIpc()->removeReader(&agentReader_);
  agentReader_.setIpc(nullptr);
}

bool SModuleDisplayMode::AgentReader::processMsg(const char* name, rdr::InStream& in,
                                                 io::MsgIpc* ipc) {
  if (std::strcmp(name, "displayModesSupported") == 0) {
    const bool supported = in.readU8() != 0;
    if (supported && module.sizePending()) {
      sendDisplayMode(ipc, int(module.width_), int(module.height_));
      module.width_ = module.height_ = 0;
    } else {
      module.updated_ = true;
    }
    return true;
  }
  vlog.debug("displayModesUpdated");
  module.updated_ = true;
  return true;
}

bool SModuleDisplayMode::CheckReader::processMsg(const char*, rdr::InStream&, io::MsgIpc* ipc) {
  rdr::OutStreamV4& os = ipc->writeMsg("checkDisplayModesReply");
  os.writeU8(module.updated_ ? 1 : 0);
  os.endMsg(true);
  return true;
}

}  // namespace smisc
