#include "svr/UpdatePass.h"

#include <algorithm>
#include <vector>

#include "rfb/UpdateInfo.h"
#include "svr/CursorState.h"
#include "svr/SharedDesktop.h"
#include "svr/SharedEncodes.h"

namespace svr {

void UpdatePass::run() {
  // Copied: a sender that closes during the pass does not break the walk.
  const std::vector<UpdateSender*> all(senders_.begin(), senders_.end());
  // One comparison for the whole pass, and only when some viewer takes an
  // update now: until then the changes gather.
  if (std::any_of(all.begin(), all.end(), [](UpdateSender* s) { return s->updateDue(); })) {
    const rfb::UpdateInfo ui = desktop_.compare();
    const rfb::Region changed = ui.copied.unite(ui.changed);
    if (!changed.isEmpty()) {
      shared_.contentChanged();
      for (UpdateSender* s : all)
        s->takeDesktopChanges(ui);
    }
    // Generation 6 draws the cursor through an overlay of its own.
    if (std::any_of(all.begin(), all.end(),
                    [](UpdateSender* s) { return s->drawsCursor() && s->generation() < 6; }))
      cursor_.draw(desktop_, changed);
  }
  for (UpdateSender* s : all)
    s->writeDue();
}

}  // namespace svr
