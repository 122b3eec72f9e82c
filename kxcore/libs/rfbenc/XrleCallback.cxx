/*
 * Plain default bodies, so XrleCoder can hold an instance and call hooks without null checks.
 */
#include "rfbenc/XrleCallback.h"

namespace rfb {

XrleCallback::~XrleCallback() = default;
void XrleCallback::startRow() {}
void XrleCallback::startTile() {}
bool XrleCallback::wantTile() {
  return true;
}
void XrleCallback::endTile() {}
void XrleCallback::endRow() {}

}  // namespace rfb
