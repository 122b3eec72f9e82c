#pragma once

// Rewrites a launch's arguments so that the program runs as root through
// what the desktop offers: the ElevateCmd command, pkexec, or su or sudo in
// a terminal window whose title tells what the password is for.

#include <stddef.h>

#include "plat/StringList.h"

namespace plat {
class BoolParameter;
class StringParameter;
}  // namespace plat

namespace os {

// args: the program and its arguments, rewritten in place. title (may be
// null) names the launch in the terminal's title. Raises "Elevation not
// supported: no su or sudo found", "Elevation not supported: no terminal
// found" or findExecutable's PATH error.
void getElevateProg(plat::StringList& args, const char* title);

// single: prefix, then one argument of every argument single-quoted for a
// shell (a quote inside as '\''), separated by blanks; otherwise prefix
// before the arguments.
void applyElevatePrefix(plat::StringList& args, const plat::StringList& prefix, bool single);

// Copies of texts inserted at pos.
void insertArgs(plat::StringList& args, size_t pos, const plat::StringList& texts);

plat::StringParameter& elevateCmdParam();
plat::BoolParameter& elevateCmdSingleArgParam();

}  // namespace os
