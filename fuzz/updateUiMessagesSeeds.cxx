// Seeds of the update module's UI-message harness: each message the UI
// program sends, led by its selector byte.

#include <string>
#include <vector>

std::vector<std::string> fuzzSeeds() {
  return {
      std::string("\0", 1),
      std::string("\1"),
      std::string("\2\1\0", 3),
      std::string("\2\0\1", 3),
      std::string("\3"),
      std::string("\4\5GNOME"),
      std::string("\4\x0cGNOME\r\nX: y"),
      std::string("\4\3\xff\xfe\xfd"),
      std::string("\5\1\1"),
  };
}
