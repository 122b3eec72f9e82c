#pragma once

#include "ft/Extension.h"

namespace ft {

// The server's "FileTransfer" extension on viewer connections: open to
// sessions granted the file-transfer letter t, always asking for
// compression.
class SExtension : public Extension {
 public:
  ~SExtension() override;
  const char* name() const override;
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  bool transferAllowed(rfb::Connection& conn) override;
  bool wantsCompression(rfb::Connection& conn) override;
};

}  // namespace ft
