/*
 * Extracts the host by parsing with a port first and, if that throws, again without one, then
 * strips the brackets.
 */
#include "ssl/impl/endpointHost.h"

#include "io/endpointName.h"
#include "plat/Exception.h"

namespace ssl {

plat::String endpointHost(const char* endpoint) {
  plat::String host;
  int port = 0;
  try {
    io::parseEndpoint(endpoint, host, &port, -1, 0);
  } catch (plat::Exception&) {
    // No port at all.
    io::parseEndpoint(endpoint, host, nullptr, -1, 0);
  }
  return io::stripBrackets(host);
}

}  // namespace ssl
