#pragma once

#include "plat/String.h"
#include "rfb/Extension.h"

namespace plat {
class LogSrc;
}

namespace rfb {

// "UserAgent": each side tells the other its product, version, system and
// locale. The peer's text is kept on the connection.
class UserAgentExt : public Extension {
 public:
  // log: not owned; outlives this.
  explicit UserAgentExt(plat::LogSrc& log) : log_(log) {}
  const char* name() const override;
  bool readMessage(rdr::InStream& is, Connection& conn) override;
  // Sends our text (generation 4 and later), then is ready.
  void enableOn(Connection& conn, bool enabled) override;
  // Our text; sent as at most 255 bytes.
  void setOwnText(const char* text) { own_ = plat::String(text ? text : ""); }

 private:
  plat::LogSrc& log_;
  plat::String own_{""};
};

}  // namespace rfb
