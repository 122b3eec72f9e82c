#pragma once

#include "intText/UiElement.h"

namespace intText {

// A list of at least one option, one of them selected.
class UiList : public UiElementCRTP<UiList> {
 public:
  static constexpr int kCode = 3;

  // selected must index options (which must not be empty); anything else
  // raises plat::AssertionFail as an ordinary exception.
  UiList(plat::String id, plat::String aux1, plat::String aux2, plat::String label,
         UiOptions options, int selected);
  UiList(const UiList&) = default;

  int code() const override { return kCode; }
  const char* label() const { return label_.get(); }
  const UiOptions& options() const { return options_; }
  int selected() const { return selected_; }

 private:
  plat::String label_;
  UiOptions options_;
  int selected_;
};

}  // namespace intText
