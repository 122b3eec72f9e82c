#include "hosted/svr/SessionLogSink.h"

#include <optional>
#include <string>

#include "hosted/HostedSessionLog.h"
#include "io/Io.h"
#include "svr/SConn.h"

namespace hosted {

SessionLogSink::SessionLogSink(HostedSessionLog& log, Describe describe)
    : log_(log), describe_(std::move(describe)) {}

void SessionLogSink::postAuditEvent(const char* event, svr::SConn* connection,
                                    const plat::StrMap& parameters) {
  SessionLogInfo info;
  for (const auto& p : parameters)
    info.entries[p.first.str()] =
        p.second.get() ? std::optional<std::string>(p.second.str()) : std::nullopt;
  if (connection) {
    if (io::Io* io = connection->getIo()) info.parlo = io->hasFlag("parlo");
    if (describe_) describe_(connection, info);
  }
  log_.sendSessionLogEvent(event, info);
}

}  // namespace hosted
