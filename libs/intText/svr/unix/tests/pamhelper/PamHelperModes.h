#pragma once

// The test stand-in for the PAM program: it answers the requests of the
// mode it was started in on the descriptor it was given, with real PAM in
// the process. Service files come from $ZEL_TEST_PAM_CONFDIR (the system's
// PAM directory when unset).

namespace pamhelper {

// "UpcPam" (accountOnly false) or "UacPam" (true): one request, one reply.
// Returns the exit status.
int runUpc(int fd, bool accountOnly);
// "ItcPamBegin", then "ItcPamContinue" until the conversation is decided,
// until the channel closes. Returns the exit status.
int runItc(int fd);

}  // namespace pamhelper
