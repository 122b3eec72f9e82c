#pragma once

#include <cstdint>
#include <set>
#include <string>

#include "intText/UiElement.h"
#include "rdr/InStream.h"

namespace intText {

// Resumable decoder of prompts, one reader per channel, reused for every
// list. A read that runs out of data throws rdr::BlockException and resumes
// at its last checkpoint when called again with more data. Malformed input
// raises plat::ProtocolError (or rdr::StringTooLongException for an
// oversized text) and leaves the reader empty, ready for the next list.
class UiElementReader {
 public:
  UiElementReader() = default;
  UiElementReader(const UiElementReader&) = delete;
  UiElementReader& operator=(const UiElementReader&) = delete;

  // Reads one whole list; it then replaces the previous one in elements().
  void read(rdr::InStream& in);
  const UiElementList& elements() const { return elements_; }
  UiElementList& elements() { return elements_; }

 private:
  void readSteps(rdr::InStream& in);
  void readHead(rdr::InStream& in);
  void readOptions(rdr::InStream& in);
  plat::SharedPtr<UiElement> readBody(rdr::InStream& in);
  void clearElement();
  void reset();

  UiElementList elements_;
  int elementsLeft_ = -1;  // -1: no list under way
  uint8_t code_ = 0;
  std::set<std::string> idsSeen_;
  // Parts of the current element read so far; null until read.
  plat::String id_;
  plat::String aux1_;
  plat::String aux2_;
  plat::String label_;
  int optionsLeft_ = -1;  // -1: option count not read yet
  UiOptions options_;
};

}  // namespace intText
