#pragma once

// Names of the sockets in the runtime directory
// ("<dir>/<app>.<channel>[.<pid>[.<n>]]") and the clean-up of sockets left
// behind by processes that died.

#include <stdint.h>
#include <sys/types.h>

#include "plat/String.h"

namespace os {

// The runtime directory (of dirName, else of the effective user), '/', the
// application name (app, else the process's), '.', the channel; then
// ".<pid>" when pid is not 0 or n is above 0 (pid -1: this process), then
// ".<n>" when n is 0 or more.
plat::String makeRuntimeFileName(const char* channel, const char* dirName, const char* app,
                                 int64_t pid, int n);

// The file name's parts before the first and second '.' equal app and
// channel (each when given).
bool matchRuntimeFileName(const char* file, const char* channel, const char* app);

// For an entry ".<path component>-<owner>" of the temporary directory, a
// copy of <owner> (a uid in decimal or a service's fixed name); else null.
plat::String runtimeDirOwner(const char* entry);

// Unlinks the sockets in dir matching the channel and application that
// nobody accepts connections on. Only a real directory (not a link) owned
// by owner (-1: the effective uid) is cleaned, and only socket files in it;
// a socket whose state cannot be tested is kept. Never raises.
void removeStaleSockets(const char* dir, const char* channel, const char* app,
                        uid_t owner = static_cast<uid_t>(-1));

// removeStaleSockets on the own runtime directory; as root on every runtime
// directory in the temporary directory, each with its own user as owner
// (root for a service's fixed name). Never raises.
void cleanStaleSockets(const char* channel, const char* app);

// No text: the effective uid. "-N" as a signed, anything else as an
// unsigned 32-bit decimal; other text raises plat::BadNum.
uid_t parseUid(const char* text);

}  // namespace os
