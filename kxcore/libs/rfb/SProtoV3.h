#pragma once

#include <memory>

#include "rfb/SMsgWriterV3.h"
#include "rfb/SProtoFactory.h"
#include "rfb/SProtoV4Down.h"

namespace rfb {

// RFB 3.3, 3.7 and 3.8: unframed classic messages.
class SProtoV3 : public SProtoV4Down {
 public:
  explicit SProtoV3(SConnection& conn);
  ~SProtoV3() override;

  bool processMsg() override;
  // ClientInit.
  bool processAuthMsg() override;
  // Nothing may come from the viewer while the extensions get ready.
  bool processInitMsg() override;
  void inStreamChanged() override;
  void outStreamChanged() override;
  SMsgWriter* writer() override { return writer_.get(); }
  bool setStateFn(Step step) override;
  void createWriter() override;

 private:
  bool readMsgType();

  Step step_;
  std::unique_ptr<SMsgWriterV3> writer_;
};

// Offers 3.8; serves 3.3, 3.7 and 3.8 (other 3.x minors as the closest).
class SProtoV3Factory : public SProtoFactory {
 public:
  static SProtoV3Factory& instance();
  SProto* create(SConnection& conn) override;
  Connection::Version version(SConnection& conn) override;
};

}  // namespace rfb
