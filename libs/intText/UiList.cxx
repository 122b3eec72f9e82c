#include "intText/UiList.h"

#include "plat/Exception.h"

namespace intText {

UiList::UiList(plat::String id, plat::String aux1, plat::String aux2, plat::String label,
               UiOptions options, int selected)
    : UiElementCRTP(std::move(id), std::move(aux1), std::move(aux2)),
      label_(std::move(label)),
      options_(std::move(options)),
      selected_(selected) {
  PLAT_ASSERT_RAISE(selected_ >= 0 && size_t(selected_) < options_.size());
}

}  // namespace intText
