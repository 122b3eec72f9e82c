#pragma once

#include "intText/UiElement.h"

namespace intText {

// A choice among options; when editable the viewer may type a value that is
// not among them.
class UiChoice : public UiElementCRTP<UiChoice> {
 public:
  static constexpr int kCode = 2;

  // selected is an index into options, or -1 (none) when editable; anything
  // else raises plat::AssertionFail as an ordinary exception.
  UiChoice(plat::String id, plat::String aux1, plat::String aux2, plat::String label,
           UiOptions options, bool editable, int selected);
  UiChoice(const UiChoice&) = default;

  int code() const override { return kCode; }
  const char* label() const { return label_.get(); }
  const UiOptions& options() const { return options_; }
  bool editable() const { return editable_; }
  int selected() const { return selected_; }

 private:
  plat::String label_;
  UiOptions options_;
  bool editable_;
  int selected_;
};

}  // namespace intText
