#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "kxauth/SConn.h"
#include "rfb/SProto.h"
#include "rfb/SSecType.h"

namespace rfb {

class SSecTypeFactoryMgr;

// What generations 3 and 4 share: the classic security-type negotiation and
// its failure report. As kxauth::SConn it is mostly inert: the password
// types of these generations only read the texts, properties and Io.
class SProtoV4Down : public SProto, public kxauth::SConn {
 public:
  // conn: not owned; owns this object.
  explicit SProtoV4Down(SConnection& conn);
  ~SProtoV4Down() override;

  // Offers the security types (or, for 3.3, chooses one).
  void start() override;
  bool processSecurityMsg() override;
  bool processQueryMsg() override;
  void authenticated() override;
  void writeFailure(const ConnClose& reason) override;
  Security* securityObject() override { return secType.get(); }
  void securityDone() override;
  void unserialize(rdr::InStream& is) override;
  void serialize(rdr::OutStream& os) override;

  virtual const std::vector<plat::String>& authInfoList() { return authInfo; }
  virtual const io::IoFlags& ioProperties();
  io::Io* io() override;
  virtual void createWriter() = 0;

  // kxauth::SConn.
  const std::vector<plat::String>& methodTexts() override { return authInfoList(); }
  int intAttribute(int which) override;
  const io::IoFlags& connProperties() override { return ioProperties(); }
  kxauth::SSession* session() override { return nullptr; }
  void authClose(const ConnClose& reason) override;
  void authCloseEx(const plat::Exception& e) override;
  std::span<const uint8_t> channelData() override { return {}; }
  rdr::InStream* inStream() override { return nullptr; }
  rdr::OutStream* startMsg(int type) override;
  void endMsg(bool flush) override;
  void setSession(kxauth::SSession* session) override;
  void suspendMsgs(bool suspend) override;

  enum SecState { kNoListSent = 0, kListSent = 1, kSecDone = 2 };
  int securityState() const { return secState; }
  const std::vector<uint32_t>& offeredTypes() const { return secTypes; }

 protected:
  using SecStep = bool (SProtoV4Down::*)();

  bool readSecType();
  void chooseSecType(uint32_t type);
  bool processSecurityStep();
  // Version 3.7 or older.
  bool upTo37() const;

  std::unique_ptr<SSecType> secType;
  SecStep secStep = &SProtoV4Down::readSecType;
  SSecTypeFactoryMgr* secTypeFactory;  // not owned; may be null
  std::vector<uint32_t> secTypes;
  std::vector<plat::String> authInfo;
  int secState = kNoListSent;
  // Where the viewer's input stood when its type was chosen.
  uint64_t inAtChoice = 0;
};

}  // namespace rfb
