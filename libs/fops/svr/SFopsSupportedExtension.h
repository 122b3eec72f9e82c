#pragma once

#include "rfb/Extension.h"

namespace fops {

// "SFopsSupported": tells viewers that this server speaks the
// file-operations protocol, whether or not it can run at the moment.
class SFopsSupportedExtension : public rfb::Extension {
 public:
  const char* name() const override;
  // It carries no messages; a payload is dropped.
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
};

}  // namespace fops
