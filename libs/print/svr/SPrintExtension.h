#pragma once

// The "Printing" extension: the share protocol of file transfer on viewer
// connections whose session is granted printing (letter r).

#include "ft/SExtension.h"

namespace print {

class SPrintExtension : public ft::SExtension {
 public:
  ~SPrintExtension() override;
  const char* name() const override;
  bool transferAllowed(rfb::Connection& conn) override { return isPermitted(conn); }
  static bool isPermitted(rfb::Connection& conn);
};

}  // namespace print
