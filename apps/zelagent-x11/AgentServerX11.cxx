#include "AgentServerX11.h"

#include "os/AppLoop.h"
#include "plat/ConfigParameter.h"
#include "plat/LogSrc.h"

namespace svr {

namespace {

plat::LogSrc vlog("AgentServerX11");

}  // namespace

AgentServerX11::AgentServerX11(tx::TXDisplayManager* dm, SDesktop* desktop, io::IoPtr io)
    : clipboard_(dm ? std::make_unique<SClipboardX11>(*dm, this,
                                                      SClipboardX11::pollParam().getTypedValue())
                    : nullptr),
      proxy_(desktop, this) {
  proxy_.ioAccept(std::move(io));
}

AgentServerX11::~AgentServerX11() = default;

void AgentServerX11::desktopStarted(bool started) {
  if (!clipboard_) return;
  clipboard_->enable(started && SClipboardX11::enableClipboardParam().getTypedValue());
}

void AgentServerX11::serverDisconnected() {
  vlog.status("Quitting on server disconnect");
  os::AppLoop* loop = os::AppLoop::instance();
  if (loop && loop->isRunning()) os::AppLoop::exit(0);
}

void AgentServerX11::clipboardChanged(uint32_t length, const char* text) {
  proxy_.serverCutText(length, text);
}

}  // namespace svr
