#pragma once

// The per-user runtime directory under the temporary directory, which holds
// the unix-domain sockets of the system's local channels.

#include <sys/types.h>

#include "plat/String.h"

namespace os {

// "/tmp" (under the system root).
plat::String getTempDir();

// "%s/.%s-%s" of the temporary directory, the application's path component
// and name, or with no name the effective uid; only the latter is created
// (see makeRuntimeDir).
plat::String getRuntimeDir(const char* name);

// Creates the directory with mode 0700 or accepts an existing one, without
// following links: it must be a directory owned by owner, and is left with
// no group or other access. As root, a directory owned by root (a new one
// included) is given to owner. Anything else is refused, since the path is
// predictable and anyone may have put something there: raises
// plat::SystemException "mkDir(%s)", "open(%s)", "fstat(%s)",
// "chown(%s,%d,%d)", "chmod(%s)", or "runtime directory %s is not ours"
// (EPERM).
void makeRuntimeDir(const char* path, uid_t owner);
// makeRuntimeDir, returning the checked directory's descriptor
// (close-on-exec), through which the caller works in it.
int openRuntimeDir(const char* path, uid_t owner);

// The fixed-name runtime directory of a service run by root: created with
// mode 0755, or an existing one accepted when it is a real directory (not a
// link) of the effective user that no group or other may write; it is left
// as it is. Anything else raises plat::SystemException "runtime directory
// %s is not ours" (EPERM); also "mkDir(%s)", "open(%s)", "fstat(%s)" or
// "chmod(%s)".
void makeServiceRuntimeDir(const char* path);

// Whether something accepts connections on the unix socket at path: a
// refused connection, a missing file or EDESTADDRREQ give false, a full
// stream backlog true; other errors raise.
bool isNamedPipeListening(const char* path, bool datagram);

}  // namespace os
