#include "svr/SDesktopAgent.h"

#include <algorithm>
#include <variant>

#include "agent/AgentMsgNames.h"
#include "agent/SServer.h"
#include "kxutil/Fonts.h"
#include "loc/Localize.h"
#include "plat/ConfigParameter.h"
#include "plat/Configuration.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ipc/LogSrcViaIpc.h"
#include "plat/unix/SharedMem.h"
#include "rdr/MemInStream.h"
#include "rfb/BlankablePixelBuffer.h"
#include "rfb/ConnClose.h"
#include "rfb/CursorWithAlpha.h"
#include "svr/AgentPixelBuffer.h"
#include "svr/svrMessages.h"

namespace svr {

namespace {

plat::LogSrc vlog("SDesktopAgent");
// The agent's own log lines, relayed from its channel.
plat::LogSrcViaIpc agentLog("Agent");

// The names this proxy reads; the rest of the agent's messages are for
// other readers of the channel.
const char* const kReadNames[] = {
    agent::kAgentInitRectAndPf, agent::kAgentSetPixelBuffer, agent::kAgentSetColourMapEntries,
    agent::kAgentServerCutText, agent::kAgentBell,           agent::kAgentDesktopFailure,
    agent::kAgentCloseClients,  agent::kAgentFbUpdate,       agent::kAgentSetCursorImage,
    agent::kAgentSetCursorPos,  agent::kAgentLocalInput,     agent::kAgentSetBlankRegion,
};

constexpr int kInitialWidth = 300;
constexpr int kInitialHeight = 200;
// Size and weight of the failure text.
constexpr int kFailureTextSize = 240;
constexpr int kFailureTextWeight = 400;
constexpr int kFailureTextMargin = 6;

rfb::Rect clamp16(const rfb::Rect& r) {
  return rfb::Rect(static_cast<rfb::RgnRect>(r));
}

void printRect(char* out, size_t len, const rfb::Rect& r) {
  snprintf(out, len, "%dx%d at %d,%d", r.width(), r.height(), r.tl.x, r.tl.y);
}

}  // namespace

SDesktopAgent::SDesktopAgent(AgentMgr* manager, plat::Configuration* params)
    : manager_(manager),
      params_(params),
      channel_(this, "Agent", false, true),
      pixelBufferTimer_(this),
      agentClosedTimer_(this) {
  registerMessages();
  fb_ = std::make_unique<AgentPixelBuffer>(
      rfb::PixelFormat::native24(), rfb::Rect(0, 0, kInitialWidth, kInitialHeight), 0, nullptr);
  visible_ = std::make_unique<rfb::BlankablePixelBuffer>(fb_.get());
  drawFailureScreen();
  setIpc(&channel_);
  for (const char* name : kReadNames)
    channel_.addReader(name, this);
  if (params_) {
    for (plat::ConfigParameter* p = params_->firstParam(); p; p = p->getNext())
      p->addCallback(this);
  }
  if (manager_) manager_->setProxy(this);
}

SDesktopAgent::~SDesktopAgent() {
  if (manager_) manager_->setProxy(nullptr);
  if (params_) {
    for (plat::ConfigParameter* p = params_->firstParam(); p; p = p->getNext())
      p->removeCallback(this);
  }
  agentLog.setChannel(&channel_, false);
  channel_.removeReader(this);
  setIpc(nullptr);
  channel_.close(false);
}

rfb::PixelBuffer* SDesktopAgent::visibleBuffer() {
  return visible_.get();
}

void SDesktopAgent::send(const agent::ToAgentMsg& msg) {
  try {
    agent::sendAgentMsg(channel_, msg, true);
  } catch (plat::Exception& e) {
    vlog.error("%s: %s", agent::agentMsgName(msg), e.message());
  }
}

void SDesktopAgent::keyEvent(uint32_t keysym, bool down) {
  send(agent::AgentKeyEvent{keysym, down});
}

void SDesktopAgent::pointerEvent(const plat::Point& pos, int buttonMask, bool relative) {
  send(agent::AgentPointerEvent{pos.x, pos.y, uint32_t(buttonMask), relative});
}

void SDesktopAgent::clientCutText(uint32_t length, const char* text) {
  send(agent::AgentClientCutText{std::string(text, length)});
}

void SDesktopAgent::framebufferUpdateRequest() {
  send(agent::AgentFbUpdateRequest{});
}

void SDesktopAgent::sendStart() {
  if (channel_.isAttached()) frameAwaited_ = true;
  send(agent::AgentStart{});
  if (server_ && server_->isUpdateWanted()) send(agent::AgentFbUpdateRequest{});
}

void SDesktopAgent::start(agent::SServer* server) {
  server_ = server;
  visible_->setBlankRegion(blank_);
  server_->setPixelBuffer(visible_.get());
  sendStart();
}

void SDesktopAgent::stop() {
  server_ = nullptr;
  frameAwaited_ = false;
  send(agent::AgentStop{});
}

rfb::Rect SDesktopAgent::getDesktopRect() {
  return fb_->getRect();
}

void SDesktopAgent::setAllParams() {
  agent::AgentSetParams m;
  for (plat::ConfigParameter* p = params_->firstParam(); p; p = p->getNext())
    m.entries.push_back({p->getName(), p->getValueStr().get(), uint32_t(p->getPriority())});
  send(m);
}

void SDesktopAgent::parameterChanged(plat::ConfigParameter* parameter, int) {
  // A new agent gets every parameter when it connects.
  if (!channel_.isAttached()) return;
  send(agent::AgentSetParams{{{parameter->getName(), parameter->getValueStr().get(),
                               uint32_t(parameter->getPriority())}}});
}

void SDesktopAgent::ioAccept(io::IoPtr io) {
  vlog.status("agent connected");
  try {
    if (channel_.isAttached()) disconnect();
    reader_.reset();
    channel_.ioAccept(std::move(io));
    agentClosedTimer_.stop();
    if (params_) setAllParams();
    agentLog.setChannel(&channel_, true);
    if (manager_) manager_->agentReady(true);
    if (server_) sendStart();
  } catch (plat::Exception& e) {
    vlog.error("ioAccept: %s", e.message());
    channel_.close(false);
  }
}

void SDesktopAgent::detachAgent() {
  agentLog.setChannel(&channel_, false);
  reader_.reset();
  // A timer left from this agent must not end the next one.
  pixelBufferTimer_.stop();
}

void SDesktopAgent::disconnect() {
  if (!channel_.isAttached()) return;
  channel_.close(false);
  detachAgent();
  if (manager_) manager_->agentReady(false);
}

void SDesktopAgent::closed(io::MsgIpc*) {
  vlog.status("Agent has shutdown");
  detachAgent();
  // What viewers asked for goes out with the failure screen.
  frameAwaited_ = false;
  agentClosedTimer_.start(kAgentClosedTimeoutMs);
  blank_.clear();
  visible_->setBlankRegion(blank_);
  if (manager_) {
    manager_->agentReady(false);
    manager_->agentClosed();
  }
}

bool SDesktopAgent::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  agent::FromAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  std::visit([this](const auto& m) { handle(m); }, msg);
  return true;
}

