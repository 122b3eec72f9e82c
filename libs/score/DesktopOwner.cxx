/*
 * Holds the uid and a separate flag, so that a call with -1 still counts as set.
 */
#include "score/DesktopOwner.h"

namespace score {

namespace {

int gDesktopUid = -1;
bool gDesktopUidSet = false;

}  // namespace

void setDesktopUid(int uid) {
  gDesktopUid = uid;
  gDesktopUidSet = true;
}

int getDesktopUid() {
  return gDesktopUid;
}

bool hasDesktopUid() {
  return gDesktopUid != -1;
}

bool isDesktopUidSet() {
  return gDesktopUidSet;
}

}  // namespace score
