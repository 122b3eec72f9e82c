#include "io/endpointName.h"

#include <errno.h>
#include <string.h>

#include <string>

#include "io/EndpointInvalid.h"
#include "io/ioMessages.h"
#include "plat/Numbers.h"
#include "plat/PercentEncoding.h"
#include "plat/utf8.h"

namespace io {

namespace {

const int kIoMessages = registerMessages();

plat::String toString(const std::string& s) {
  return plat::String(s.c_str(), static_cast<int>(s.size()));
}

// The whole text as a decimal number; false for anything else.
bool parseNumber(const std::string& text, int& out) {
  try {
    out = plat::parseIntChecked(text.c_str(), 10);
    return true;
  } catch (const plat::BadNum&) {
    return false;
  }
}

bool keptByEscape(unsigned char c) {
  if (c >= 0x80) return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return strchr(" !$&'()*+,-.;=_~", c) != nullptr && c != '\0';
}

}  // namespace

EndpointInvalid::EndpointInvalid(const char* key) : key_(key) {
  (void)kIoMessages;
  plat::String text = messageText(key);
  setMessage(text.str());
  setType("EndpointInvalid");
}

void parseEndpoint(const char* textIn, plat::String& host, int* port, int base, int range) {
  host.take(nullptr);
  std::string text = textIn ? textIn : "";
  if (text.empty() && base < 0) throw EndpointInvalid("io_error_endpoint_empty");

  size_t portStart;
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) throw EndpointInvalid("io_error_endpoint_bracket");
    if (close == 1) throw EndpointInvalid("io_error_endpoint_empty");
    portStart = close + 1;
  } else {
    portStart = text.find(':');
    if (portStart == std::string::npos) portStart = text.size();
  }
  std::string portPart = text.substr(portStart);
  if (!portPart.empty() && portPart[0] != ':') throw EndpointInvalid("io_error_endpoint_general");

  bool havePort = false;
  int number = 0;
  if (portPart.size() > 2 && portPart.compare(0, 2, "::") == 0) {
    if (!parseNumber(portPart.substr(2), number))
      throw EndpointInvalid("io_error_endpoint_badport");
    if (!port) throw EndpointInvalid("io_error_endpoint_badport");
    havePort = true;
  } else if (portPart.size() > 1 && portPart != "::") {
    if (!parseNumber(portPart.substr(1), number))
      throw EndpointInvalid("io_error_endpoint_badport");
    if (!port) throw EndpointInvalid("io_error_endpoint_badport");
    havePort = true;
    if (base >= 0 && number >= 0 && number < range) number += base;
  }
  if (port) {
    if (!havePort) {
      if (base < 0) throw EndpointInvalid("io_error_endpoint_badport");
      number = base;
    }
    if (number < 1 || number > 65535) throw EndpointInvalid("io_error_endpoint_badport");
  }

  std::string hostText = text.substr(0, portStart);
  // A bracket may only enclose the whole host.
  std::string inner = hostText;
  if (!inner.empty() && inner[0] == '[') inner = inner.substr(1, inner.size() - 2);
  if (inner.find_first_of("[]") != std::string::npos)
    throw EndpointInvalid("io_error_endpoint_general");
  if (hostText.empty()) hostText = "localhost";
  host = toString(hostText);
  if (port) *port = number;
}

plat::String formatEndpoint(const char* host, int port, int base, int range) {
  plat::String h = bracketIpv6Host(host);
  std::string out = h.str();
  if (port == base) return toString(out);
  if (range == 0) {
    out += ":" + std::to_string(port);
  } else if (port < base || port > base + range - 1) {
    out += "::" + std::to_string(port);
  } else {
    out += ":" + std::to_string(port - base);
  }
  return toString(out);
}

plat::String stripBrackets(const char* host) {
  if (!host) return plat::String("");
  size_t len = strlen(host);
  if (len > 0 && host[0] == '[') {
    if (host[len - 1] != ']' || len < 2) throw EndpointInvalid("io_error_endpoint_bracket");
    return plat::String(host + 1, static_cast<int>(len - 2));
  }
  return plat::String(host);
}

plat::String bracketIpv6Host(const char* host) {
  if (!host) return plat::String("");
  if (strchr(host, ':') && host[0] != '[')
    return plat::String::adopt(plat::strFormat("[%s]", host));
  return plat::String(host);
}

plat::String getEndpointHost(const char* text, int defaultPort) {
  plat::String host;
  int port = 0;
  parseEndpoint(text, host, &port, defaultPort, 0);
  plat::String bare = stripBrackets(host);
  return formatEndpoint(bare, port, defaultPort, 0);
}

plat::String escapeEndpoint(const char* text) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(text ? text : ""); *p; ++p) {
    if (keptByEscape(*p)) {
      out += static_cast<char>(*p);
    } else {
      out += '%';
      out += kHex[*p >> 4];
      out += kHex[*p & 15];
    }
  }
  return toString(out);
}

plat::String unescapeEndpoint(const char* text, bool plusIsBlank) {
  plat::String decoded;
  try {
    decoded.take(plat::percentDecode(text ? text : "", plusIsBlank));
  } catch (const plat::Exception&) {
    throw EndpointInvalid("io_error_endpoint_badescape");
  }
  return plat::String::adopt(plat::utf8Repair(decoded.str()));
}

const char* tcpConnectErrorKey(int err) {
  switch (err) {
    case ENETUNREACH:
    case EHOSTDOWN:
    case EHOSTUNREACH:
      return "io_error_ip_nethostunreach";
    case ECONNABORTED:
      return "io_error_tcp_conndropped";
    case ETIMEDOUT:
      return "io_error_tcp_timedout";
    case ECONNREFUSED:
      return "io_error_tcp_connrefused";
    default:
      return nullptr;
  }
}

}  // namespace io
