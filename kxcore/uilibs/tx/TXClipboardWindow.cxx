#include "tx/TXClipboardWindow.h"

#include <X11/Xatom.h>
#include <string.h>

#include "plat/ConfigParameter.h"
#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/utf8.h"

namespace tx {

static plat::LogSrc vlog("TXClipboardWindow");

static const int kCheckTimeoutMs = 5000;

plat::BoolParameter& TXClipboardWindow::useCutBufferParam() {
  static plat::BoolParameter p("UseCutBuffer", "Use the cut buffer as well as the X selections",
                               false);
  return p;
}

TXClipboardWindow::TXClipboardWindow(TXDisplayManager& dm, Callback* callback)
    : TXWindow(dm, 1, 1, nullptr, 0, true), callback_(callback), checkTimer_(this) {
  check();
}

TXClipboardWindow::~TXClipboardWindow() = default;

Atom TXClipboardWindow::preferred() {
  return callback_->sendPrimary() ? XA_PRIMARY : displayManager().atoms().clipboard;
}

void TXClipboardWindow::ask(Atom selection, Atom target, Atom property, Time time) {
  pendingSelection_ = selection;
  pendingTarget_ = target;
  XConvertSelection(display(), selection, target, property, win(), time);
  XFlush(display());
}

void TXClipboardWindow::check(Atom selection, Time time) {
  const Atoms& atoms = displayManager().atoms();
  if (selection == None) selection = preferred();
  if (selection == XA_PRIMARY && !callback_->sendPrimary()) return;
  if (selection != XA_PRIMARY && selection != atoms.clipboard)
    throw plat::Exception(plat::kFmt, "Bad selection %ld", long(selection));
  checkTimer_.start(kCheckTimeoutMs);
  if (ownsSelection(selection)) {
    vlog.debug("%s selection owned by us", name(selection));
    if (selection == XA_PRIMARY && time == 0 && !ownsSelection(atoms.clipboard)) {
      // Our PRIMARY counts as a time seen: CLIPBOARD must be newer than it.
      chosen_ = None;
      timestampReceived_ = true;
      ask(atoms.clipboard, atoms.timestamp, atoms.timestamp, CurrentTime);
      return;
    }
    endCheck(true);
    return;
  }
  if (time != 0) {
    lastSelectionTime_ = time;
    ask(selection, atoms.targets, atoms.targets, CurrentTime);
    return;
  }
  chosen_ = None;
  timestampReceived_ = false;
  ask(selection, atoms.timestamp, atoms.timestamp, CurrentTime);
}

void TXClipboardWindow::selectionReply(const XSelectionEvent& ev, const Property& value) {
  // Late answers of a check that timed out, or of an earlier one.
  if (!checking() || ev.selection != pendingSelection_ || ev.target != pendingTarget_) return;
  pendingSelection_ = pendingTarget_ = None;
  const Atoms& atoms = displayManager().atoms();
  if (ev.target == atoms.timestamp)
    timestampReply(ev, value);
  else if (ev.target == atoms.targets)
    targetsReply(ev, value);
  else if (ev.target == atoms.utf8String || ev.target == XA_STRING)
    textReply(ev, value);
}

void TXClipboardWindow::timestampReply(const XSelectionEvent& ev, const Property& value) {
  const Atoms& atoms = displayManager().atoms();
  if (ev.property == atoms.timestamp && value.format == 32 && value.nitems == 1 &&
      value.longs()[0] != 0) {
    Time t = Time(uint32_t(value.longs()[0]));
    if (lastSelectionTime_ == 0) {
      lastSelectionTime_ = t;
      chosen_ = ev.selection;
    } else {
      bool later = t > lastSelectionTime_;
      vlog.debug("%s selection time is %lu, new %d", name(ev.selection), t, int(later));
      if (later) {
        lastSelectionTime_ = t;
        chosen_ = ev.selection;
      }
    }
    timestampReceived_ = true;
  } else {
    vlog.debug("No %s selection timestamp", name(ev.selection));
  }
  if (ev.selection == XA_PRIMARY) {
    if (ownsSelection(atoms.clipboard))
      afterClipboardTimestamp();
    else
      ask(atoms.clipboard, atoms.timestamp, atoms.timestamp, ev.time);
  } else if (ev.selection == atoms.clipboard) {
    afterClipboardTimestamp();
  } else {
    vlog.error("Unknown selection %lu", ev.selection);
  }
}

void TXClipboardWindow::afterClipboardTimestamp() {
  const Atoms& atoms = displayManager().atoms();
  if (useCutBufferParam().getTypedValue()) {
    Time cutTime = displayManager().cutBufferTime();
    bool later = cutTime > lastSelectionTime_;
    vlog.debug("Cut buffer time is %lu, later %d", cutTime, int(later));
    if (later) {
      lastSelectionTime_ = cutTime;
      int n = 0;
      char* bytes = XFetchBytes(display(), &n);
      vlog.debug("Using X cut buffer string");
      auto [length, text] = plat::latin1ToUtf8Copy(bytes ? n : 0, bytes ? bytes : "");
      if (bytes) XFree(bytes);
      deliver(uint32_t(length), text.str());
      return;
    }
  }
  if (chosen_ == None) {
    if (timestampReceived_) {
      vlog.debug("Selections were old; ignoring");
      endCheck(true);
      return;
    }
    chosen_ = preferred();
  }
  ask(chosen_, atoms.targets, atoms.targets, CurrentTime);
}

void TXClipboardWindow::targetsReply(const XSelectionEvent& ev, const Property& value) {
  const Atoms& atoms = displayManager().atoms();
  bool utf8 = false;
  if (ev.property == atoms.targets && value.format == 32)
    for (unsigned long i = 0; i < value.nitems; i++)
      if (Atom(value.longs()[i]) == atoms.utf8String) utf8 = true;
  ask(ev.selection, utf8 ? atoms.utf8String : XA_STRING, atoms.selectionString, CurrentTime);
}

void TXClipboardWindow::textReply(const XSelectionEvent& ev, const Property& value) {
  const Atoms& atoms = displayManager().atoms();
  if (ev.property != atoms.selectionString || value.format != 8) {
    endCheck(true);
    return;
  }
  vlog.debug("Got %s selection as %s", name(ev.selection), name(ev.target));
  const char* data = reinterpret_cast<const char*>(value.data.get());
  if (ev.target == XA_STRING) {
    auto [length, text] = plat::latin1ToUtf8Copy(int(value.nitems), data ? data : "");
    deliver(uint32_t(length), text.str());
    return;
  }
  // Xlib ends every property value with a NUL beyond its items.
  deliver(uint32_t(value.nitems), data ? data : "");
}

void TXClipboardWindow::deliver(uint32_t length, const char* text) {
  uint32_t currentLength;
  const char* current = selectionText(&currentLength);
  // No text and the empty text are the same to a viewer.
  if (currentLength == length && (length == 0 || memcmp(current, text, length) == 0)) {
    vlog.debug("Filtering out duplicate cut text");
    endCheck(true);
    return;
  }
  replaceSelectionText(length, text);
  callback_->selectionData(length, selectionText(&currentLength), suppress_);
  endCheck(false);
}

void TXClipboardWindow::endCheck(bool unchanged) {
  callback_->checkDone(unchanged, false, suppress_);
  suppress_ = false;
  checkTimer_.stop();
  pendingSelection_ = pendingTarget_ = None;
}

bool TXClipboardWindow::handleTimeout(plat::Timer*) {
  pendingSelection_ = pendingTarget_ = None;
  callback_->checkDone(false, true, suppress_);
  return false;
}

}  // namespace tx
