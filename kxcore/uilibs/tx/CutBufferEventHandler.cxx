#include "tx/CutBufferEventHandler.h"

#include <X11/Xatom.h>

namespace tx {

CutBufferEventHandler::CutBufferEventHandler(TXDisplayManager& dm) : dm_(dm) {
  dm_.selectRootEvents(this, true, PropertyChangeMask);
}

CutBufferEventHandler::~CutBufferEventHandler() {
  dm_.selectRootEvents(this, false, 0);
}

bool CutBufferEventHandler::handleEvent(XEvent* ev) {
  if (ev->type == PropertyNotify && ev->xproperty.window == dm_.root() &&
      ev->xproperty.atom == XA_CUT_BUFFER0)
    dm_.setCutBufferTime(ev->xproperty.time);
  return false;
}

}  // namespace tx
