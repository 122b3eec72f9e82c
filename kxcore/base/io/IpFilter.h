#pragma once

// Admission of incoming connections by the peer's address alone: accept,
// reject, or accept on condition that the desktop user agrees (query).
//
// Filter text: rules separated by ','; a rule is "+" (accept), "-" (reject)
// or "?" (query) followed by a network mask, which may be empty (every
// address of both families). The first rule that matches decides; an
// address that matches none is rejected. A rule that does not parse is
// logged and stands as a reject rule for every address, so a mistyped rule
// never widens access. Immutable once parsed; used on its owner's thread.

#include <vector>

#include "io/IoPtr.h"
#include "io/NetMask.h"
#include "plat/String.h"

namespace io {

class Io;
class IoAcceptor;
class IpInfo;

class IpFilter {
 public:
  enum Action { kAccept = 0, kReject = 1, kQuery = 2 };

  struct Rule {
    int action;
    NetMask mask;
  };

  // Never fails: bad rules are logged as "Ignoring bad IP filter '%s'" and
  // reject every address from their position on.
  explicit IpFilter(const char* text);

  // The action of the first rule matching the peer; logged at level 100.
  int check(const IpInfo& peer) const;
  // Carries the action out on a new connection, which the filter owns until
  // it has been passed on: query adds "requiresQuery", reject shuts it down,
  // accept and query pass it to the next acceptor.
  void dispatch(IoPtr io, int action);
  // Whether some address of this length (4 or 16) can be admitted at all.
  bool mayAccept(int length) const;
  // Each rule as its action character and mask, joined with ','.
  plat::String toString() const;

  // "+", "-", "?"; any other raises "Invalid IP filter action".
  static int actionFromChar(char c);
  static char actionChar(int action);
  // "ACCEPT", "REJECT", "QUERY".
  static const char* actionName(int action);

  // next: not owned; set by the owner and outlives the filter's use.
  void setNextAcceptor(IoAcceptor* next) { next_ = next; }
  IoAcceptor* nextAcceptor() const { return next_; }
  const std::vector<Rule>& rules() const { return rules_; }

 private:
  std::vector<Rule> rules_;
  IoAcceptor* next_ = nullptr;  // not owned
};

}  // namespace io
