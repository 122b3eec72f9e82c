#include "io/EndpointUri.h"

#include <ctype.h>
#include <string.h>
#include <strings.h>

#include <string>

#include "io/endpointName.h"
#include "io/ioMessages.h"
#include "plat/Exception.h"
#include "plat/FileOps.h"
#include "plat/PercentEncoding.h"

namespace io {

namespace {

const int kIoMessages = registerMessages();

// A plat::Exception of type "EndpointInvalid" carrying the text of a key.
class UriError : public plat::Exception {
 public:
  explicit UriError(const char* key) {
    (void)kIoMessages;
    plat::String text = messageText(key);
    setMessage(text.str());
    setType("EndpointInvalid");
  }
};

plat::String toString(const std::string& s) {
  return plat::String(s.c_str(), static_cast<int>(s.size()));
}

bool isAsciiAlpha(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

plat::String percentEncoded(const char* text) {
  return plat::String::adopt(plat::percentEncode(text));
}

}  // namespace

EndpointUri::~EndpointUri() {
  password.take(nullptr);
}

void EndpointUri::parse(const char* textIn) {
  scheme.take(nullptr);
  user.take(nullptr);
  host.take(nullptr);
  path.take(nullptr);
  query.take(nullptr);
  fragment.take(nullptr);
  password.take(nullptr);
  if (!textIn) return;
  std::string rest = textIn;

  if (!rest.empty() && isAsciiAlpha(rest[0])) {
    size_t i = 1;
    while (i < rest.size() && (isalnum(static_cast<unsigned char>(rest[i])) || rest[i] == '+' ||
                               rest[i] == '-' || rest[i] == '.'))
      ++i;
    if (rest.compare(i, 3, "://") == 0) {
      std::string s = rest.substr(0, i);
      for (char& c : s)
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
      scheme = toString(s);
      rest = rest.substr(i + 3);
    }
  }

  size_t at = rest.find_first_of("/?#[]@");
  if (at != std::string::npos && rest[at] == '@') {
    std::string info = rest.substr(0, at);
    size_t colon = info.find(':');
    if (colon == std::string::npos) {
      user = unescapeEndpoint(info.c_str(), false);
    } else {
      if (info.find(':', colon + 1) != std::string::npos)
        throw UriError("io_error_endpoint_general");
      user = unescapeEndpoint(info.substr(0, colon).c_str(), false);
      password = unescapeEndpoint(info.substr(colon + 1).c_str(), false);
      plat::secureZero(info.data(), info.size());
    }
    rest = rest.substr(at + 1);
  }

  if (!rest.empty() && rest[0] == '[' && rest.find(']') == std::string::npos)
    throw UriError("io_error_endpoint_bracket");

  size_t end = rest.find_first_of("/?#");
  host = toString(rest.substr(0, end));
  if (end == std::string::npos) {
    path = plat::String("");
    return;
  }
  rest = rest.substr(end);
  if (rest[0] == '/') {
    size_t start = rest.find_first_not_of('/');
    if (start == std::string::npos) start = rest.size();
    size_t stop = rest.find_first_of("?#", start);
    path =
        toString(rest.substr(start, stop == std::string::npos ? std::string::npos : stop - start));
    rest = stop == std::string::npos ? std::string() : rest.substr(stop);
  } else {
    path = plat::String("");
  }
  if (!rest.empty() && rest[0] == '?') {
    size_t hash = rest.find('#');
    query = toString(rest.substr(1, hash == std::string::npos ? std::string::npos : hash - 1));
    rest = hash == std::string::npos ? std::string() : rest.substr(hash);
  }
  if (!rest.empty() && rest[0] == '#') fragment = toString(rest.substr(1));
}

plat::StrMap parseUriQuery(const char* query, bool plusIsBlank) {
  plat::StrMap out;
  std::string text = query ? query : "";
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t sep = text.find_first_of("&;", pos);
    if (sep == std::string::npos) sep = text.size();
    std::string piece = text.substr(pos, sep - pos);
    pos = sep + 1;
    if (piece.empty()) continue;
    size_t eq = piece.find('=');
    plat::String name = unescapeEndpoint(piece.substr(0, eq).c_str(), plusIsBlank);
    plat::String value;
    if (eq != std::string::npos)
      value = unescapeEndpoint(piece.substr(eq + 1).c_str(), plusIsBlank);
    if (out.find(name.str()) != out.end()) throw UriError("io_error_endpoint_general");
    out.emplace(std::move(name), std::move(value));
  }
  return out;
}

plat::String makeUriPath(const char* path, const char* query) {
  std::string out;
  if (!path || path[0] != '/') out += '/';
  if (path) out += path;
  if (query && *query) {
    out += '?';
    out += query;
  }
  return toString(out);
}

plat::String makeUriPath(const char* path, const plat::StrMap& query) {
  std::string out;
  if (!path || path[0] != '/') out += '/';
  if (path) out += path;
  bool first = true;
  for (const auto& [name, value] : query) {
    out += first ? '?' : '&';
    first = false;
    out += percentEncoded(name.str()).str();
    if (!value.isNull()) {
      out += '=';
      out += percentEncoded(value.str()).str();
    }
  }
  return toString(out);
}

plat::String fileUrlFromPath(const char* path) {
  if (!path || path[0] != '/') throw plat::Exception("File URL requires absolute path");
  plat::String norm = plat::normalisePath(path);
  return plat::String::adopt(plat::strFormat("file://%s", norm.str()));
}

plat::String pathFromFileUrl(const char* url) {
  static const char kPrefix[] = "file://";
  const size_t prefixLen = sizeof(kPrefix) - 1;
  if (!url || strncasecmp(url, kPrefix, prefixLen) != 0)
    throw plat::Exception("File URL must start with file://");
  std::string rest = url + prefixLen;
  size_t slash = rest.find('/');
  std::string authority = rest.substr(0, slash);
  std::string pathPart = slash == std::string::npos ? std::string() : rest.substr(slash);

  for (size_t i = pathPart.find('%'); i != std::string::npos; i = pathPart.find('%', i + 1)) {
    if (i + 2 >= pathPart.size() || !isHexDigit(pathPart[i + 1]) || !isHexDigit(pathPart[i + 2]))
      break;
    if (pathPart[i + 1] == '2' && (pathPart[i + 2] == 'f' || pathPart[i + 2] == 'F'))
      throw plat::Exception("File names may not contain '/'");
  }
  if (!authority.empty() && authority != "localhost")
    throw plat::Exception("Unsupported server name in file:// URL");
  if (pathPart.empty()) return plat::String("/");
  size_t stop = pathPart.find_first_of("?#");
  plat::String unescaped = unescapeEndpoint(pathPart.substr(0, stop).c_str(), true);
  return plat::normalisePath(unescaped.str());
}

}  // namespace io
