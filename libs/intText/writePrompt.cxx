/*
 * Serialises a list of prompt elements to a stream: a 16-bit count, then for each element its code
 * byte, its texts and the fields of its own kind. The code byte goes out before the rest, so a
 * reader can tell which layout follows. The order and width of the writes are the format itself,
 * so they can change only together with the reader.
 */
#include "intText/writePrompt.h"

#include "intText/UiCheck.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiList.h"
#include "intText/UiMessage.h"
#include "intText/WireLimits.h"
#include "plat/Exception.h"

namespace intText {

namespace {

void writeOptions(const UiOptions& options, rdr::OutStream& out) {
  // The count comes first, so an empty set is written as a zero count and nothing else.
  out.writeU16(uint16_t(options.size()));
  for (const plat::String& o : options)
    out.writeString32(o.get(), wire::kMaxOption);
}

}  // namespace

void writePrompt(const UiElementList& list, rdr::OutStream& out) {
  out.writeU16(uint16_t(list.size()));
  for (const plat::SharedPtr<UiElement>& e : list) {
    out.writeU8(uint8_t(e->code()));
    out.writeString8(e->id());
    out.writeString32(e->aux1(), wire::kMaxAuxText);
    out.writeString32(e->aux2(), wire::kMaxAuxText);
    switch (e->code()) {
      case UiEdit::kCode: {
        // static_cast checks nothing at run time: the cast holds only because the code chose this
        // case.
        const auto& edit = static_cast<const UiEdit&>(*e);
        out.writeString32(edit.label(), wire::kMaxLabel);
        out.writeU8(edit.echo() ? 1 : 0);
        out.writeString32(edit.auxEntry(), wire::kMaxAuxEntry);
        out.writeString32(edit.value(), wire::kMaxValue);
        break;
      }
      case UiChoice::kCode: {
        const auto& choice = static_cast<const UiChoice&>(*e);
        out.writeString32(choice.label(), wire::kMaxLabel);
        writeOptions(choice.options(), out);
        out.writeU8(choice.editable() ? 1 : 0);
        // A selection of -1 would go out as 0xffffffff.
        out.writeU32(uint32_t(choice.selected()));
        break;
      }
      case UiList::kCode: {
        const auto& l = static_cast<const UiList&>(*e);
        out.writeString32(l.label(), wire::kMaxLabel);
        writeOptions(l.options(), out);
        out.writeU32(uint32_t(l.selected()));
        break;
      }
      case UiCheck::kCode: {
        const auto& check = static_cast<const UiCheck&>(*e);
        // The label is cut at the long text limit, as a message's text is, not at kMaxLabel.
        out.writeString32(check.label(), wire::kMaxLongText);
        out.writeU8(check.checked() ? 1 : 0);
        break;
      }
      case UiMessage::kCode:
        out.writeString32(static_cast<const UiMessage&>(*e).text(), wire::kMaxLongText);
        break;
      default:
        // Only the five classes above derive UiElementCRTP.
        throw plat::AssertionFail("known element code", __FILE__, __LINE__);
    }
  }
}

}  // namespace intText
