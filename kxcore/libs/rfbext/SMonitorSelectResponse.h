#pragma once

#include <cstdint>
#include <vector>

#include "rfb/MonitorInfo.h"

namespace rfb {
class Connection;
}

namespace rfbext {

// What the server's monitor selection tells a connection. conn is never
// null.
class SMonitorSelectResponse {
 public:
  virtual ~SMonitorSelectResponse();
  // A status code of the selection, passed through to the viewer.
  virtual void monitorSelectStatus(rfb::Connection* conn, uint8_t code) = 0;
  virtual void monitorSelectionAllowed(rfb::Connection* conn, bool allowed) = 0;
  // The monitor list, the current monitor (null: none) and whether the
  // viewer may select.
  virtual void monitorsUpdated(rfb::Connection* conn, const std::vector<rfb::MonitorInfo>& monitors,
                               const char* id, bool allowed) = 0;
  // The monitor now shown (null: none).
  virtual void monitorSelected(rfb::Connection* conn, const char* id) = 0;
};

}  // namespace rfbext
