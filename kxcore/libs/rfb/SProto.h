#pragma once

#include "rfb/Proto.h"

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class ColourMap;
class ConnClose;
class SConnection;
class SMsgWriter;
class Security;

// The behaviour of one protocol generation on one server connection, as
// the connection drives it.
class SProto : public Proto {
 public:
  // conn: not owned; owns this object.
  explicit SProto(SConnection& conn);
  ~SProto() override;

  void setStep(Step step) override;

  // Begins the security phase after the version exchange.
  virtual void start();
  // By connection state: security, querying, authenticated, initialising.
  virtual bool processSecurityMsg();
  virtual bool processQueryMsg();
  virtual bool processAuthMsg();
  virtual bool processInitMsg();
  // Runs the message steps.
  virtual bool processMsg() = 0;
  // Security and query-connect are complete.
  virtual void authenticated() = 0;
  virtual void writeServerInit();
  virtual void writeSetColourMapEntries(int first, int count, const ColourMap& map);
  virtual void refreshMedia();
  virtual void closing();
  // Tells the peer why the connection ends.
  virtual void writeFailure(const ConnClose& reason) = 0;
  virtual Security* securityObject();
  virtual SMsgWriter* writer();
  virtual void unserialize(rdr::InStream& is);
  virtual void serialize(rdr::OutStream& os);
  // The connection's streams were replaced.
  virtual void inStreamChanged();
  virtual void outStreamChanged();
  virtual void transportAvailable();
  // The running security type finished.
  virtual void securityDone();
  // ClientInit's body: the shared flag.
  virtual bool readInitData();
  virtual bool setStateFn(Step step) = 0;

  SConnection& connection() { return *conn; }
};

}  // namespace rfb
