#pragma once

#include "intText/UiElement.h"

namespace intText {

// A check box.
class UiCheck : public UiElementCRTP<UiCheck> {
 public:
  static constexpr int kCode = 4;

  UiCheck(plat::String id, plat::String aux1, plat::String aux2, plat::String label, bool checked)
      : UiElementCRTP(std::move(id), std::move(aux1), std::move(aux2)),
        label_(std::move(label)),
        checked_(checked) {}
  UiCheck(const UiCheck&) = default;

  int code() const override { return kCode; }
  const char* label() const { return label_.get(); }
  bool checked() const { return checked_; }

 private:
  plat::String label_;
  bool checked_;
};

}  // namespace intText
