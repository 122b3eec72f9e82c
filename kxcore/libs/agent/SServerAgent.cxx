#include "agent/SServerAgent.h"

#include <stdio.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "agent/AgentMsgNames.h"
#include "agent/SDesktop.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ipc/LogDestIpc.h"
#include "plat/unix/SharedMem.h"
#include "rdr/MemOutStream.h"
#include "rfb/ColourMap.h"
#include "rfb/ConnClose.h"
#include "rfb/CursorWithAlpha.h"
#include "rfb/PixelBuffer.h"

namespace agent {

namespace {

plat::LogSrc vlog("SServerAgent");

plat::BoolParameter debugUpdatesParam("_AgentDebugUpdates", "Log the agent's update traffic",
                                      false);

bool debugUpdates() {
  return debugUpdatesParam.getTypedValue();
}

// "[type] message", the type only when there is one.
std::string describe(const plat::Exception& e) {
  std::string text;
  if (e.type()[0]) text = std::string("[") + e.type() + "] ";
  return text + e.message();
}

std::string cut(const char* text, size_t max) {
  if (!text) return std::string();
  return std::string(text, strnlen(text, max));
}

}  // namespace

SServerAgent::SServerAgent(SDesktop* desktop, Callback* callback)
    : desktop_(desktop), callback_(callback), ipc_(this, "Server") {
  PLAT_ASSERT(desktop_);
  setIpc(&ipc_);
  for (const char* name : {kAgentStart, kAgentStop, kAgentFbUpdateRequest, kAgentPointerEvent,
                           kAgentKeyEvent, kAgentClientCutText, kAgentSetParams}) {
    ipc_.addReader(name, this);
  }
}

SServerAgent::~SServerAgent() {
  if (started_) {
    started_ = false;
    desktop_->stop();
  }
  attachLog(false);
  ipc_.removeReader(this);
  setIpc(nullptr);
  ipc_.close(false);
}

void SServerAgent::attachLog(bool on) {
  if (on == logAttached_) return;
  logAttached_ = on;
  plat::LogDestIpc::instance().setChannel(on ? &ipc_ : nullptr);
}

void SServerAgent::ioAccept(io::IoPtr io) {
  attachLog(false);
  ipc_.close(false);
  reader_.reset();
  if (started_) stopDesktop();
  // A new connection is a new server: it knows no segment and no region.
  pbSegment_ = -1;
  lastBlank_.clear();
  updateRequested_ = false;
  try {
    ipc_.ioAccept(std::move(io));
    rfb::PixelFormat pf;
    if (!desktop_->getPreferredPixelFormat(pf)) pf = rfb::PixelFormat();
    const rfb::Rect rect = desktop_->getDesktopRect();
    send(AgentInit{}, false);
    send(AgentInitRectAndPf{rect, pf}, true);
    attachLog(true);
  } catch (plat::Exception& e) {
    vlog.status("%s", e.message());
    attachLog(false);
    ipc_.close(true);
  }
}

void SServerAgent::send(const FromAgentMsg& msg, bool flush) {
  try {
    sendAgentMsg(ipc_, msg, flush);
  } catch (plat::Exception& e) {
    vlog.status("%s", e.message());
  }
}

void SServerAgent::closed(io::MsgIpc*) {
  reader_.reset();
  if (started_) stopDesktop();
  attachLog(false);
  if (callback_) callback_->serverDisconnected();
}

bool SServerAgent::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  ToAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  handle(msg);
  return true;
}

void SServerAgent::handle(const ToAgentMsg& msg) {
  std::visit(
      [this, &msg](const auto& m) {
        using T = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<T, AgentStart>) {
          start();
        } else if constexpr (std::is_same_v<T, AgentStop>) {
          if (started_) stopDesktop();
        } else if constexpr (std::is_same_v<T, AgentFbUpdateRequest>) {
          if (debugUpdates()) vlog.debug("fbUpdateRequest, duplicate %d", updateRequested_ ? 1 : 0);
          if (!updateRequested_) {
            updateRequested_ = true;
            desktop_->framebufferUpdateRequest();
          }
        } else if constexpr (std::is_same_v<T, AgentPointerEvent>) {
          desktop_->pointerEvent(plat::Point(m.x, m.y), int(m.buttonMask), m.relative);
        } else if constexpr (std::is_same_v<T, AgentKeyEvent>) {
          desktop_->keyEvent(m.keysym, m.down);
        } else if constexpr (std::is_same_v<T, AgentClientCutText>) {
          desktop_->clientCutText(uint32_t(m.text.size()), m.text.data());
        } else if constexpr (std::is_same_v<T, AgentSetParams>) {
          setParams(m);
        } else {
          // Registered only for the seven above.
          throw plat::Exception(plat::kFmt, "Unexpected agent message '%s'", agentMsgName(msg));
        }
      },
      msg);
}

void SServerAgent::start() {
  vlog.status("Starting desktop");
  try {
    desktop_->start(this);
  } catch (plat::Exception& e) {
    vlog.status("Starting desktop failed: %s", describe(e).c_str());
    desktopFailure(e);
    // The channel closes on it, and the agent ends.
    throw;
  }
  started_ = true;
  if (callback_) callback_->desktopStarted(true);
}

void SServerAgent::stopDesktop() {
  vlog.status("Stopping desktop");
  desktop_->stop();
  started_ = false;
  updateRequested_ = false;
  pb_ = nullptr;
  if (callback_) callback_->desktopStarted(false);
}

