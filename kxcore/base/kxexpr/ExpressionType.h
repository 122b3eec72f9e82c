#pragma once

#include <cstdint>

#include "plat/SharedPtr.h"
#include "plat/String.h"

namespace kxexpr {

// True when text is present, starts with an ASCII letter and goes on with
// ASCII letters, digits and '_' only.
bool isValidIdentifier(const char* text);

// One typed value. The type codes are those of the wire encoding.
class ExpressionType {
 public:
  enum Code { kBool = 1, kNum = 2, kStr = 3, kRegex = 4 };

  virtual ~ExpressionType();
  virtual bool toBool() const = 0;
  virtual int32_t toNumber() const = 0;
  virtual bool equals(const ExpressionType& other) const = 0;
  virtual int type() const = 0;

 protected:
  ExpressionType() = default;
  ExpressionType(const ExpressionType&) = delete;
  ExpressionType& operator=(const ExpressionType&) = delete;
};

class ExpressionBool final : public ExpressionType {
 public:
  explicit ExpressionBool(bool value) : value_(value) {}
  // The process-wide true and false instances that every Bool read is.
  static const plat::SharedPtr<ExpressionType>& shared(bool value);

  bool value() const { return value_; }
  bool toBool() const override { return value_; }
  int32_t toNumber() const override { return value_ ? 1 : 0; }
  bool equals(const ExpressionType& other) const override;
  int type() const override { return kBool; }

 private:
  const bool value_;
};

class ExpressionNum final : public ExpressionType {
 public:
  explicit ExpressionNum(int32_t value) : value_(value) {}

  int32_t value() const { return value_; }
  bool toBool() const override { return value_ != 0; }
  int32_t toNumber() const override { return value_; }
  bool equals(const ExpressionType& other) const override;
  int type() const override { return kNum; }

 private:
  const int32_t value_;
};

// A text answer, often a typed password: the text is wiped when the value
// is freed, and two texts are compared in time that does not depend on
// where they differ.
class ExpressionStr final : public ExpressionType {
 public:
  // Copies text (null: no text).
  explicit ExpressionStr(const char* text);
  explicit ExpressionStr(plat::String&& text);
  ~ExpressionStr() override;

  // Null when there is no text.
  const char* value() const { return value_.get(); }
  bool toBool() const override { return !value_.empty(); }
  // UTF-8 characters up to the end or the first ill-formed sequence.
  int32_t toNumber() const override;
  bool equals(const ExpressionType& other) const override;
  int type() const override { return kStr; }

 private:
  plat::String value_;
};

// A pattern; never matched, never sent.
class ExpressionRegex final : public ExpressionType {
 public:
  explicit ExpressionRegex(const char* pattern) : pattern_(pattern) {}

  const char* pattern() const { return pattern_.get(); }
  bool toBool() const override { return true; }
  int32_t toNumber() const override { return 0; }
  bool equals(const ExpressionType& other) const override;
  int type() const override { return kRegex; }

 private:
  plat::String pattern_;
};

}  // namespace kxexpr
