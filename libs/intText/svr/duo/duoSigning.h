#pragma once

// The request signature of Duo's Auth API: the form parameters in a fixed
// encoding, and an HMAC-SHA1 over date, method, host, path and parameters.
// Duo rebuilds the same text from what it received, so every byte counts.

#include <cstdint>
#include <map>
#include <string>

namespace intText {

// Name to value, in byte order of the names.
using DuoParams = std::map<std::string, std::string>;

// A to Z, a to z, 0 to 9 and "-._~" stay; every other byte, non-ASCII ones
// included, becomes '%' and two upper-case hexadecimal digits.
std::string percentEncode(const std::string& text);

// name=value pairs, both encoded, joined with '&'.
std::string duoParameterText(const DuoParams& params);

// "Tue, 03 Jun 2025 08:05:09 GMT" for a system time (100-ns units), in
// English whatever the locale.
std::string duoDate(int64_t time);

// The five lines that are signed; host lower-cased here.
std::string duoCanonicalText(const std::string& date, const char* method, const std::string& host,
                             const char* path, const std::string& parameterText);

// 40 lower-case hexadecimal digits of HMAC-SHA1 keyed with secretKey.
std::string duoSignature(const char* secretKey, const std::string& canonical);

// Zeroes the bytes, then empties the text.
void wipeText(std::string& text);

}  // namespace intText