void SServerAgent::setParams(const AgentSetParams& msg) {
  for (const AgentParamEntry& e : msg.entries) {
    plat::ConfigParameter* p = plat::Configuration::global()->findParam(e.name.c_str(), true);
    if (!p) {
      vlog.error("Unknown parameter '%s'", e.name.c_str());
      continue;
    }
    p->unsetAll(e.priority == 0);
    if (e.priority > 0) {
      if (!p->setParam(e.value.c_str(), int(e.priority))) {
        throw plat::Exception(plat::kFmt, "Bad value for parameter '%s'", e.name.c_str());
      }
      continue;
    }
    // Priority 0: the server holds the parameter at its default, which
    // should be ours too.
    plat::String mine = p->getValueStr();
    if (e.value != mine.str()) {
      vlog.error("Bad default for parameter '%s': '%s' != '%s'", e.name.c_str(), e.value.c_str(),
                 mine.str());
    }
  }
}

void SServerAgent::setPixelBuffer(rfb::PixelBuffer* pb) {
  plat::SharedMem* shm = pb ? pb->getSharedMem() : nullptr;
  const int64_t segment = shm ? shm->serial() : -1;
  const bool newSegment = segment != pbSegment_;
  pb_ = pb;
  pbRect_ = pb ? pb->getRect() : rfb::Rect();
  pbPf_ = pb ? pb->getPF() : rfb::PixelFormat();
  pbSegment_ = segment;
  if (!pb) return;

  char pfText[128] = "";
  pbPf_.print(pfText);
  vlog.status("setPixelBuffer %dx%d at %d,%d pf %s", pbRect_.width(), pbRect_.height(),
              pbRect_.tl.x, pbRect_.tl.y, pfText);
  if (!shm) {
    vlog.error("PB is not using shared memory");
    return;
  }
  pb->grabAll();
  int stride = 0;
  pb->getPixelsR(pbRect_, &stride);
  AgentSetPixelBuffer msg;
  msg.pf = pbPf_;
  msg.rect = pbRect_;
  msg.stride = uint32_t(stride);
  msg.newSegment = newSegment;
  if (newSegment) {
    rdr::MemOutStream os;
    shm->send(os);
    msg.segment.bytes.assign(os.data() ? os.data() : "", size_t(os.length()));
  }
  send(msg, true);
  setColourMapEntries(0, 0);
}

void SServerAgent::setColourMapEntries(int firstColour, int nColours) {
  if (!pb_ || pbPf_.trueColour) return;
  const rfb::ColourMap* cm = pb_->getColourMap();
  if (!cm) return;
  vlog.debug("setColourMapEntries: %d,%d", firstColour, nColours);
  if (nColours == 0) nColours = cm->size() - firstColour;
  PLAT_ASSERT(firstColour >= 0 && firstColour < 256 && nColours > 0 &&
              firstColour + nColours <= 256);
  AgentSetColourMapEntries msg;
  msg.first = uint8_t(firstColour);
  for (int i = firstColour; i < firstColour + nColours; i++) {
    rfb::Rgb c;
    cm->lookup(i, &c);
    msg.colours.push_back(AgentColour{uint8_t(c.red), uint8_t(c.green), uint8_t(c.blue)});
  }
  send(msg, true);
}

void SServerAgent::serverCutText(uint32_t length, const char* text) {
  send(AgentServerCutText{std::string(text, length)}, true);
}

void SServerAgent::bell() {
  send(AgentBell{}, true);
}

void SServerAgent::desktopFailure(const plat::Exception& error) {
  vlog.debug("desktopFailure: %s", describe(error).c_str());
  // The server should see what led up to it before it closes its clients.
  if (logAttached_) plat::LogDestIpc::instance().flush();
  send(AgentDesktopFailure{error.message(), error.type()}, true);
}

void SServerAgent::closeClients(const rfb::ConnClose& reason) {
  send(AgentCloseClients{cut(reason.peerText(), kAgentMaxCloseReason), reason.type(),
                         uint32_t(reason.code())},
       true);
}

void SServerAgent::addUpdate(const rfb::UpdateInfo& info) {
  updateRequested_ = false;
  const bool empty = info.changed.isEmpty() && info.copied.isEmpty();
  if (debugUpdates()) vlog.debug("fbUpdate, empty %d", empty ? 1 : 0);
  if (!empty && pb_) {
    pb_->grabRegion(info.changed.unite(info.copied));
    if (debugUpdates()) vlog.debug("grabbed");
  }
  send(AgentFbUpdate{info.copied, info.copyDelta.x, info.copyDelta.y, info.changed}, true);
  if (debugUpdates()) vlog.debug("sent fbUpdate");
}

void SServerAgent::setCursor(const rfb::Cursor* cursor) {
  AgentSetCursorImage msg;
  if (cursor) {
    rfb::CursorWithAlpha argb(rfb::PixelFormat::argb32(), cursor->getRect());
    cursor->toCursorWithAlpha(argb);
    const rfb::Rect r = argb.getRect();
    msg.present = true;
    msg.pf = argb.getPF();
    msg.rect = r;
    msg.alphaThreshold = argb.alphaThreshold;
    msg.data.resize(size_t(r.width()) * r.height() * (argb.getPF().bpp / 8));
    if (!r.isEmpty()) argb.image().getImage(msg.data.data(), r, r.width());
  }
  send(msg, true);
}

void SServerAgent::setCursorPos(const plat::Point& pos) {
  if (debugUpdates()) vlog.debug("setCursorPos %d,%d", pos.x, pos.y);
  send(AgentSetCursorPos{pos.x, pos.y}, true);
}

void SServerAgent::setName(const char*) {}

void SServerAgent::localInputStarted() {
  send(AgentLocalInput{}, true);
}

void SServerAgent::setBlankRegion(const rfb::Region& region) {
  if (region.equals(lastBlank_)) return;
  send(AgentSetBlankRegion{region}, true);
  lastBlank_ = region;
}

}  // namespace agent
