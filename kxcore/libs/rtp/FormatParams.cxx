/*
 * Splits a parameter string at semicolons into an ordered list of pairs, which lookups scan for an
 * exact, case-sensitive key.
 */
#include "rtp/FormatParams.h"

namespace rtp {

namespace {

std::string trimmed(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

FormatParams::FormatParams(const std::string& text) {
  size_t pos = 0;
  // The last piece sets pos to size + 1, which ends the loop.
  while (pos <= text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string piece = text.substr(pos, end - pos);
    size_t eq = piece.find('=');
    // Only the first "=" splits, so "a=b=c" gives key "a" and value "b=c".
    if (eq != std::string::npos) {
      std::string key = trimmed(piece.substr(0, eq));
      if (!key.empty() && !value(key)) pairs_.emplace_back(key, trimmed(piece.substr(eq + 1)));
    }
    pos = end + 1;
  }
}

std::optional<std::string> FormatParams::value(const std::string& key) const {
  for (const auto& [k, v] : pairs_)
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace rtp
