#pragma once

#include <vector>

#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace intText {

// One question of a prompt. The identifier is the key of the viewer's
// answer; the auxiliary texts are relayed unchanged (the first may hold an
// expression over the prompt's identifiers that says when the element
// applies, which the server never evaluates).
class UiElement {
 public:
  virtual ~UiElement() = default;
  // The element code of the wire encoding (1 to 5).
  virtual int code() const = 0;
  // A new element of the same class with copies of every field; the caller
  // owns it.
  virtual UiElement* clone() const = 0;

  const char* id() const { return id_.get(); }
  const char* aux1() const { return aux1_.get(); }
  const char* aux2() const { return aux2_.get(); }

 protected:
  UiElement(plat::String id, plat::String aux1, plat::String aux2)
      : id_(std::move(id)), aux1_(std::move(aux1)), aux2_(std::move(aux2)) {}
  UiElement(const UiElement&) = default;
  UiElement& operator=(const UiElement&) = delete;

 private:
  plat::String id_;
  plat::String aux1_;
  plat::String aux2_;
};

// Supplies the clone of T.
template <typename T>
class UiElementCRTP : public UiElement {
 public:
  UiElement* clone() const override { return new T(static_cast<const T&>(*this)); }

 protected:
  using UiElement::UiElement;
};

// Elements are shared between the verifier that made them, the list handed
// to the method and the method's table by identifier; the last owner
// deletes one.
using UiElementList = std::vector<plat::SharedPtr<UiElement>>;

// Owned option texts of a choice or a list.
using UiOptions = std::vector<plat::String>;

}  // namespace intText
