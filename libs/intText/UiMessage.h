#pragma once

#include "intText/UiElement.h"

namespace intText {

// A text for the viewer to read.
class UiMessage : public UiElementCRTP<UiMessage> {
 public:
  static constexpr int kCode = 5;

  UiMessage(plat::String id, plat::String aux1, plat::String aux2, plat::String text)
      : UiElementCRTP(std::move(id), std::move(aux1), std::move(aux2)), text_(std::move(text)) {}
  UiMessage(const UiMessage&) = default;

  int code() const override { return kCode; }
  const char* text() const { return text_.get(); }

 private:
  plat::String text_;
};

}  // namespace intText
