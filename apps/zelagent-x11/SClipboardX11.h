#pragma once

// The agent's clipboard: text from a viewer is offered to the desktop as
// PRIMARY and CLIPBOARD; text copied on the desktop is passed to the owner
// while monitoring is enabled.

#include <stdint.h>

#include <memory>

#include "tx/TXClipboardWindow.h"

namespace plat {
class BoolParameter;
class IntParameter;
}  // namespace plat
namespace tx {
class TXClipboardMgr;
class TXDisplayManager;
}  // namespace tx

namespace agentx11 {

class SClipboardX11 : public tx::TXClipboardWindow::Callback {
 public:
  class Callback {  // AgentServerX11
   public:
    virtual ~Callback() = default;
    virtual void clipboardChanged(uint32_t length, const char* text) = 0;  // -> serverCutText
  };

  // dm and owner: not owned; outlive this. pollMs: milliseconds between
  // checks, 0 for none (the "poll" parameter).
  SClipboardX11(tx::TXDisplayManager& dm, Callback* owner, int pollMs);
  ~SClipboardX11() override;

  void enable(bool on);
  // A viewer's text: own PRIMARY and CLIPBOARD with it at the current X server time.
  void setText(uint32_t length, const char* text);
  // A desktop selection too large to send is still being drained from its
  // owner.
  bool drainingLargeSelection();

  // "EnableClipboard": the agent enables monitoring when the desktop starts.
  static plat::BoolParameter& enableClipboardParam();
  static plat::BoolParameter& sendPrimaryParam();  // "SendPrimary"
  static plat::IntParameter& pollParam();          // "poll", the pollMs the agent passes

 private:
  bool sendPrimary() override;
  void selectionData(uint32_t length, const char* text, bool suppressed) override;

  tx::TXDisplayManager& dm_;
  Callback* owner_;  // not owned; outlives this
  std::unique_ptr<tx::TXClipboardMgr> mgr_;
};

}  // namespace agentx11
