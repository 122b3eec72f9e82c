#pragma once

// A server's entry as the directory describes it, read from the directory's
// JSON or from the stream form kept locally, and written in that form.
//
// Stream form (big-endian; the team identifier is not part of it): the
// entry identifier's 36-character text with a 1-byte length; serverId and
// name with 4-byte lengths of at most 8192; the data map as a 4-byte count
// of at most 1024, then each key and value with a 4-byte length of at most
// 8192, keys in byte order.

#include <cstdint>
#include <map>
#include <string>

#include "plat/json/JsonObject.h"
#include "plat/svc/Uuid.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace hostedremoteaccess {

inline constexpr int kServerEntryMaxString = 8192;
inline constexpr int kServerEntryMaxMapEntries = 1024;

struct ServerEntry {
  // What the server knows of itself.
  struct Local {
    std::string serverId;
    std::string name;
    int64_t value1 = 0;
    int64_t value2 = 0;
    std::string osName;
    std::string deviceName;
    std::string serverVersion;
    std::string entryIdText;
  };

  // Raises the JSON reader's exceptions for a missing or mistyped member,
  // and "Invalid identifier text" for a bad entryId.
  static ServerEntry fromJson(const plat::JsonObject& object);
  // Raises on an oversized string or map, a bad identifier text and the end
  // of the stream.
  static ServerEntry read(rdr::InStream& in, const char* teamId);
  static ServerEntry fromLocal(const Local& local, const char* teamId);
  // A map of more than 1024 entries is a violated invariant.
  void write(rdr::OutStream& out) const;

  plat::Uuid entryId;
  std::string serverId;
  std::string name;
  std::string teamId;
  std::string serverPrincipal;
  std::map<std::string, std::string> data;
  // Nobody reads them; 0 from the directory.
  int64_t value1 = 0;
  int64_t value2 = 0;
};

}  // namespace hostedremoteaccess
