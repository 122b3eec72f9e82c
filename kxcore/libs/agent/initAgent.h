#pragma once

// Start-up of a capture agent, the program zelserver starts in the desktop
// user's session: the command line is "<mode> <channel> [parameters...]"
// or "<mode> -paramsxml".

#include "io/IoPtr.h"

namespace agent {

// Runs the product start-up, checks the mode ("service", "user" or
// "virtual"; *service is set for the first), prints the parameters as XML
// and exits for -paramsxml, sends the log to the server ("*:ipc:200"),
// connects the launch pipe and takes what is left as parameter settings.
// A missing or unknown mode prints the refusal text and exits with 1. Raises
// plat::Exception for a failed connection or a bad parameter.
io::IoPtr initAgent(int argc, char** argv, bool* service);

}  // namespace agent
