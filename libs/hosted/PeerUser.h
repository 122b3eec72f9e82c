#pragma once

// What the connection broker tells about a viewer's user in a rendezvous
// action: names, e-mail address, whether the user is anonymous, the text
// shown for the user, and the conditions the principal carries.

#include "plat/String.h"
#include "plat/StringList.h"

namespace hosted {

class BedMap;

struct PeerUser {
  // Nobody known: a connection not made through the rendezvous yet.
  PeerUser() = default;
  // From the action's "any/attributes". Raises "No user data" without a
  // user-data attribute, a BED error for a missing list or a value of the
  // wrong kind.
  explicit PeerUser(const BedMap& action);

  bool anonymous = false;
  plat::String email;  // each null when the broker gave none
  plat::String userName;
  // "an anonymous user", or the name and "<address>", or the one given.
  plat::String text;
  plat::String displayName;
  plat::StringList conditions;  // byte-wise order, no repeats
};

}  // namespace hosted
