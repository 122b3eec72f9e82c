#pragma once

// URI-style endpoints of the HTTP and proxy code, their queries, and
// file:// URLs. Failures of the URI grammar raise plat::Exception with the
// type text "EndpointInvalid".

#include "plat/StrMap.h"
#include "plat/String.h"

namespace io {

struct EndpointUri {
  EndpointUri() = default;
  EndpointUri(const EndpointUri&) = default;
  EndpointUri& operator=(const EndpointUri&) = default;
  // Wipes the password.
  ~EndpointUri();

  // [scheme "://"] [user [":" password] "@"] host ["/" path] ["?" query]
  // ["#" fragment]. Every field is cleared first; a null text leaves them
  // all empty.
  void parse(const char* text);

  plat::String scheme;    // lower-cased
  plat::String user;      // unescaped
  plat::String host;      // host with optional port, brackets kept, not unescaped
  plat::String path;      // without its leading slashes
  plat::String query;     // raw
  plat::String fragment;  // raw
  plat::String password;  // unescaped; wiped when replaced or freed
};

// Name to value (null when the piece had no '='), names unescaped with the
// caller's plusIsBlank, as are the values. A repeated name raises.
plat::StrMap parseUriQuery(const char* query, bool plusIsBlank);

// "/" before the path unless it has one, then "?" and the query when the
// query is not empty.
plat::String makeUriPath(const char* path, const char* query);
// The same with the query made from the map, names and values
// percent-encoded.
plat::String makeUriPath(const char* path, const plat::StrMap& query);

// "file://" and the normalised path; a relative path raises "File URL
// requires absolute path".
plat::String fileUrlFromPath(const char* path);
// The local path of a file:// URL; only an empty authority or "localhost"
// is accepted, and an escaped '/' is refused.
plat::String pathFromFileUrl(const char* url);

}  // namespace io
