#pragma once

#include <cstdint>
#include <vector>

#include "rfb/KsmCallback_VSBug.h"

namespace rfb {

// Temporary key-state changes, applied at once and undone in reverse order
// when the list is destroyed.
class UndoList {
 public:
  // callback: not owned; outlives the list.
  explicit UndoList(KsmCallback_VSBug& callback) : callback_(callback) {}
  ~UndoList();
  UndoList(const UndoList&) = delete;
  UndoList& operator=(const UndoList&) = delete;

  void push(uint32_t keycode, bool down);

 private:
  struct Entry {
    uint32_t keycode;
    bool down;
  };
  KsmCallback_VSBug& callback_;
  std::vector<Entry> entries_;
};

}  // namespace rfb
