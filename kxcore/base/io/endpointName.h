#pragma once

// Endpoint texts: host, host:N or host::P. N is a display number when the
// caller has a display base and 0 <= N < range (the port is base + N),
// otherwise a port; P is always a port. IPv6 hosts are bracketed when a port
// follows. Errors raise EndpointInvalid.

#include "plat/String.h"

namespace io {

// Display bases of RFB endpoints and of listening viewers.
inline constexpr int kServerDisplayBase = 5900;
inline constexpr int kViewerDisplayBase = 5500;
inline constexpr int kDisplayRange = 100;

// Parses text into host (brackets kept; empty gives "localhost") and, when
// port is given, the port. A negative base means there is no default port.
// port null: the caller wants no port, and a given one is an error.
void parseEndpoint(const char* text, plat::String& host, int* port, int base, int range);

// host (bracketed when IPv6), then nothing when port equals base; with
// range 0 ":" and the port; "::" and the port outside base .. base+range-1;
// else ":" and the display number.
plat::String formatEndpoint(const char* host, int port, int base, int range);

// host without its enclosing brackets; "[" without a closing "]" raises
// "io_error_endpoint_bracket".
plat::String stripBrackets(const char* host);
// "[%s]" for a host that holds ':' and is not bracketed yet.
plat::String bracketIpv6Host(const char* host);
// The endpoint printed again with (defaultPort, 0): the port is left out
// when it is the default.
plat::String getEndpointHost(const char* text, int defaultPort);

// Percent escapes of endpoint texts: letters, digits, bytes of 0x80 and
// above and " !$&'()*+,-.;=_~" stay, every other byte becomes %XX.
plat::String escapeEndpoint(const char* text);
// Percent-decoding (with plusIsBlank '+' gives a blank), then UTF-8 repair.
// A bad escape raises "io_error_endpoint_badescape".
plat::String unescapeEndpoint(const char* text, bool plusIsBlank);

// The io text key for a failed TCP connect with this errno, or null.
const char* tcpConnectErrorKey(int err);

}  // namespace io
