#pragma once

#include <vector>

#include "plat/String.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace score {

// What the UI program and command-line clients are told of one connection.
// A connection is identified by (peerEndpoint, myEndpoint).
struct ConnInfo {
  plat::String userName;
  plat::String displayName;
  plat::String peerEndpoint;
  plat::String myEndpoint;
  plat::String permissions;
  // "System", "Admin", "ViewOnly", "InputOnly", "Standard", "Guest",
  // "Anonymous", or none.
  plat::String userKind;

  // The six texts in this order, each with an 8-bit length (cut to 255
  // bytes).
  void write(rdr::OutStream& os) const;
  // Replaces the six texts with those read.
  void read(rdr::InStream& is);

  bool sameConnection(const ConnInfo& other) const;
};

class ConnInfoList : public std::vector<ConnInfo> {
 public:
  // Removes the first record of the same connection as info; its index, or
  // -1 when there is none.
  int remove(const ConnInfo& info);
};

// The user of a record as the UI shows it.
plat::String getConnInfoLocUser(const ConnInfo& info);

}  // namespace score
