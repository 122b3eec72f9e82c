#pragma once

// How a viewer may reach this server through the cloud: a set of the
// connection types below, kept as a comma-separated list of their names in
// `_CloudConnTypes`, with `_HostedDirectOffer` as a boolean shorthand.

#include <stdint.h>

#include "plat/ConfigParameter.h"
#include "plat/ParameterAlias.h"

namespace hosted {

enum ConnType : uint32_t {
  PeerToPeer = 1,  // a direct path found by connectivity checks
  UdpRelay = 2,    // a relayed UDP path
  TcpRelay = 4,    // the data relay over TCP
};

// "_CloudConnTypes", by default every type.
plat::StringParameter& cloudConnTypesParam();

// The bits of the names in text; blanks around a name are dropped, names
// compare exactly. Any other piece, an empty one too, is logged and adds
// nothing.
uint32_t parseConnTypes(const char* text);

// "_HostedDirectOffer": true sets `_CloudConnTypes` to every type, false to
// "TcpRelay" alone; a value that is no boolean sets nothing and fails.
class HostedDirectOfferAlias : public plat::ParameterAlias {
 public:
  HostedDirectOfferAlias();
  bool expand(const char* name, const char* value, plat::StrCaseMap& out) override;
};

}  // namespace hosted
