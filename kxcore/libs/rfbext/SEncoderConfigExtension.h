#pragma once

#include <cstddef>
#include <map>

#include "rfb/Extension.h"

namespace rfb {
class Encoder;
}

namespace rfbext {

// "EncoderConfig": the viewer sends settings for one encoding and they go
// to that connection's encoder. One object serves every connection; a
// configuration whose settings arrive over several reads is remembered per
// connection until it is complete.
class SEncoderConfigExtension : public rfb::Extension {
 public:
  SEncoderConfigExtension();
  ~SEncoderConfigExtension() override;

  const char* name() const override;
  // s16 encoding, then the encoder's own settings. An encoding without an
  // encoder is logged and the rest of the message left unread.
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  // On withdrawal forgets the connection's unfinished configuration.
  void enabledChanged(rfb::Connection& conn, bool enabled) override;

  // Connections whose settings are still incomplete.
  size_t pendingCount() const { return pending.size(); }

 private:
  // Neither owned: the encoder belongs to the connection's writer.
  std::map<rfb::Connection*, rfb::Encoder*> pending;
};

}  // namespace rfbext
