/*
 * Creates and deletes the modes ending in "_zel" and resizes the screen through RandR.
 * setDisplayMode looks for a mode of the size asked for, lets updateModes create one if there is
 * none, then switches the CRTCs off, sizes the screen and switches them on again. A change of the
 * parameter runs updateModes too, followed by the modesUpdated callback. AgentDisplayMode brings
 * in requests from the channel and tells the desktop when the root window kept its size.
 */
#include "DisplayMode.h"

#include <X11/extensions/Xrandr.h>

#include <cstdio>
#include <cstring>
#include <variant>

#include "Randr.h"
#include "agent/AgentMsgNames.h"
#include "agent/AgentProtocol.h"
#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rfb/Rect.h"
#include "tx/ErrorCatcher.h"
#include "tx/XExtensions.h"

namespace agentx11 {

namespace {

plat::LogSrc vlog("DisplayMode");

constexpr char kSuffix[] = "_zel";

// Calls randrParam() during static initialisation, so the parameter exists before the first
// DisplayMode does.
[[maybe_unused]] plat::StringParameter& gRandrAtStart = DisplayMode::randrParam();

// "WxH" and nothing else, both above 0.
bool parseSize(const std::string& text, int& w, int& h) {
  int used = 0;
  // %n stores how many characters were read and is not counted in the result. "800x600x" yields
  // two numbers but only 7 of its 8 characters, and is refused.
  if (sscanf(text.c_str(), "%dx%d%n", &w, &h, &used) != 2 || size_t(used) != text.size())
    return false;
  return w > 0 && h > 0;
}

bool endsWithSuffix(const char* name, int length) {
  const int n = int(strlen(kSuffix));
  return length >= n && memcmp(name + length - n, kSuffix, size_t(n)) == 0;
}

// Owns one snapshot of the screen's RandR resources, never null once constructed. Modes created
// later do not appear in it.
class Resources {
 public:
  Resources(Display* dpy, Window root) : res_(tx::XRRGetScreenResources(dpy, root)) {
    if (!res_) throw plat::Exception("XRRGetScreenResources failed");
  }
  ~Resources() { tx::XRRFreeScreenResources(res_); }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  XRRScreenResources* operator->() const { return res_; }
  XRRScreenResources* get() const { return res_; }

