#pragma once

#include <map>
#include <optional>
#include <string>

#include "rfb/Extension.h"
#include "rfbext/SMonitorSelectResponse.h"

namespace rdr {
class OutStream;
}

namespace rfbext {

class SMonitorSelectRequest;

// "MonitorSelect": viewers of a multi-monitor desktop learn the monitor
// list and ask which monitor they see. With several viewers, one may choose
// only if it takes part in multi-surface viewing ("MultiSurface") or no
// viewer does; the monitor that all registered viewers asked for becomes
// the common one. One object serves every connection.
class SMonitorSelectExtension : public rfb::Extension, public SMonitorSelectResponse {
 public:
  // request: not owned; outlives this.
  explicit SMonitorSelectExtension(SMonitorSelectRequest* request);
  ~SMonitorSelectExtension() override;

  // rfb::Extension
  const char* name() const override;
  // u8 type 0 with str8 id (select; empty = none), 1 (send the list);
  // other types are ignored. Always true.
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  void enabledChanged(rfb::Connection& conn, bool enabled) override;
  void clientInit(rfb::Connection& conn) override;

  // SMonitorSelectResponse
  void monitorsUpdated(rfb::Connection* conn, const std::vector<rfb::MonitorInfo>& monitors,
                       const char* id, bool allowed) override;
  void monitorSelected(rfb::Connection* conn, const char* id) override;
  void monitorSelectStatus(rfb::Connection* conn, uint8_t code) override;
  void monitorSelectionAllowed(rfb::Connection* conn, bool allowed) override;

  // The monitor last announced by the server (none: no particular one).
  const std::optional<std::string>& currentMonitor() const { return current; }
  size_t registeredCount() const { return requested.size(); }

 private:
  using Id = std::optional<std::string>;

  bool supportsMultiSurface(rfb::Connection* conn) const;
  bool anySupportsMultiSurface(rfb::Connection* except) const;
  bool selectionAllowed(rfb::Connection* conn);
  Id commonMonitor(rfb::Connection* except) const;
  bool setCommonMonitor(rfb::Connection* conn, bool forAll);
  void setCurrent(const char* id);
  // Starts a "MonitorSelect" message on conn's writer, calls body with its
  // stream and sends it; write failures are logged, not raised.
  template <typename Body>
  void send(rfb::Connection* conn, Body body);

  SMonitorSelectRequest* request;  // not owned
  std::map<rfb::Connection*, Id> requested;
  Id current;
};

}  // namespace rfbext
