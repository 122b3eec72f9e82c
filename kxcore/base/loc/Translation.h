#pragma once

#include "plat/NonCopyable.h"

namespace loc {

// One text of a catalogue. A text is used either raw (as a format for
// loc::format) or formatted (shown as it is), never both. Every operation runs
// under the catalogue mutex.
class Translation : plat::NonCopyable {
 public:
  static constexpr int kUnused = 0;
  static constexpr int kRaw = 1;
  static constexpr int kFormatted = 2;

  // owned: the text is a copy (allocated with new[]) that the entry frees.
  Translation(const char* text, bool owned) : text_(text), owned_(owned) {}
  ~Translation();

  // Raw use returns the stored text. Formatted use formats a text holding
  // '%' once (so "%%" shows as "%") and keeps the result. Mixing the two
  // uses of one entry fails an assertion naming key. A returned text stays
  // valid for the life of the process: replaced texts are retired, not freed.
  const char* text(bool raw, const char* key);
  // Takes ownership of a new text (new[]) and forgets how it was used.
  void replace(char* ownedText);

  const char* stored() const { return text_; }
  int state() const { return state_; }

 private:
  const char* text_;  // owned when owned_, else static
  bool owned_;
  int state_ = kUnused;
};

}  // namespace loc
