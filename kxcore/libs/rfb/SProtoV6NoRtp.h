#pragma once

#include "rfb/Connection.h"
#include "rfb/SProtoFactory.h"
#include "rfb/SProtoV5Up.h"

namespace rfb {

class SMsgWriterV6;

// Generation 6 (6.0) without media: the security phases and the messages
// after authentication, for processes that only run the security phase of
// connections. ClientInit and the media descriptions need the media path
// and are refused.
class SProtoV6NoRtp : public SProtoV5Up {
 public:
  // Generation 6 implies CopyRect and desktop resizing; opens the
  // connection's media channel.
  explicit SProtoV6NoRtp(SConnection& conn);
  ~SProtoV6NoRtp() override;

  // The server never calls these without media: stops the process.
  void writeServerInit() override;
  void writeSetColourMapEntries(int first, int count, const ColourMap& map) override;
  // A viewer may pipeline ClientInit: closes with a protocol error.
  bool readInitData() override;

  // Pointer events (5) and media descriptions (25).
  bool readExtraMsg() override;
  // Message 25 from the viewer; here a protocol error.
  virtual bool readReInitData();

 protected:
  bool readPointerEventV6();
  SMsgWriterV6& writerV6();
};

// Offers 6.0 before the version is known; afterwards only over a transport
// with details whose properties some cipher suite serves.
class SProtoV6NoRtpFactory : public SProtoFactory {
 public:
  static SProtoV6NoRtpFactory& instance();
  SProto* create(SConnection& conn) override;
  Connection::Version version(SConnection& conn) override;
};

}  // namespace rfb