bool SDesktopAgent::handleTimeout(plat::Timer* timer) {
  if (timer == &pixelBufferTimer_) {
    vlog.error("No valid PixelBuffer, shutting down agent connection");
    channel_.close(true);
  } else if (timer == &agentClosedTimer_) {
    drawFailureScreen();
    if (server_) {
      rfb::UpdateInfo info;
      info.changed = rfb::Region(clamp16(fb_->getRect()));
      server_->addUpdate(info);
    }
  }
  return false;
}

void SDesktopAgent::replaceFrameBuffer(std::unique_ptr<AgentPixelBuffer> fb) {
  // The server holds the visible buffer: it gets the new one at once.
  visible_.reset();
  fb_ = std::move(fb);
  visible_ = std::make_unique<rfb::BlankablePixelBuffer>(fb_.get());
  visible_->setBlankRegion(blank_);
  if (server_) server_->setPixelBuffer(visible_.get());
}

void SDesktopAgent::handle(const agent::AgentInitRectAndPf& m) {
  replaceFrameBuffer(std::make_unique<AgentPixelBuffer>(m.pf, m.rect, 0, nullptr));
}

void SDesktopAgent::handle(const agent::AgentSetPixelBuffer& m) {
  char rect[64], pf[128] = "";
  printRect(rect, sizeof rect, m.rect);
  m.pf.print(pf);
  vlog.status("setPixelBuffer %s stride %d pf %s", rect, int(m.stride), pf);
  const int64_t nBytes = AgentPixelBuffer::frameBytes(m.pf, m.rect, int(m.stride));

  std::unique_ptr<plat::SharedMem> shm;
  try {
    if (m.newSegment) {
      rdr::MemInStream in(m.segment.bytes.data(), int(m.segment.bytes.size()));
      shm = plat::SharedMem::receive(in);
    } else if (!fb_->getSharedMem()) {
      throw plat::Exception("No new/existing shared memory");
    }
  } catch (plat::Exception& e) {
    vlog.error("Error receiving shm: %s%s%s%s", *e.type() ? "[" : "", e.type(),
               *e.type() ? "] " : "", e.message());
    pixelBufferTimer_.start(kPixelBufferTimeoutMs);
    return;
  }
  // A segment that cannot hold the frame would let us read past its end;
  // such an agent is dropped (the channel closes on the exception).
  const plat::SharedMem* segment = shm ? shm.get() : fb_->getSharedMem();
  if (int64_t(segment->size()) < nBytes) {
    throw plat::Exception(plat::kFmt,
                          "setPixelBuffer: shared memory of %u bytes is smaller than the frame "
                          "of %lld bytes",
                          segment->size(), (long long)nBytes);
  }
  if (!shm) shm = fb_->releaseSharedMem();
  pixelBufferTimer_.stop();
  frameAwaited_ = false;
  replaceFrameBuffer(
      std::make_unique<AgentPixelBuffer>(m.pf, m.rect, int(m.stride), std::move(shm)));
  if (!m.pf.trueColour && server_) server_->setColourMapEntries(0, 0);
}

