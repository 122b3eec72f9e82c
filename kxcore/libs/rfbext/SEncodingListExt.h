#pragma once

#include "rfb/Extension.h"

namespace rfbext {

// "EncodingList": once the viewer enables it, the server sends the
// encodings it can encode. Stateless; one object serves every connection.
class SEncodingListExt : public rfb::Extension {
 public:
  SEncodingListExt();
  ~SEncodingListExt() override;

  const char* name() const override;
  // The extension has no viewer-to-server messages.
  bool readMessage(rdr::InStream& is, rfb::Connection& conn) override;
  // Sends the list when the peer enables "EncodingList" (not to generation
  // 6 connections that settled a minor version: they learn it from SDP).
  void peerExtensionEnabled(rfb::Connection& conn, const char* name, bool enabled) override;
};

}  // namespace rfbext
