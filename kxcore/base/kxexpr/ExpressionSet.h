#pragma once

#include <cstring>
#include <map>

#include "kxexpr/ExpressionType.h"
#include "plat/SharedPtr.h"
#include "plat/String.h"
#include "rdr/InStream.h"
#include "rdr/OutStream.h"

namespace kxexpr {

// The answers to one prompt, keyed by element identifier.
//
// Encoding (big-endian): u16 count, then per answer the identifier (u8
// length and bytes), a u8 type code and the value: code 1 one byte (not 0 is
// true), code 2 an s32, code 3 a u16 length of at most 4096, the bytes and
// zero bytes up to the next multiple of 32 of max(length, 1).
class ExpressionSet {
 public:
  struct ByteLess {
    bool operator()(const plat::String& a, const plat::String& b) const {
      return std::strcmp(a.str(), b.str()) < 0;
    }
  };
  using Map = std::map<plat::String, plat::SharedPtr<ExpressionType>, ByteLess>;

  static constexpr int kMaxTextLength = 4096;

  ExpressionSet() = default;
  ExpressionSet(const ExpressionSet&) = delete;
  ExpressionSet& operator=(const ExpressionSet&) = delete;

  // Reads one answer set, replacing the answers held. Resumable: a shortage
  // throws rdr::BlockException and the call is repeated with more data.
  // Malformed input raises plat::ProtocolError (an over-long text
  // rdr::StringTooLongException); the answers read before it stay.
  void read(rdr::InStream& in, int maxCount);
  // Appends the encoding of the answers, in identifier order. A Regex value
  // raises plat::AssertionFail.
  void write(rdr::OutStream& out) const;

  // Null when there is no answer under id.
  plat::SharedPtr<ExpressionType> get(const char* id) const;
  // Adds or replaces the answer under id.
  void set(const char* id, plat::SharedPtr<ExpressionType> value);
  const Map& answers() const { return answers_; }
  int size() const { return int(answers_.size()); }
  // Hands the whole map to a new owner; this set is left empty.
  Map take();
  // Answers still to read; -1 when no read is under way.
  int answersLeft() const { return answersLeft_; }

 private:
  Map answers_;
  int answersLeft_ = -1;
};

}  // namespace kxexpr
