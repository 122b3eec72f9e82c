#include "rfb/UndoList.h"

namespace rfb {

void UndoList::push(uint32_t keycode, bool down) {
  entries_.push_back(Entry{keycode, down});
  callback_.keyStateChanged(keycode, down);
}

UndoList::~UndoList() {
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it)
    callback_.keyStateChanged(it->keycode, !it->down);
}

}  // namespace rfb
