// Seeds of the authentication readers' harness: one valid input of each
// reader, led by its selector byte.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds() {
  const std::string session = std::string("\0\0\0\3bob\1d\0\1\x0a", 12) + "SystemAuth";
  return {
      std::string("\0", 1) + std::string("\0\2\0\1\0\2\1\1\0\3\0\0", 12),
      std::string("\1", 1) + std::string("\0\2\0\2\0\1\12SystemAuth\0\2\1x\0\0", 21),
      std::string("\2", 1) + session,
      std::string("\3") + "kp!c",
      std::string("\3") + "f-q+x!t",
      std::string("\4") + "RA2:128+,None,SSOne,ra2ne_256,RA2:abc,Foo",
      std::string("\5") + "SystemAuth+Radius,None,,ZelAuth, Certificate",
  };
}
