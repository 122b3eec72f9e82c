#include "intText/UiEdit.h"

#include <cstring>

namespace intText {

UiEdit::UiEdit(plat::String id, plat::String aux1, plat::String aux2, plat::String label,
               bool echo, plat::String auxEntry, plat::String value)
    : UiElementCRTP(std::move(id), std::move(aux1), std::move(aux2)),
      label_(std::move(label)),
      echo_(echo),
      auxEntry_(std::move(auxEntry)),
      value_(std::move(value)) {}

UiEdit::~UiEdit() {
  // plat::String frees without wiping when it is destroyed.
  if (char* v = value_.buf()) plat::secureZero(v, strlen(v));
}

}  // namespace intText
