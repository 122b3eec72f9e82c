#pragma once

// Where a user's PulseAudio server and cookie are: found from the user's
// session environment (its HOME set to the account's home) and uid, for a
// capture that runs on behalf of another session than the process's own.
// Every function raises aud::PulseException when nothing is found.

#include <map>
#include <string>

namespace aud {

using PulseEnvironment = std::map<std::string, std::string>;

// The first existing path of $HOME/.pulse/NAME, $HOME/.config/pulse/NAME,
// $HOME/.pulse-NAME and $HOME/.config/pulse-NAME; HOME is taken from env,
// else from the process environment ("unknown environment variable: %s").
// Raises "Failed to find PulseAudio config: %s".
std::string findPulseConfig(const PulseEnvironment& env, const char* name);

// PULSE_COOKIE of env as it is, else the "cookie" configuration file.
std::string findPulseCookie(const PulseEnvironment& env);

// $XDG_RUNTIME_DIR/pulse, /run/user/UID/pulse, else the "<machine id>-runtime"
// configuration directory. Raises "Failed to find PulseAudio runtime
// directory" when the last is not a directory.
std::string findPulseRuntimeDir(const PulseEnvironment& env, int uid);

// The "native" socket of the runtime directory, when something listens on
// it; raises "No PulseAudio socket at %s" when the connection is refused or
// the socket is missing.
std::string findPulseServer(const PulseEnvironment& env, int uid);

// The text findPulseRuntimeDir names the configuration directory after:
// the first line of /etc/machine-id or /var/lib/dbus/machine-id, else the
// host name.
std::string pulseMachineId();

}  // namespace aud
