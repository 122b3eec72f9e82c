#pragma once

#include <memory>

#include "rdr/InStreamV4.h"
#include "rfb/SMsgWriterV4.h"
#include "rfb/SProtoFactory.h"
#include "rfb/SProtoV4Down.h"

namespace rfb {

// Generation 4 (4.0 and 4.1): after security every message in both
// directions is one framed message beginning with a 16-bit type.
class SProtoV4 : public SProtoV4Down {
 public:
  // Raises "bad protocol version" for a minor above 1.
  explicit SProtoV4(SConnection& conn);
  ~SProtoV4() override;

  bool processMsg() override;
  bool processAuthMsg() override { return processMsg(); }
  bool processInitMsg() override { return processMsg(); }
  bool supportsSync() override;
  void inStreamChanged() override;
  void outStreamChanged() override;
  void writeFailure(const ConnClose& reason) override;
  SMsgWriter* writer() override { return writer_.get(); }
  bool setStateFn(Step step) override;
  void createWriter() override;

 private:
  bool beginFrame();
  bool readMsgType4();
  bool endFrame();

  Step step_;
  Step startStep;
  Step endStep;
  rdr::InStreamV4 framed;
  std::unique_ptr<SMsgWriterV4> writer_;
};

// Offers 4.1.
class SProtoV4Factory : public SProtoFactory {
 public:
  static SProtoV4Factory& instance();
  SProto* create(SConnection& conn) override;
  Connection::Version version(SConnection& conn) override;
};

}  // namespace rfb
