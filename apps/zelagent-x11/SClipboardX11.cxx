#include "SClipboardX11.h"

#include <limits.h>

#include "agent/AgentProtocol.h"
#include "plat/ConfigParameter.h"
#include "plat/utf8.h"
#include "tx/TXClipboardMgr.h"
#include "tx/TXDisplayManager.h"

namespace agentx11 {

plat::BoolParameter& SClipboardX11::enableClipboardParam() {
  static plat::BoolParameter p("EnableClipboard", "Enable clipboard monitoring in agent", false);
  return p;
}

plat::BoolParameter& SClipboardX11::sendPrimaryParam() {
  static plat::BoolParameter p("SendPrimary", plat::LocKey("svr_param_sclipboardx11_sendprimary"),
                               true);
  return p;
}

plat::IntParameter& SClipboardX11::pollParam() {
  static plat::IntParameter p("poll", plat::LocKey("svr_param_sclipboardx11_polltime"), 0, false,
                              nullptr, 0, INT_MAX);
  return p;
}

SClipboardX11::SClipboardX11(tx::TXDisplayManager& dm, Callback* owner, int pollMs)
    : dm_(dm), owner_(owner) {
  mgr_ = std::make_unique<tx::TXClipboardMgr>(dm_, this, pollMs);
}

SClipboardX11::~SClipboardX11() = default;

void SClipboardX11::enable(bool on) {
  mgr_->enable(on);
}

bool SClipboardX11::drainingLargeSelection() {
  return mgr_ && mgr_->window().drainingLargeSelection();
}

void SClipboardX11::setText(uint32_t length, const char* text) {
  mgr_->window().setSelectionText(length, text, tx::serverTime(dm_));
}

bool SClipboardX11::sendPrimary() {
  return sendPrimaryParam().getTypedValue();
}

void SClipboardX11::selectionData(uint32_t length, const char* text, bool suppressed) {
  if (suppressed) return;
  // The channel refuses longer texts; cut on a character boundary.
  if (length > agent::kAgentMaxCutText) {
    const char* end = plat::utf8PrevCharStart(text + agent::kAgentMaxCutText + 1, text);
    length = uint32_t(end - text);
  }
  owner_->clipboardChanged(length, text);
}

}  // namespace agentx11