 private:
  XRRScreenResources* res_;
};

// The first mode of that size wins, whatever its name or refresh rate; 0 means none.
RRMode findMode(XRRScreenResources* res, int w, int h) {
  for (int i = 0; i < res->nmode; i++)
    if (int(res->modes[i].width) == w && int(res->modes[i].height) == h) return res->modes[i].id;
  return 0;
}

// A CRTC as it was before the switch.
struct CrtcState {
  RRCrtc crtc;
  int x, y;
  RRMode mode;
  Rotation rotation;
  std::vector<RROutput> outputs;
};

// Other clients' requests wait while this lives; the destructor lets them go on also when an
// exception leaves the scope.
class ServerGrab {
 public:
  explicit ServerGrab(Display* dpy) : dpy_(dpy) { XGrabServer(dpy_); }
  ~ServerGrab() { XUngrabServer(dpy_); }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  Display* dpy_;
};

rfb::Rect rootSize(Display* dpy, Window root) {
  Window r;
  int x, y;
  unsigned int w = 0, h = 0, border, depth;
  if (!XGetGeometry(dpy, root, &r, &x, &y, &w, &h, &border, &depth)) return rfb::Rect();
  return rfb::Rect(0, 0, int(w), int(h));
}

}  // namespace

plat::StringParameter& DisplayMode::randrParam() {
  static plat::StringParameter p("RandR", plat::LocKey("svr_param_randr"), "");
  return p;
}

DisplayMode::DisplayMode(Display* dpy, Window root, Callback* callback)
    : dpy_(dpy), root_(root), callback_(callback), usable_(randrUsable(dpy, true)) {
  randrParam().addCallback(this);
}

DisplayMode::~DisplayMode() {
  randrParam().removeCallback(this);
}

void DisplayMode::parameterChanged(plat::ConfigParameter*, int) {
  updateModes();
  callback_->modesUpdated();
}

void DisplayMode::updateModes(int width, int height) {
  if (!usable_) return;
  std::vector<std::string> wanted;
  const std::string list = randrParam().getValueStr().str();
  size_t at = 0;
  // With <=, an empty list still makes one pass; its empty item fails parseSize and adds nothing.
  while (at <= list.size()) {
    size_t comma = list.find(',', at);
    if (comma == std::string::npos) comma = list.size();
    const std::string item = list.substr(at, comma - at);
    int w, h;
    if (parseSize(item, w, h)) wanted.push_back(item + kSuffix);
    at = comma + 1;
  }
  if (width > 0) wanted.push_back(std::to_string(width) + "x" + std::to_string(height) + kSuffix);

  Resources res(dpy_, root_);
  ServerGrab grab(dpy_);
  tx::ErrorCatcher catcher(dpy_, 100);
  std::vector<bool> present(wanted.size(), false);
  for (int i = 0; i < res->nmode; i++) {
    const std::string name(res->modes[i].name, res->modes[i].nameLength);
    for (size_t j = 0; j < wanted.size(); j++)
      if (wanted[j] == name) present[j] = true;
  }
  for (size_t j = 0; j < wanted.size(); j++) {
    if (present[j]) continue;
    // An element may name the same mode twice.
    for (size_t k = j + 1; k < wanted.size(); k++)
      if (wanted[k] == wanted[j]) present[k] = true;
    int w, h;
    // The name carries the size: "1280x720_zel" is cut at the underscore and read back as 1280 and
    // 720.
    if (!parseSize(wanted[j].substr(0, wanted[j].find('_')), w, h)) continue;
    XRRModeInfo* info = tx::XRRAllocModeInfo(wanted[j].c_str(), int(wanted[j].size()));
    if (!info) continue;
    info->width = unsigned(w);
    info->height = unsigned(h);
    // Pixels per second for 60 frames, blanking included: 1280x720 gives 1286 * 726 * 60 =
    // 56018160. The factors are widened first because the product can exceed an int.
    info->dotClock = (unsigned long)(w + 6) * (unsigned long)(h + 6) * 60;
    info->hSyncStart = unsigned(w + 2);
    info->hSyncEnd = unsigned(w + 4);
    info->hTotal = unsigned(w + 6);
    info->hSkew = 0;
    info->vSyncStart = unsigned(h + 2);
    info->vSyncEnd = unsigned(h + 4);
    info->vTotal = unsigned(h + 6);
    info->modeFlags = 0;
    const RRMode id = tx::XRRCreateMode(dpy_, root_, info);
    tx::XRRFreeModeInfo(info);
    if (!id) continue;
    // A created mode belongs to the screen alone; an output can show it only once it has been
    // added there.
    for (int o = 0; o < res->noutput; o++)
      tx::XRRAddOutputMode(dpy_, res->outputs[o], id);
    vlog.debug("Added mode %s to %d outputs", wanted[j].c_str(), res->noutput);
  }
  // This walks the snapshot taken before the additions, so the modes just created are not in it.
  for (int i = 0; i < res->nmode; i++) {
    const XRRModeInfo& m = res->modes[i];
    // Modes without the suffix are not ours and are never deleted.
    if (!endsWithSuffix(m.name, m.nameLength)) continue;
    const std::string name(m.name, m.nameLength);
    bool keep = false;
    for (const std::string& w : wanted)
      keep = keep || w == name;
    if (keep) continue;
    bool shown = false;
    for (int c = 0; c < res->ncrtc && !shown; c++) {
      XRRCrtcInfo* crtc = tx::XRRGetCrtcInfo(dpy_, res.get(), res->crtcs[c]);
      if (!crtc) continue;
      // A mode that a CRTC is showing cannot be destroyed; it stays until a later update finds it
      // unused.
      shown = crtc->mode == m.id;
      tx::XRRFreeCrtcInfo(crtc);
    }
    if (shown) continue;
    // The outputs must give the mode up first, since the X server refuses to destroy one they
    // still list.
    for (int o = 0; o < res->noutput; o++)
      tx::XRRDeleteOutputMode(dpy_, res->outputs[o], m.id);
    tx::XRRDestroyMode(dpy_, m.id);
    vlog.debug("Deleted mode %s from %d outputs", name.c_str(), res->noutput);
  }
  // Waits for the server, so that errors from these requests arrive while the catcher is still in
  // place.
  XSync(dpy_, False);
}

bool DisplayMode::setDisplayMode(int width, int height) {
  if (width <= 0 || height <= 0 || !usable_) return false;
  vlog.debug("Setting display mode to %dx%d", width, height);
  int minW = 0, minH = 0, maxW = 0, maxH = 0;
  {
    tx::ErrorCatcher catcher(dpy_, 100);
    // When the range cannot be had, the zero maxima make the test below refuse every size.
    if (!tx::XRRGetScreenSizeRange(dpy_, root_, &minW, &minH, &maxW, &maxH)) maxW = maxH = 0;
  }
  // Switching the CRTCs off before a size the X server then refuses would
  // leave every monitor dark.
  if (width < minW || height < minH || width > maxW || height > maxH) {
    vlog.error("Unable to set display mode to %dx%d: outside %dx%d to %dx%d", width, height, minW,
               minH, maxW, maxH);
    return false;
  }
  RRMode mode;
  {
    Resources res(dpy_, root_);
    mode = findMode(res.get(), width, height);
  }
  if (!mode) {
    updateModes(width, height);
    // A new snapshot is needed to see the mode updateModes has just created.
    Resources res(dpy_, root_);
    mode = findMode(res.get(), width, height);
  }
  if (!mode) {
    vlog.error("Unable to set display mode to %dx%d", width, height);
    return false;
  }
  Resources res(dpy_, root_);
  std::vector<CrtcState> crtcs;
  for (int c = 0; c < res->ncrtc; c++) {
    XRRCrtcInfo* info = tx::XRRGetCrtcInfo(dpy_, res.get(), res->crtcs[c]);
    if (!info) continue;
    // CRTCs without a mode or outputs are not recorded, so the steps below leave them alone.
    if (info->mode && info->noutput > 0)
      crtcs.push_back({res->crtcs[c], info->x, info->y, info->mode, info->rotation,
                       std::vector<RROutput>(info->outputs, info->outputs + info->noutput)});
    tx::XRRFreeCrtcInfo(info);
  }
  ServerGrab grab(dpy_);
  tx::ErrorCatcher catcher(dpy_, 100);
  // The X server refuses a screen size that does not contain every active CRTC, so they go dark
  // before the resize. Mode 0 with no outputs switches one off.
  for (const CrtcState& c : crtcs)
    tx::XRRSetCrtcConfig(dpy_, res.get(), c.crtc, CurrentTime, c.x, c.y, 0, c.rotation, nullptr, 0);
  // The size in millimetres is worked out for 96 dpi: 1920 pixels give 508 mm.
  tx::XRRSetScreenSize(dpy_, root_, width, height, int(width * 25.4 / 96), int(height * 25.4 / 96));
  XSync(dpy_, False);
  // The XSync above has brought in the errors of all requests so far, so a failure in switching
  // off a CRTC also counts as not sized.
  const bool sized = catcher.lastError() == 0;
  for (CrtcState& c : crtcs) {
    // A screen left at its old size keeps its old modes.
    tx::XRRSetCrtcConfig(dpy_, res.get(), c.crtc, CurrentTime, c.x, c.y, sized ? mode : c.mode,
                         c.rotation, c.outputs.data(), int(c.outputs.size()));
  }
  XSync(dpy_, False);
  return sized;
}

AgentDisplayMode::AgentDisplayMode(io::MsgIpc* channel, Display* dpy, Window root, Desktop* desktop)
    : dpy_(dpy), root_(root), desktop_(desktop), mode_(dpy, root, this) {
  setIpc(channel);
  channel->addReader(agent::kAgentSetDisplayMode, this);
  agent::sendAgentMsg(*channel, agent::AgentDisplayModesSupported{mode_.usable()}, true);
}

AgentDisplayMode::~AgentDisplayMode() {
  if (ipc) ipc->removeReader(this);
  setIpc(nullptr);
}

void AgentDisplayMode::modesUpdated() {
  if (updatedSent_ || !ipc) return;
  // Set before the send, so a send that fails is not tried again at the next change.
  updatedSent_ = true;
  try {
    agent::sendAgentMsg(*ipc, agent::AgentDisplayModesUpdated{}, true);
  } catch (plat::Exception& e) {
    vlog.status("displayModesUpdated: %s", e.message());
  }
}

bool AgentDisplayMode::processMsg(const char* name, rdr::InStream& in, io::MsgIpc*) {
  agent::ToAgentMsg msg;
  if (!reader_.read(name, in, msg)) return false;
  if (const auto* m = std::get_if<agent::AgentSetDisplayMode>(&msg)) {
    const rfb::Rect before = rootSize(dpy_, root_);
    try {
      // The result is not used: a request for the current size can succeed without changing
      // anything, and the desktop must hear of that too. An exception is caught here so that the
      // size comparison below still runs.
      mode_.setDisplayMode(m->width, m->height);
    } catch (plat::Exception& e) {
      vlog.error("setDisplayMode: %s", e.message());
    }
    // A new size comes back through the root's ConfigureNotify.
    if (rootSize(dpy_, root_) == before) desktop_->displayModeUnchanged();
  }
  return true;
}

}  // namespace agentx11
