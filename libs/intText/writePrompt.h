#pragma once

#include "intText/UiElement.h"
#include "rdr/OutStream.h"

namespace intText {

// Appends the encoding of a prompt. Texts are cut at their fields' limits;
// the reader's other limits (element and option counts, identifier syntax)
// are not checked: lists made by this system stay within them.
void writePrompt(const UiElementList& list, rdr::OutStream& out);

}  // namespace intText
