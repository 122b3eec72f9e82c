#include "io/normaliseEndpoint.h"

#include "io/endpointName.h"

namespace io {

plat::String normaliseEndpoint(const char* text, int defaultPort) {
  plat::String host;
  int port = defaultPort;
  parseEndpoint(text, host, &port, defaultPort, 0);
  return formatEndpoint(stripBrackets(host), port, -1, 0);
}

}  // namespace io
