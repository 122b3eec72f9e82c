#pragma once

#include "plat/String.h"

namespace plat {
class DString;
}

namespace score {

// The host facts the system information text is made of.
struct SystemFacts {
  plat::String distribution;  // null when unknown
  plat::String osName;
  plat::String kernelRelease;
  plat::String hostName;
  plat::String machine;       // null when no description is available
  plat::String systemLocale;  // the first system message locale; null when none
  plat::String textLanguage;  // the language chosen for the built-in texts
};

// The facts of this host (under the system root).
SystemFacts currentSystemFacts();

// The diagnostics block: platform, host name, machine, locales; no final
// newline after the locale lines.
void appendSystemInfo(plat::DString& text, const SystemFacts& facts);
void appendSystemInfo(plat::DString& text);

}  // namespace score
