#pragma once

// What every request handler of the root coprocess shares: the checks of
// the fields a client may choose, and how a client's language is taken on.

#include <cstddef>
#include <string>

namespace rdr {
class InStream;
}

namespace sysauth {

// Longest account name and failure text a reply carries.
constexpr size_t kMaxReplyText = 1024;
// Longest PAM service name taken from a client.
constexpr size_t kMaxPamServiceName = 64;

// A PAM service names a file of the PAM configuration folder, so a client
// gets only a plain name: no "/", no leading ".", no blanks or controls,
// 1 to kMaxPamServiceName bytes. Raises "Bad PAM service name" otherwise.
void checkPamServiceName(const std::string& service);

// The client's Locale value, normalised (at most eight entries, no
// codesets), set as the default of Locale when anything is left, so that
// PAM's texts come in the client's language.
void takeClientLocale(const std::string& locale);

// text cut to at most max bytes at a character boundary.
std::string cutText(const char* text, size_t max);

// A failure that ends the channel rather than the request: more data is
// needed, or the peer has gone. Everything else a reader raises is that
// request's failure.
bool endsTheChannel(const std::exception& e);

}  // namespace sysauth
