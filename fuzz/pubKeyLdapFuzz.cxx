// LDAP URLs and filter values into their readers. An accepted URL is
// consistent (a known scheme, a port exactly when there is a host, a known
// scope, attributes without options); an escaped filter value holds no
// filter syntax and unescapes to the input.
//
// Input: one selector byte (bit 0: URL or filter value), then the text.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "plat/Exception.h"
#include "pubKey/LdapConnection.h"

namespace {

[[noreturn]] void fail(const char* what) {
  fprintf(stderr, "ldap harness: %s\n", what);
  abort();
}

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

void checkUrl(const std::string& text) {
  pubKey::LdapUrl url;
  try {
    url.parse(text.c_str());
  } catch (plat::Exception&) {
    return;
  }
  const bool ldaps = strcmp(url.scheme.str(), "ldaps") == 0;
  if (!ldaps && strcmp(url.scheme.str(), "ldap") != 0) fail("accepted another scheme");
  if (url.host.isNull() != (url.port == -1)) fail("a port without a host or a host without one");
  if (!url.host.isNull() && (url.port < 0 || url.port > 65535)) fail("port out of range");
  if (url.scope < -1 || url.scope > 2) fail("unknown scope");
  for (const std::string& a : url.attributes)
    if (a.find(';') != std::string::npos || a.find(',') != std::string::npos)
      fail("attribute with an option or a comma");
}

void checkFilterValue(const std::string& text) {
  plat::String escaped;
  try {
    escaped = pubKey::escapeFilterValue(text.c_str());
  } catch (plat::BadUtf8&) {
    return;
  }
  std::string back;
  for (const char* p = escaped.str(); *p; ++p) {
    if (*p == '(' || *p == ')' || *p == '*') fail("filter syntax left unescaped");
    if (*p == '\\') {
      int hi = hexValue(p[1]);
      int lo = hi < 0 ? -1 : hexValue(p[2]);
      if (lo < 0) fail("a backslash without two hex digits");
      back += char(hi * 16 + lo);
      p += 2;
    } else {
      back += *p;
    }
  }
  if (back != text) fail("escaping lost or changed bytes");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 4096) return 0;
  // The readers take NUL-terminated texts.
  std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  text = text.substr(0, text.find('\0'));
  if (data[0] & 1)
    checkFilterValue(text);
  else
    checkUrl(text);
  return 0;
}