void SDesktopAgent::handle(const agent::AgentSetColourMapEntries& m) {
  const int count = int(m.colours.size());
  vlog.debug("setColourMapEntries got %d colours starting at %d", count, int(m.first));
  rfb::ManagedColourMap& map = fb_->colours();
  for (int i = 0; i < count; i++) {
    const int index = m.first + i;
    if (index >= map.size()) break;
    const agent::AgentColour& c = m.colours[size_t(i)];
    map.set(index, rfb::Rgb(c.red, c.green, c.blue));
  }
  if (server_) server_->setColourMapEntries(m.first, count);
}

void SDesktopAgent::handle(const agent::AgentServerCutText& m) {
  vlog.debug("sending server cut text length %d", int(m.text.size()));
  if (server_) server_->serverCutText(uint32_t(m.text.size()), m.text.data());
}

void SDesktopAgent::handle(const agent::AgentBell&) {
  if (server_) server_->bell();
}

void SDesktopAgent::handle(const agent::AgentDesktopFailure& m) {
  vlog.error("desktopFailure: %s%s%s%s", m.type.empty() ? "" : "[", m.type.c_str(),
             m.type.empty() ? "" : "] ", m.message.c_str());
  channel_.close(true);
}

void SDesktopAgent::handle(const agent::AgentCloseClients& m) {
  rfb::ConnClose reason(m.reason.c_str(), m.type.c_str(), int(m.code));
  vlog.status("closeClients: %s", m.reason.c_str());
  if (server_) server_->closeClients(reason);
}

void SDesktopAgent::handle(const agent::AgentFbUpdate& m) {
  if (!server_) return;
  // Only what lies in the frame buffer, and only copies whose source does.
  const rfb::Region frame(clamp16(fb_->getRect()));
  rfb::UpdateInfo info;
  info.changed = m.changed.intersect(frame);
  info.copyDelta = plat::Point(m.dx, m.dy);
  if (m.dx >= -32767 && m.dx <= 32767 && m.dy >= -32767 && m.dy <= 32767) {
    rfb::Region source = frame;
    source.translate(m.dx, m.dy);
    info.copied = m.copied.intersect(frame).intersect(source);
  }
  // A copy refused for its source still changed its destination.
  info.changed.assignUnion(m.copied.intersect(frame).subtract(info.copied));
  if (info.copied.isEmpty()) info.copyDelta = plat::Point(0, 0);
  frameAwaited_ = false;
  server_->addUpdate(info);
  if (server_ && server_->isUpdateWanted()) send(agent::AgentFbUpdateRequest{});
}

void SDesktopAgent::handle(const agent::AgentSetCursorImage& m) {
  if (!server_) return;
  if (!m.present) {
    server_->setCursor(nullptr);
    return;
  }
  rfb::CursorWithAlpha cursor(m.pf, m.rect);
  cursor.alphaThreshold = uint16_t(std::min<uint32_t>(m.alphaThreshold, 0xFFFF));
  cursor.image().imageRect(cursor.image().getRect(), m.data.data());
  server_->setCursor(&cursor);
}

void SDesktopAgent::handle(const agent::AgentSetCursorPos& m) {
  if (blank_.containsPoint(m.x, m.y)) return;
  if (server_) server_->setCursorPos(plat::Point(m.x, m.y));
}

void SDesktopAgent::handle(const agent::AgentLocalInput&) {
  if (server_) server_->localInputStarted();
}

void SDesktopAgent::handle(const agent::AgentSetBlankRegion& m) {
  PLAT_ASSERT(visible_);
  blank_ = m.region.intersect(rfb::Region(clamp16(fb_->getRect())));
  const rfb::Region old = visible_->getBlankRegion();
  visible_->setBlankRegion(blank_);
  if (server_) {
    rfb::UpdateInfo info;
    info.changed = old.unite(blank_);
    server_->addUpdate(info);
  }
}

void SDesktopAgent::drawFailureScreen() {
  const rfb::Rect r = fb_->getRect();
  if (r.isEmpty() || !fb_->getData()) return;
  const rfb::PixelFormat& pf = fb_->getPF();
  const rfb::ColourMap* map = fb_->getColourMap();
  fb_->fillRect(r, pf.pixelFromRgb(rfb::Rgb(0, 0, 0), map));
  try {
    std::shared_ptr<kxutil::Font> font = kxutil::fontFor(kFailureTextSize, kFailureTextWeight);
    const rfb::Rect area(r.tl.x + kFailureTextMargin, r.tl.y + kFailureTextMargin,
                         r.br.x - kFailureTextMargin, r.br.y - kFailureTextMargin);
    font->drawTextBlock(*fb_, LOC_TEXT("svr_capture_fail_msg"), area,
                        pf.pixelFromRgb(rfb::Rgb(255, 255, 255), map), kxutil::Font::kCentre,
                        kxutil::Font::kCentre);
  } catch (plat::Exception& e) {
    vlog.debug("No failure text: %s", e.message());
  }
}

}  // namespace svr
