#pragma once

#include "intText/UiElement.h"

namespace intText {

// A text entry; with echo clear the viewer masks what is typed, as for a
// password.
class UiEdit : public UiElementCRTP<UiEdit> {
 public:
  static constexpr int kCode = 1;

  // value is taken over, not copied, so that a secret leaves no stray copy.
  UiEdit(plat::String id, plat::String aux1, plat::String aux2, plat::String label, bool echo,
         plat::String auxEntry = plat::String(), plat::String value = plat::String(""));
  UiEdit(const UiEdit&) = default;
  // The value may be a password: it is wiped before it is freed.
  ~UiEdit() override;

  int code() const override { return kCode; }
  const char* label() const { return label_.get(); }
  bool echo() const { return echo_; }
  const char* auxEntry() const { return auxEntry_.get(); }
  const char* value() const { return value_.get(); }
  // The old value is wiped.
  void setValue(const char* text) { value_.assign(text); }

 private:
  plat::String label_;
  bool echo_;
  plat::String auxEntry_;
  plat::String value_;
};

}  // namespace intText
