#pragma once

// The hosted services' stand-in (hostedServices.py from the folder of the
// BED codec) on 127.0.0.2, with a leaf for that address; the test gives it
// its Discovery, audit and TURN answers with setState().

#include <memory>
#include <string>

#include "HttpsStandIn.h"

namespace hostedtest {

// Null (why says why) when it did not start.
inline std::unique_ptr<ssltest::HttpsStandIn> startHostedServices(const std::string& codecDir,
                                                                  std::string& why) {
  ssltest::HttpsStandIn::Options o;
  o.address = "127.0.0.2";
  o.names = {o.address};
  o.handler = "from hostedServices import handle\n";
  o.pythonPath = {codecDir};
  return ssltest::HttpsStandIn::start(o, why);
}

}  // namespace hostedtest
