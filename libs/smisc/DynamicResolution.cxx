#include "smisc/DynamicResolution.h"

#include <algorithm>

#include "io/MsgIpc.h"
#include "kxauth/Permissions.h"
#include "kxauth/SSessionWithPerms.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rdr/OutStreamV4.h"
#include "rfb/MsgWriter.h"
#include "rfb/PixelFormat.h"
#include "rfb/SConnection.h"
#include "rfb/SolidPixelBuffer.h"
#include "rfb/protocolErrors.h"
#include "score/DisplayHooks.h"
#include "score/Mode.h"
#include "score/SModuleMgr.h"
#include "smisc/DisplaySwitches.h"
#include "smisc/smiscMessages.h"
#include "svr/SConn.h"
#include "svr/SServerRfb.h"

namespace smisc {

namespace {

[[maybe_unused]] const int kRegistered = registerMessages();

plat::LogSrc vlog("DynamicResolution");

const char kName[] = "DynamicResolution";

bool allowsInput(const rfb::Connection* conn) {
  const svr::SConn* sconn = conn ? svr::SConn::of(*conn) : nullptr;
  return sconn && sconn->grantsInput();
}

[[maybe_unused]] plat::BoolParameter& gAllowAtStart = allowDynamicResolutionParam();

}  // namespace

plat::BoolParameter& allowDynamicResolutionParam() {
  static plat::BoolParameter p("AllowDynamicResolution",
                               plat::LocKey("smisc_allow_dynamic_resolution_param"), true);
  return p;
}

SDynamicResolutionExt::SDynamicResolutionExt(Handler* handler) : handler_(handler) {
  allowDynamicResolutionParam().addCallback(this);
}

SDynamicResolutionExt::~SDynamicResolutionExt() {
  allowDynamicResolutionParam().removeCallback(this);
}

const char* SDynamicResolutionExt::name() const {
  return kName;
}

bool SDynamicResolutionExt::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  const uint32_t width = is.readU32();
  const uint32_t height = is.readU32();
  if (width < 1 || width > kMaxSize) rfb::throwProtocolError("Width %d is unsupported", int(width));
  if (height < 1 || height > kMaxSize)
    rfb::throwProtocolError("Height %d is unsupported", int(height));
  if (&conn == controller_) handler_->dynamicResolutionChanged(int(width), int(height));
  return true;
}

void SDynamicResolutionExt::enabledChanged(rfb::Connection& conn, bool enabled) {
  auto it = std::find(conns_.begin(), conns_.end(), &conn);
  if (enabled) {
    if (it != conns_.end()) return;
    conns_.push_back(&conn);
    controller_ = findController();
    sendState(conn);
    return;
  }
  if (it == conns_.end()) return;
  conns_.erase(it);
  if (controller_ != &conn) return;
  controller_ = findController();
  if (controller_) sendState(*controller_);
}

void SDynamicResolutionExt::reannounce() {
  for (rfb::Connection* c : std::vector<rfb::Connection*>(conns_))
    sendState(*c);
}

void SDynamicResolutionExt::permissionsChanged(rfb::Connection& conn) {
  if (std::find(conns_.begin(), conns_.end(), &conn) == conns_.end()) return;
  rfb::Connection* now = findController();
  if (now == controller_) return;
  rfb::Connection* before = controller_;
  controller_ = now;
  if (before) sendState(*before);
  if (now) sendState(*now);
}

void SDynamicResolutionExt::parameterChanged(plat::ConfigParameter*, int) {
  reannounce();
}

rfb::Connection* SDynamicResolutionExt::findController() const {
  for (rfb::Connection* c : conns_)
    if (allowsInput(c)) return c;
  return nullptr;
}

void SDynamicResolutionExt::sendState(rfb::Connection& conn) {
  if (withdrawing_) return;
  rfb::MsgWriter* w = conn.writer();
  if (!w) return;
  const bool state = allowDynamicResolutionParam().getTypedValue() && &conn == controller_;
  try {
    rdr::OutStream* os = w->startExtensionMsg(kName);
    if (!os) return;
    os->writeU8(state ? 1 : 0);
    w->endMsg(true);
  } catch (plat::Exception& e) {
    // The connection notices the failure itself on its next write.
    vlog.debug("state not sent: %s", e.message());
  }
}

SModuleDynamicResolution::SModuleDynamicResolution(score::SModuleMgr* core)
    : score::SModule(core), ext_(this) {
  getCore()->registerConnObserver(&ext_, true);
}

SModuleDynamicResolution::~SModuleDynamicResolution() {
  ext_.withdrawing();
  getCore()->registerConnObserver(&ext_, false);
  if (placeholder_ && getCore()->getServer() &&
      getCore()->getServer()->pixelBuffer() == placeholder_.get())
    getCore()->getServer()->setPixelBuffer(nullptr);
  placeholder_.reset();
}

void SModuleDynamicResolution::permissionsChanged(svr::SConn* connection,
                                                  const kxauth::Permissions&) {
  if (connection) ext_.permissionsChanged(*connection);
}

void SModuleDynamicResolution::dynamicResolutionChanged(int width, int height) {
  vlog.debug("dynamicResolutionChanged(%d, %d)", width, height);
  score::SModuleMgr* core = getCore();
  if (io::MsgIpc* agent = core->getAgentChannel()) {
    auto pb = std::make_unique<rfb::SolidPixelBuffer>(rfb::PixelFormat::native24(),
                                                      rfb::Rect(0, 0, width, height));
    pb->setPixel(0);
    if (svr::SServerRfb* server = core->getServer()) server->setPixelBuffer(pb.get());
    placeholder_ = std::move(pb);
    sendDisplayMode(agent, width, height);
  }
  if (core->isOwnDisplay() && score::dynamicResolutionHook)
    score::dynamicResolutionHook(core->getScreenNumber(), width, height);
}

SFeatureDynamicResolution::SFeatureDynamicResolution(score::SFeatureManager* manager)
    : score::SFeature("DynamicResolution", manager) {}

bool SFeatureDynamicResolution::isEnabled() const {
  return score::SFeature::isEnabled() && score::getMode() == score::kModeVirtual;
}

score::SModule* SFeatureDynamicResolution::createModule(score::SModuleMgr* core) {
  return new SModuleDynamicResolution(core);
}

}  // namespace smisc
