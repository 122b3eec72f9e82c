#pragma once

#include "plat/String.h"
#include "score/SFeature.h"

namespace score {

// Helpers of the commands that act on the service-mode server.

// In service mode without a real uid of 0: throws "Administrator privileges
// are required for this operation."
void requireAdmin();
bool isServiceModeNonRoot();
// Steps past the command; a following "_force" (any case) is consumed and
// answers true, else the answer is whether the process is in service mode.
bool acceptServiceCommand(ArgCursor& cursor);
// As acceptServiceCommand; forced or in service mode it requires admin
// rights, otherwise it throws serviceArgsText(command, message, ' ').
void checkServiceArgs(ArgCursor& cursor, const char* message);
// message, separator, then "Run '<program> -service <command>' instead."
// (separator must not be 0).
plat::String serviceArgsText(const char* command, const char* message, char separator);

}  // namespace score
