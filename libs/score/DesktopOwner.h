#pragma once

namespace score {

// The user that owns the desktop: -1 until known. Main thread only.
void setDesktopUid(int uid);
int getDesktopUid();
// The uid is known (not -1).
bool hasDesktopUid();
// setDesktopUid was called, whatever the value.
bool isDesktopUidSet();

}  // namespace score
