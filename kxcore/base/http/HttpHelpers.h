#pragma once

// Small functions that the HTTP client and the service clients share: the
// three HTTP date forms, reason phrases, the User-Agent text and its
// splitting, and addresses of the product's web pages.

#include <cstdint>
#include <string>

#include "plat/Exception.h"
#include "plat/String.h"

namespace http {

// A refused HTTP status: "HTTP status %d (%s)", type "HttpStatus%d".
class HttpError : public plat::Exception {
 public:
  explicit HttpError(int status) noexcept;
  int status() const { return status_; }

 private:
  int status_;
};

// RFC 1123, RFC 850 and asctime dates, each only in its exact form (right
// weekday, padding and "GMT"). Two-digit years more than 50 years ahead of
// now stand for the latest past year with those digits (RFC 9110 5.6.7).
bool parseHttpDate(int64_t& out, const char* text);
// "invalid HTTP date (%s)".
int64_t parseHttpDateOrThrow(const char* text);
// The RFC 1123 form of a system time ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string formatHttpDate(int64_t time);

// The reason phrase, "Unknown Error" for a code not in the table.
const char* statusText(int code);

// The product's version text ("2.4.1 (r37)") that the User-Agent and HAR
// documents carry. product, above http, installs the source when it is
// linked in; without one (or while it yields null) the text is empty.
void setVersionTextSource(const char* (*source)());
const char* versionText();

// The desktop environment named by the UI program; null clears it.
void setDesktopEnvironment(const char* text);
// "app/version (desktop; distribution; Linux release; machine; locale)",
// leaving out the parts that are unknown.
plat::String userAgent();

struct UserAgentParts {
  plat::String product;
  plat::String version;
  plat::String platform;
};
UserAgentParts userAgentParts(const char* text);
plat::String userAgentProduct(const char* text);
plat::String userAgentProductVersion(const char* text);
plat::String userAgentLocale(const char* text);

// _ProductUri followed by the path.
plat::String productUri(const char* path);
plat::String productUriF(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace http
