#pragma once

#include <cstdint>
#include <map>

#include "io/Io.h"
#include "kxauth/SAuthFactory.h"
#include "kxauth/SAuthFlows.h"

namespace kxauth {

class SSession;
class SSessionNoneFactory;

// The method factories by number and the configured flows: one list for
// ordinary connections and one for those marked "skipAuth".
class SAuthFactoryMgr : public SAuthFactory {
 public:
  SAuthFactoryMgr();
  ~SAuthFactoryMgr() override;

  // Inserts or replaces; null removes. factory: not owned.
  void registerFactory(int32_t method, SAuthFactory* factory);
  void removeFactory(SAuthFactory* factory);
  SAuthFactory* findFactory(uint32_t method) const;

  // plat::Exception "Auth method %d not supported" without a factory.
  SAuth* create(uint32_t method, SConn* conn, int dataLength, const uint8_t* data) override;
  // False, nothing written, without a factory.
  bool writeOffer(uint32_t method, SConn* conn, rdr::OutStream& os) override;
  // Appends the flows usable on a connection with these properties.
  virtual void getFlows(SAuthFlows& out, const io::IoFlags& properties);
  // The session "None" of noneSessionFactory; plat::Exception "None auth
  // method not supported" without one.
  virtual SSession* createNoneSession();

  SAuthFlows flows;
  SAuthFlows skipAuthFlows;
  SSessionNoneFactory* noneSessionFactory = nullptr;  // not owned; may be null

 protected:
  std::map<int32_t, SAuthFactory*> factories;  // not owned
};

}  // namespace kxauth
