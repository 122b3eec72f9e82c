#include "tx/TXClipboardMgr.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xfixes.h>

#include "plat/LogSrc.h"
#include "tx/XExtensions.h"

namespace tx {

static plat::LogSrc vlog("TXClipboardMgr");

// Without XFIXES nothing tells of a change, so polling has to.
static const int kPollWithoutFixesMs = 2000;

TXClipboardMgr::TXClipboardMgr(TXDisplayManager& dm, TXClipboardWindow::Callback* callback,
                               int pollMs)
    : dm_(dm),
      window_(std::make_unique<TXClipboardWindow>(dm, callback)),
      pollTimer_(this),
      pollMs_(pollMs) {
  int errorBase;
  fixes_ = tx::XFixesQueryExtension(dm_.display(), &fixesEventBase_, &errorBase);
  if (fixes_) {
    int major = 0, minor = 0;
    tx::XFixesQueryVersion(dm_.display(), &major, &minor);
    vlog.status("XFixes extension present - version %d.%d", major, minor);
  } else {
    vlog.status("XFixes extension not present");
    if (pollMs_ <= 0) pollMs_ = kPollWithoutFixesMs;
  }
  window_->addHandler(this, true);
}

TXClipboardMgr::~TXClipboardMgr() {
  window_->addHandler(this, false);
}

void TXClipboardMgr::enable(bool on) {
  if (on == enabled_) return;
  enabled_ = on;
  if (fixes_) {
    unsigned long mask = on ? XFixesSetSelectionOwnerNotifyMask : 0;
    tx::XFixesSelectSelectionInput(dm_.display(), window_->win(), XA_PRIMARY, mask);
    tx::XFixesSelectSelectionInput(dm_.display(), window_->win(), dm_.atoms().clipboard, mask);
    XFlush(dm_.display());
  }
  pollTimer_.stop();
  if (on && pollMs_ > 0) {
    vlog.status("Polling for clipboard updates every %dms", pollMs_);
    pollTimer_.start(pollMs_);
  }
}

bool TXClipboardMgr::handleTimeout(plat::Timer*) {
  if (!window_->checking()) window_->check();
  return true;
}

bool TXClipboardMgr::handleEvent(XEvent* ev) {
  if (!fixes_ || ev->type != fixesEventBase_ + XFixesSelectionNotify) return false;
  const XFixesSelectionNotifyEvent* sev = reinterpret_cast<XFixesSelectionNotifyEvent*>(ev);
  vlog.debug("selection change event, selection %s, timestamp %lu", dm_.atomName(sev->selection),
             sev->selection_timestamp);
  if (!window_->checking() && enabled_) window_->check(sev->selection, sev->selection_timestamp);
  return true;
}

}  // namespace tx
