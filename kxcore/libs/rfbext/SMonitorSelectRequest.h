#pragma once

namespace rfb {
class Connection;
}

namespace rfbext {

// What the monitor-selection extension asks of the server's monitor
// selection, which owns the monitor list and decides what is streamed.
class SMonitorSelectRequest {
 public:
  virtual ~SMonitorSelectRequest();
  // id: the monitor, or null for no particular one. conn: the connection to
  // select it for, or null for all.
  virtual void setMonitor(const char* id, rfb::Connection* conn) = 0;
  // Send that connection the monitor list again.
  virtual void requestUpdate(rfb::Connection* conn, bool flag) = 0;
};

}  // namespace rfbext
