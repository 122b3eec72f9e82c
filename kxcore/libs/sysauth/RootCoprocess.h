#pragma once

// The channel to the root coprocess that the privileged launcher keeps
// for an unprivileged server: the descriptor comes in ROOT_COPROCESS_FD.

namespace io {
class MsgIpc;
}

namespace sysauth {

// The descriptor ROOT_COPROCESS_FD names: a whole decimal number naming an
// open descriptor, which is then marked close-on-exec; anything else gives
// -1. When the variable is set it is removed from the environment, so that
// no child inherits it. Run once at static initialisation.
int takeRootCoprocessFd();

// The descriptor taken at start-up, or -1.
int rootCoprocessFd();

// The process-wide channel "root" over that descriptor, made on the first
// call (every later call gives the same answer); null when the process
// runs as root or was given no descriptor.
io::MsgIpc* getRootCoprocessIpc();

}  // namespace sysauth
