#pragma once

#include <atomic>
#include <span>

namespace loc {

// One key's built-in texts in the five languages every library carries.
struct BuiltInText {
  const char* key;
  const char* de;
  const char* es;
  const char* fr;
  const char* en;
  const char* pt;
};

// Registers a library's table with the catalogues, one language at a time so
// that keys in ascending order insert cheaply; a language a key has no text
// in is left out. Returns the number of texts added.
int addBuiltInTable(std::span<const BuiltInText> table);

// The registration tail of every library's message table: the table reaches
// the catalogues on the first call only, however many static initialisers
// ask. A plain counter, ready before any static initialiser runs.
class BuiltInTableOnce {
 public:
  constexpr BuiltInTableOnce() = default;

  // True on the first call only; counts every call.
  bool first() { return calls_.fetch_add(1) == 0; }
  // Registers table on the first call and returns its number of keys; 0 on
  // every later call.
  int add(std::span<const BuiltInText> table) {
    if (!first()) return 0;
    addBuiltInTable(table);
    return static_cast<int>(table.size());
  }
  // How often first or add has been called.
  int calls() const { return calls_.load(); }

 private:
  std::atomic<int> calls_{0};
};

}  // namespace loc
