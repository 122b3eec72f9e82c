#pragma once

// The error codes and field names of a directory refusal, and the answer
// of the propagation poll. The bodies are outside input: the refusal
// readers yield the empty set for anything unexpected, never an exception.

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

// The "changes" text of a "/ready" answer (a JSON object). Raises
// plat::Exception for an empty body, a body that is not such an object, or
// "changes" missing or not a string; the caller judges the text.
std::string parseReadyChanges(const http::HttpBody& body, const char* contentType);

}  // namespace hostedremoteaccess
