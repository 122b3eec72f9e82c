#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace rtp {

// The format parameters of a media format: "key=value" pairs separated by
// ";". Blanks around keys and values are dropped; a piece without "=" is
// not a pair and is skipped; the first of duplicate keys wins.
class FormatParams {
 public:
  explicit FormatParams(const std::string& text);

  std::optional<std::string> value(const std::string& key) const;
  const std::vector<std::pair<std::string, std::string>>& pairs() const { return pairs_; }

 private:
  std::vector<std::pair<std::string, std::string>> pairs_;
};

}  // namespace rtp
