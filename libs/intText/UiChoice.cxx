#include "intText/UiChoice.h"

#include "plat/Exception.h"

namespace intText {

UiChoice::UiChoice(plat::String id, plat::String aux1, plat::String aux2, plat::String label,
                   UiOptions options, bool editable, int selected)
    : UiElementCRTP(std::move(id), std::move(aux1), std::move(aux2)),
      label_(std::move(label)),
      options_(std::move(options)),
      editable_(editable),
      selected_(selected) {
  PLAT_ASSERT_RAISE(editable_ || !options_.empty());
  PLAT_ASSERT_RAISE((selected_ >= 0 && size_t(selected_) < options_.size()) ||
                    (selected_ == -1 && editable_));
}

}  // namespace intText
