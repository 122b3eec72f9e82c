#include "rfbext/SEncoderConfigExtension.h"

#include "plat/Exception.h"
#include "plat/LogSrc.h"
#include "plat/ScopeExit.h"
#include "rdr/Exception.h"
#include "rdr/InStream.h"
#include "rfb/Connection.h"
#include "rfb/SMsgWriter.h"
#include "rfbenc/Encoder.h"
#include "rfbenc/encodingNames.h"

namespace rfbext {

namespace {
plat::LogSrc vlog("EncoderCfg");
}

SEncoderConfigExtension::SEncoderConfigExtension() = default;
SEncoderConfigExtension::~SEncoderConfigExtension() = default;

const char* SEncoderConfigExtension::name() const {
  return "EncoderConfig";
}

bool SEncoderConfigExtension::readMessage(rdr::InStream& is, rfb::Connection& conn) {
  rfb::Encoder* encoder;
  auto it = pending.find(&conn);
  if (it != pending.end()) {
    // A retry: the encoding number was read on the first attempt.
    encoder = it->second;
  } else {
    int encoding = int16_t(is.readU16());
    auto* mw = dynamic_cast<rfb::SMsgWriter*>(conn.writer());
    // Extension messages reach only connections in the normal state.
    PLAT_ASSERT_RAISE(mw);
    encoder = mw->getEncoder(encoding);
    if (!encoder) {
      vlog.debug("unknown encoding %d", encoding);
      return true;
    }
    it = pending.emplace(&conn, encoder).first;
    is.setCheckpoint();
  }
  plat::String encName = rfb::encodingName(encoder->getEncoding());
  vlog.debug("configure %s...", encName.str());
  // Bad settings close the connection: keep no pointer to it.
  plat::ScopeExit forget([this, it] { pending.erase(it); });
  bool done;
  try {
    done = encoder->configure(is);
  } catch (rdr::BlockException&) {
    forget.dismiss();
    throw;  // retried from the checkpoint with the stored encoder
  }
  if (!done) {
    forget.dismiss();
    return false;
  }
  pending.erase(it);
  forget.dismiss();
  vlog.status("configured %s", encName.str());
  return true;
}

void SEncoderConfigExtension::enabledChanged(rfb::Connection& conn, bool enabled) {
  if (!enabled) pending.erase(&conn);
}

}  // namespace rfbext
