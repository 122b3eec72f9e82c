#pragma once

#include "rdr/OutStreamV4.h"
#include "rfb/MsgWriter.h"

namespace ft {

// The writer of a proxy connection: every message is one frame on the
// connection's output, with no RFB message header. Only untyped messages
// exist on that channel; asking for a typed one is a fault of ours.
class ProxyMsgWriter : public rfb::MsgWriter {
 public:
  // os: not owned; outlives the writer.
  explicit ProxyMsgWriter(rdr::OutStream* os);
  ~ProxyMsgWriter() override;

  rdr::OutStream* startExtensionMsg(const char* name) override;
  int maxExtensionPayload(const char* name) override;
  void writeEnableExtension(const char* name, bool enabled) override;
  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;

 private:
  rdr::OutStreamV4 framed_;
};

}  // namespace ft
