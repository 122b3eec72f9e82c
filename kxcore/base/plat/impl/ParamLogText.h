#pragma once

// The text under which the configuration's own log lines show a
// parameter's value.

#include "plat/String.h"

namespace plat {

class ConfigParameter;

// The flag of parameters whose values are URLs that may carry a password.
inline constexpr char kHideUrlPasswordFlag[] = "hideUrlPassword";

// The password of a URL's user information as "***": "s://user:***@host/";
// anything else unchanged. Null stays null.
String urlWithoutPassword(const char* text);

// The value at that priority as getValueStrAt gives it, without the
// password for parameters flagged kHideUrlPasswordFlag.
String loggedValueAt(const ConfigParameter& parameter, int priority);

}  // namespace plat
