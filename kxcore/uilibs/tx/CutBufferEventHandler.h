#pragma once

// Records when cut buffer 0 on the root window last changed, so that the
// clipboard can tell whether it is newer than the selections.

#include "tx/TXDisplayManager.h"

namespace tx {

class CutBufferEventHandler : public TXEventHandler {
 public:
  // Registers itself as a root handler of dm (not owned; outlives this).
  explicit CutBufferEventHandler(TXDisplayManager& dm);
  ~CutBufferEventHandler() override;

  bool handleEvent(XEvent* ev) override;

 private:
  TXDisplayManager& dm_;
};

}  // namespace tx
