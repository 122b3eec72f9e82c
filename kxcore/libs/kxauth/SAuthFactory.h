#pragma once

#include <cstdint>

namespace rdr {
class OutStream;
}

namespace kxauth {

class SAuth;
class SAuthFactoryMgr;
class SConn;

// Creates the method of one number; registered with a manager for its
// lifetime.
class SAuthFactory {
 public:
  // mgr: not owned, may be null; outlives this. Registers under method
  // (unless 0), replacing what was registered there.
  SAuthFactory(SAuthFactoryMgr* mgr, uint32_t method);
  SAuthFactory(const SAuthFactory&) = delete;
  SAuthFactory& operator=(const SAuthFactory&) = delete;
  // Removes every registration that points at this factory.
  virtual ~SAuthFactory();

  // A new method (owned by the caller) on conn; data: what writeOffer wrote.
  virtual SAuth* create(uint32_t method, SConn* conn, int dataLength, const uint8_t* data) = 0;
  // Writes the offer data of the method; false when it cannot be offered on
  // this connection.
  virtual bool writeOffer(uint32_t method, SConn* conn, rdr::OutStream& os) = 0;

 protected:
  SAuthFactoryMgr* mgr;  // not owned; may be null
};

}  // namespace kxauth
