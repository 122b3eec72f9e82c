#pragma once

// The error codes and field names of a directory refusal. The body is
// outside input: anything unexpected yields the empty set, never an
// exception.

#include <set>
#include <string>

#include "http/HttpClient.h"

namespace hosted {
class HostedException;
}

namespace hostedremoteaccess {

// The "code" strings of the elements of the body's "errors" array.
std::set<std::string> parseErrorCodes(const http::HttpBody& body, const char* contentType);
// parseErrorCodes for an "HTTPConflict" error, else empty.
std::set<std::string> parseConflictCodes(const hosted::HostedException& error,
                                         const http::HttpBody& body, const char* contentType);
// The "field" strings for an "HTTPBadRequest" error, else empty.
std::set<std::string> parseBadFields(const hosted::HostedException& error,
                                     const http::HttpBody& body, const char* contentType);

}  // namespace hostedremoteaccess
