#include "intText/UiElementReader.h"

#include "intText/UiCheck.h"
#include "intText/UiChoice.h"
#include "intText/UiEdit.h"
#include "intText/UiList.h"
#include "intText/UiMessage.h"
#include "intText/WireLimits.h"
#include "kxexpr/ExpressionType.h"
#include "plat/Exception.h"

namespace intText {

namespace {

// Every text from a peer is made valid UTF-8.
plat::String readText(rdr::InStream& in, int maxLen) {
  return in.readString32(unsigned(maxLen), true);
}

int32_t readS32(rdr::InStream& in) {
  return int32_t(in.readU32());
}

}  // namespace

void UiElementReader::read(rdr::InStream& in) {
  try {
    readSteps(in);
  } catch (rdr::BlockException&) {
    throw;
  } catch (...) {
    // A half-read list must not be taken up by the next one.
    reset();
    throw;
  }
}

void UiElementReader::readSteps(rdr::InStream& in) {
  if (elementsLeft_ == -1) {
    int count = in.readU16();
    if (count > wire::kMaxElements) throw plat::ProtocolError("too many elements");
    elements_.clear();
    elements_.reserve(size_t(count));
    elementsLeft_ = count;
    in.setCheckpoint();
  }
  while (elementsLeft_ > 0) {
    if (id_.isNull()) readHead(in);
    if (aux1_.isNull()) {
      aux1_ = readText(in, wire::kMaxAuxText);
      in.setCheckpoint();
    }
    if (aux2_.isNull()) {
      aux2_ = readText(in, wire::kMaxAuxText);
      in.setCheckpoint();
    }
    plat::SharedPtr<UiElement> element = readBody(in);
    clearElement();
    elementsLeft_--;
    elements_.push_back(element);
    in.setCheckpoint();
  }
  elementsLeft_ = -1;
  idsSeen_.clear();
}

void UiElementReader::readHead(rdr::InStream& in) {
  uint8_t code = in.readU8();
  plat::String id = in.readString8(true);
  if (!kxexpr::isValidIdentifier(id.get())) throw plat::ProtocolError("invalid id");
  if (!idsSeen_.insert(id.get()).second) {
    plat::ProtocolError e;
    e.appendf("duplicate id '%s'", id.get());
    throw e;
  }
  code_ = code;
  id_ = std::move(id);
  in.setCheckpoint();
}

void UiElementReader::readOptions(rdr::InStream& in) {
  if (label_.isNull()) {
    label_ = readText(in, wire::kMaxLabel);
    in.setCheckpoint();
  }
  if (optionsLeft_ == -1) {
    int count = in.readU16();
    if (count > wire::kMaxOptions) throw plat::ProtocolError("too many choices");
    options_.reserve(size_t(count));
    optionsLeft_ = count;
    in.setCheckpoint();
  }
  while (optionsLeft_ > 0) {
    plat::String option = readText(in, wire::kMaxOption);
    if (option.empty()) throw plat::ProtocolError("invalid choice");
    options_.push_back(std::move(option));
    optionsLeft_--;
    in.setCheckpoint();
  }
}

plat::SharedPtr<UiElement> UiElementReader::readBody(rdr::InStream& in) {
  switch (code_) {
    case UiEdit::kCode: {
      plat::String label = readText(in, wire::kMaxLabel);
      bool echo = in.readU8() != 0;
      plat::String auxEntry = readText(in, wire::kMaxAuxEntry);
      // Handed straight to the element, which wipes it when freed.
      plat::String value = readText(in, wire::kMaxValue);
      return plat::SharedPtr<UiElement>(new UiEdit(std::move(id_), std::move(aux1_),
                                                   std::move(aux2_), std::move(label), echo,
                                                   std::move(auxEntry), std::move(value)));
    }
    case UiChoice::kCode: {
      readOptions(in);
      bool editable = in.readU8() != 0;
      int32_t selected = readS32(in);
      if (options_.empty() && !editable) throw plat::ProtocolError("no choices");
      bool inRange = selected >= 0 && size_t(selected) < options_.size();
      if (!inRange && !(selected == -1 && editable)) throw plat::ProtocolError("invalid choice");
      return plat::SharedPtr<UiElement>(new UiChoice(std::move(id_), std::move(aux1_),
                                                     std::move(aux2_), std::move(label_),
                                                     std::move(options_), editable, selected));
    }
    case UiList::kCode: {
      readOptions(in);
      if (options_.empty()) throw plat::ProtocolError("no choices");
      int32_t selected = readS32(in);
      if (selected < 0 || size_t(selected) >= options_.size())
        throw plat::ProtocolError("invalid choice");
      return plat::SharedPtr<UiElement>(new UiList(std::move(id_), std::move(aux1_),
                                                   std::move(aux2_), std::move(label_),
                                                   std::move(options_), selected));
    }
    case UiCheck::kCode: {
      plat::String label = readText(in, wire::kMaxLongText);
      bool checked = in.readU8() != 0;
      return plat::SharedPtr<UiElement>(new UiCheck(std::move(id_), std::move(aux1_),
                                                    std::move(aux2_), std::move(label), checked));
    }
    case UiMessage::kCode: {
      plat::String text = readText(in, wire::kMaxLongText);
      return plat::SharedPtr<UiElement>(
          new UiMessage(std::move(id_), std::move(aux1_), std::move(aux2_), std::move(text)));
    }
    default: {
      plat::ProtocolError e;
      e.appendf("unexpected interactive element code %u", unsigned(code_));
      throw e;
    }
  }
}

void UiElementReader::clearElement() {
  id_ = plat::String();
  aux1_ = plat::String();
  aux2_ = plat::String();
  label_ = plat::String();
  options_.clear();
  optionsLeft_ = -1;
}

void UiElementReader::reset() {
  clearElement();
  elements_.clear();
  elementsLeft_ = -1;
  idsSeen_.clear();
}

}  // namespace intText
