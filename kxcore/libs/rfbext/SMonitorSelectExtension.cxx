#include "rfbext/SMonitorSelectExtension.h"

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"
#include "rfb/Connection.h"
#include "rfb/MsgWriter.h"
#include "rfbext/SMonitorSelectRequest.h"

namespace rfbext {

namespace {
plat::LogSrc vlog("SMonitorSelectExtension");

const char* orNull(const std::optional<std::string>& id) {
  return id ? id->c_str() : "<null>";
}
const char* orNull(const char* id) {
  return id ? id : "<null>";
}
const char* boolText(bool b) {
  return b ? "true" : "false";
}
}  // namespace

SMonitorSelectExtension::SMonitorSelectExtension(SMonitorSelectRequest* request)
    : request(request) {}
SMonitorSelectExtension::~SMonitorSelectExtension() = default;

const char* SMonitorSelectExtension::name() const {
  return "MonitorSelect";
}

bool SMonitorSelectExtension::supportsMultiSurface(rfb::Connection* conn) const {
  return conn->peerExts.count("MultiSurface") != 0;
}

bool SMonitorSelectExtension::anySupportsMultiSurface(rfb::Connection* except) const {
  for (const auto& [conn, id] : requested)
    if (conn != except && supportsMultiSurface(conn)) return true;
  return false;
}

bool SMonitorSelectExtension::selectionAllowed(rfb::Connection* conn) {
  if (requested.size() <= 1 || !anySupportsMultiSurface(nullptr) || supportsMultiSurface(conn))
    return true;
  vlog.debug("Connection %p does not support multi-surfaces. Selection not allowed",
             static_cast<void*>(conn));
  return false;
}

SMonitorSelectExtension::Id SMonitorSelectExtension::commonMonitor(rfb::Connection* except) const {
  bool first = true;
  Id common;
  for (const auto& [conn, id] : requested) {
    if (conn == except) continue;
    if (first) {
      common = id;
      first = false;
    } else if (common != id) {
      return std::nullopt;
    }
  }
  return common;
}

bool SMonitorSelectExtension::setCommonMonitor(rfb::Connection* conn, bool forAll) {
  Id candidate = commonMonitor(forAll ? nullptr : conn);
  if (candidate == current) return false;
  if (forAll && !(requested.size() > 1 && anySupportsMultiSurface(nullptr))) return false;
  vlog.debug("Set common monitor to '%s'", orNull(candidate));
  request->setMonitor(candidate ? candidate->c_str() : nullptr, nullptr);
  return true;
}

void SMonitorSelectExtension::setCurrent(const char* id) {
  if (!id)
    current.reset();
  else if (!current || *current != id)
    current = std::string(id);
}

bool SMonitorSelectExtension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  int type = is.readU8();
  if (type == 0) {
    std::string text = rfb::readStr8(is);
    Id id;
    if (!text.empty()) id = text;
    vlog.debug("Connection %p requests monitor '%s'", static_cast<void*>(&conn), orNull(id));
    requested[&conn] = id;
    Id target = id;
    if (requested.size() > 1 && anySupportsMultiSurface(nullptr)) target = commonMonitor(nullptr);
    request->setMonitor(target ? target->c_str() : nullptr, &conn);
  } else if (type == 1) {
    vlog.debug("Connection %p requests monitor update", static_cast<void*>(&conn));
    request->requestUpdate(&conn, false);
  }
  return true;
}

void SMonitorSelectExtension::enabledChanged(rfb::Connection& conn, bool enabled) {
  vlog.debug("%s connection %p", enabled ? "ADD" : "DELETE", static_cast<void*>(&conn));
  if (enabled) {
    requested[&conn].reset();
  } else {
    setCommonMonitor(&conn, false);
    requested.erase(&conn);
  }
}

void SMonitorSelectExtension::clientInit(rfb::Connection& conn) {
  if (setCommonMonitor(&conn, true)) return;
  for (const auto& [other, id] : requested)
    if (other != &conn) request->requestUpdate(other, false);
}

template <typename Body>
void SMonitorSelectExtension::send(rfb::Connection* conn, Body body) {
  rfb::MsgWriter* mw = conn->writer();
  if (!mw) return;
  try {
    rdr::OutStream* os = mw->startExtensionMsg("MonitorSelect");
    body(*os);
    mw->endMsg(true);
  } catch (plat::Exception& e) {
    char text[plat::Exception::kMessageSize];
    plat::Exception::formatFull(text, e);
    vlog.debug("write: %s", text);
  }
}

void SMonitorSelectExtension::monitorsUpdated(rfb::Connection* conn,
                                              const std::vector<rfb::MonitorInfo>& monitors,
                                              const char* id, bool allowed) {
  PLAT_ASSERT(conn);
  vlog.debug("monitorsUpdated(%p, %lu monitors, id='%s', allowed=%s)", static_cast<void*>(conn),
             (unsigned long)monitors.size(), orNull(id), boolText(allowed));
  setCurrent(id);
  if (!conn->writer()) return;
  const bool mayChoose = allowed && selectionAllowed(conn);
  // The count is one byte: the selection never reports more monitors.
  const size_t n = monitors.size() > 255 ? 255 : monitors.size();
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(0);
    os.writeU8(uint8_t(n));
    for (size_t i = 0; i < n; i++)
      monitors[i].write(os);
    os.writeString8(id ? id : "");
    os.writeU8(mayChoose ? 1 : 0);
  });
}

void SMonitorSelectExtension::monitorSelected(rfb::Connection* conn, const char* id) {
  PLAT_ASSERT(conn);
  vlog.debug("monitorSelected(%p, '%s')", static_cast<void*>(conn), orNull(id));
  setCurrent(id);
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(3);
    os.writeString8(id ? id : "");
  });
  if (!selectionAllowed(conn)) monitorSelectionAllowed(conn, false);
}

void SMonitorSelectExtension::monitorSelectionAllowed(rfb::Connection* conn, bool allowed) {
  PLAT_ASSERT(conn);
  vlog.debug("monitorSelectionAllowed(%p, %s)", static_cast<void*>(conn), boolText(allowed));
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(1);
    os.writeU8(allowed ? 1 : 0);
  });
}

void SMonitorSelectExtension::monitorSelectStatus(rfb::Connection* conn, uint8_t code) {
  PLAT_ASSERT(conn);
  send(conn, [&](rdr::OutStream& os) {
    os.writeU8(2);
    os.writeU8(code);
  });
}

}  // namespace rfbext
