/*
 * Supplies both halves of a scripted dialogue: factories that wrap prompt elements in shared
 * pointers with stock labels, and encoders that turn single answers into bytes. answerSet joins
 * those bytes behind a count, and the result can be fed to a reader or sent in a message. The
 * encoders check nothing against a prompt, so tests can also build answers that must be refused.
 */
#pragma once

// Prompt elements and answer sets for the method's tests. Answers are built
// as wire bytes by hand, so that the reader is tested against the layout
// and not against the writer.

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <vector>

#include "intText/UiCheck.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiElement.h"
#include "intText/UiList.h"
#include "intText/UiMessage.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace intTextTest {

using Element = plat::SharedPtr<intText::UiElement>;

inline intText::UiOptions options(std::initializer_list<const char*> texts) {
  intText::UiOptions out;
  for (const char* t : texts)
    out.emplace_back(t);
  return out;
}

inline Element edit(const char* id, bool echo = true, const char* label = "Label:") {
  return Element(new intText::UiEdit(plat::String(id), plat::String(), plat::String(),
                                     plat::String(label), echo));
}
inline Element choice(const char* id, intText::UiOptions opts, bool editable, int selected = 0) {
  return Element(new intText::UiChoice(plat::String(id), plat::String(), plat::String(),
                                       plat::String("Pick:"), std::move(opts), editable, selected));
}
inline Element list(const char* id, intText::UiOptions opts, int selected = 0) {
  return Element(new intText::UiList(plat::String(id), plat::String(), plat::String(),
                                     plat::String("Device:"), std::move(opts), selected));
}
inline Element check(const char* id) {
  return Element(new intText::UiCheck(plat::String(id), plat::String(), plat::String(),
                                      plat::String("Remember"), false));
}
inline Element message(const char* id, const char* text = "Read this") {
  return Element(
      new intText::UiMessage(plat::String(id), plat::String(), plat::String(), plat::String(text)));
}

// One answer as it travels: identifier, type code, value.
struct WireAnswer {
  std::string bytes;
};
// High byte first: 4097 becomes 0x10 0x01. Bits above the lower 16 are dropped.
inline std::string u16be(unsigned v) {
  return std::string{char(v >> 8), char(v & 0xff)};
}
inline WireAnswer text(const std::string& id, const std::string& value) {
  // Rounds up to a multiple of 32 with at least one block: lengths 0, 3 and 32 give 32, and 33
  // gives 64. The length field still carries the unpadded size.
  const size_t padded = (std::max<size_t>(value.size(), 1) + 31) / 32 * 32;
  return {char(id.size()) + id + '\3' + u16be(unsigned(value.size())) + value +
          std::string(padded - value.size(), '\0')};
}
inline WireAnswer num(const std::string& id, int32_t value) {
  // Made unsigned before shifting, so -1 travels as four 0xff bytes.
  const uint32_t v = uint32_t(value);
  return {char(id.size()) + id + '\2' + u16be(v >> 16) + u16be(v & 0xffff)};
}
inline WireAnswer flag(const std::string& id, bool value) {
  return {char(id.size()) + id + '\1' + char(value ? 1 : 0)};
}
// The answer set: u16 count (the answers' number unless given), answers.
inline std::string answerSet(const std::vector<WireAnswer>& answers, int count = -1) {
  // A count given explicitly may disagree with the answers: answerSet({}, 2) is just the bytes 0
  // and 2, announcing two answers that do not follow.
  std::string out = u16be(unsigned(count < 0 ? int(answers.size()) : count));
  for (const WireAnswer& a : answers)
    out += a.bytes;
  return out;
}

}  // namespace intTextTest
