#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "plat/Exception.h"
#include "plat/String.h"

namespace kxauth {

// The definition of one permission letter.
struct PermissionDefn {
  char code = 0;
  // Localised when the letter was defined.
  plat::String description;
  // The server parameters the letter governs.
  std::vector<plat::String> params;
};

// What a viewer may do: one value per letter a to z (unset, granted or
// denied), with its text form. Texts read as letters to grant, optionally
// '+' and more letters, optionally '-' and letters to unset again,
// optionally '!' and letters to deny; group letters (f, d, v, i) stand for
// their members and "0" for the empty set.
class Permissions {
 public:
  enum Value : uint32_t { kUnset = 0, kGranted = 1, kDenied = 2 };
  static constexpr char minCode = 'a';
  static constexpr int nCodes = 26;

  // "Invalid permissions string: %s" with the whole text.
  class ParseException : public plat::Exception {
   public:
    explicit ParseException(const char* text) noexcept;
  };

  Permissions();
  // Parses text; ParseException when it is malformed.
  explicit Permissions(const char* text);
  Permissions(const Permissions& other) = default;
  Permissions& operator=(const Permissions& other) = default;

  void clear();
  // Replaces the set by the text's. On ParseException the set is left empty,
  // so nothing granted before the bad character survives.
  void parse(const char* text);
  // The given text, else the canonical form (built and cached).
  const char* toString();
  const char* toString() const;
  // Replaces the text by the canonical form, as if given.
  void canonicalise();

  uint32_t value(char letter) const;
  // One letter's value; the text becomes the canonical form. Letters
  // outside a to z are ignored.
  void set(char letter, Value v);
  bool granted(char letter) const { return value(letter) == kGranted; }
  bool anyGranted() const;
  // k or p is granted.
  bool allowsInput() const;
  // Union: the other's denials and grants (a grant fills only unset letters).
  void merge(const Permissions& other);
  // Intersection: the other's denials, and grants only where the other grants.
  void restrictTo(const Permissions& other);
  bool equalText(const Permissions& other) const;
  bool equalValues(const Permissions& other) const;
  // The same letters granted (denials ignored).
  bool sameGrants(const Permissions& other) const;
  // Every grant here is granted there and every denial denied there.
  bool coveredBy(const Permissions& other) const;
  bool textGiven() const { return textGiven_; }
  bool hasText() const { return !text_.isNull(); }

  // "Administrative", "Standard", "View-only", "Input-only" or "No access";
  // null when the grants match no group.
  static const char* describe(const Permissions& set);
  // describe of the parsed text, else "Custom (<text>)".
  static plat::String describeText(const char* text);
  // Defines a letter with its description, the group letters it belongs to
  // and its parameters (separated by ','). A letter outside a to z, a group
  // letter or a letter defined already is a fault of the caller.
  static void definePermission(char code, const char* description, const char* groups,
                               const char* params);
  // Removes the definition and the letter from every group.
  static void undefinePermission(char code);
  // The definition, or null.
  static const PermissionDefn* lookupPermissionDefn(char code);
  // In their order: s, k, p, c, then later letters, q last.
  static const std::vector<PermissionDefn>& definitions();

 private:
  plat::String canonicalText() const;

  std::array<uint32_t, nCodes> values_{};
  mutable plat::String text_;
  bool textGiven_ = false;
};

}  // namespace kxauth
