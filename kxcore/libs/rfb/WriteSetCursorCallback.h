#pragma once

namespace rfb {

// Who writes the cursor shape when the next update starts (the server's
// per-client connection): it calls the writer's writeSetCursor.
class WriteSetCursorCallback {
 public:
  virtual ~WriteSetCursorCallback();
  virtual void writePendingCursor() = 0;
};

}  // namespace rfb
