// Seeds of the cloud auth groups harness: valid settings, escapes, and the
// malformed entries the reader must skip.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds() {
  return {
      "",
      ",,,",
      "3f2504e0-4f89-11d3-9a0c-0305e82c3301:Admins:s",
      "g1:Sales%2C East:kp,G2:Team: Ops:!s,g3:a%252Cb:",
      "g1:Admins,g2,:x:s,g3::s",
      "g1:A:s@,g2:B:fd+v-i!q",
      "ABC:%25%2C%:0,abc:x%2:k",
  };
}
