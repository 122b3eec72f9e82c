#pragma once

#include "plat/Exception.h"

namespace score {

// "BadCmdLineArg": an option given without the value it needs, with the
// help hint, in the user's language.
class MissingArgument : public plat::Exception {
 public:
  explicit MissingArgument(const char* option);
};

}  // namespace score
