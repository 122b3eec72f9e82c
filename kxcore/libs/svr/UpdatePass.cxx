#include "svr/UpdatePass.h"

#include <algorithm>
#include <vector>

#include "agent/SDesktop.h"
#include "rfb/UpdateInfo.h"
#include "svr/CursorState.h"
#include "svr/SharedDesktop.h"
#include "svr/SharedEncodes.h"

namespace svr {

namespace {

// Generation 6 draws the cursor through an overlay of its own.
bool drawsCursorInPixels(const UpdateSender* s) {
  return s->drawsCursor() && s->generation() < 6;
}

}  // namespace

void UpdatePass::run(UpdateSender* wanting) {
  if (wanting && !wanting->updateDue()) return;
  // The whole pass reads the frame buffer (comparison, encodes, the
  // cursor's pixels); a desktop that cannot lend it now runs it later.
  agent::SDesktop* d = desktop_.desktop();
  if (d && !d->holdFrame()) return;
  struct Release {
    agent::SDesktop* d;
    ~Release() {
      if (d) d->releaseFrame();
    }
  } release{d};
  rfb::UpdateInfo ui;
  bool compared = false;
  // Copied: a sender that closes during the pass does not break the walk.
  std::vector<UpdateSender*> all;
  if (wanting) {
    // One viewer's event (its request, its drained output) changes nothing
    // for the others: unless the desktop changed meanwhile, only this one
    // may have an update due, and the pass walks no other viewer.
    ui = desktop_.compare();
    compared = true;
    if (ui.copied.isEmpty() && ui.changed.isEmpty()) all.push_back(wanting);
  }
  if (all.empty()) all.assign(senders_.begin(), senders_.end());
  // One comparison for the whole pass, and only when some viewer takes an
  // update now: until then the changes gather.
  if (!compared && std::any_of(all.begin(), all.end(), [](UpdateSender* s) { return s->updateDue(); })) {
    ui = desktop_.compare();
    compared = true;
  }
  if (compared) {
    const rfb::Region changed = ui.copied.unite(ui.changed);
    if (!changed.isEmpty()) {
      shared_.contentChanged();
      for (UpdateSender* s : all)
        s->takeDesktopChanges(ui);
    }
    if (std::any_of(all.begin(), all.end(), drawsCursorInPixels)) cursor_.draw(desktop_, changed);
  }
  for (UpdateSender* s : all)
    s->writeDue();
}

}  // namespace svr
