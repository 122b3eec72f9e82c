/*
 * Turns a byte stream into a map of typed answers and back. read() takes the count, then one
 * answer at a time, moving the stream's checkpoint after each, so a call cut short by missing data
 * goes on at the answer it broke off in; answersLeft_ carries that position between calls. write()
 * walks the map in identifier order, and both directions size the text padding with paddingOf().
 * Malformed input and values that cannot be sent both end in exceptions.
 */
#include "kxexpr/ExpressionSet.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <utility>

#include "plat/Exception.h"
#include "plat/MBuf.h"
#include "plat/utf8.h"
#include "rdr/Exception.h"

namespace kxexpr {

namespace {

constexpr int kPadUnit = 32;

// Bytes that follow a text of len bytes: 32 for 0, 0 for 32 and 31 for 33. Taking at least 1 makes
// an empty text fill a whole unit too.
int paddingOf(int len) {
  int padded = (std::max(len, 1) + kPadUnit - 1) / kPadUnit * kPadUnit;
  return padded - len;
}

[[noreturn]] void refuse(const char* format, ...) __attribute__((format(printf, 1, 2)));
void refuse(const char* format, ...) {
  plat::ProtocolError e(nullptr);
  va_list args;
  va_start(args, format);
  e.appendVf(format, args);
  va_end(args);
  throw e;
}

// The length is refused before the bytes are asked for, so an over-long text fails without waiting
// for its content.
plat::SharedPtr<ExpressionType> readText(rdr::InStream& in) {
  int len = in.readU16();
  if (len > ExpressionSet::kMaxTextLength) throw rdr::StringTooLongException();
  // A text answer may be a password: the buffer is wiped before it is freed.
  plat::MBuf<char> bytes(len + 1);
  const void* p = in.readBytes(bytes.data(), len);
  // The stream may hand back its own memory; the copy lets the text be terminated and repaired in
  // the wiped buffer.
  if (p != bytes.data()) std::memcpy(bytes.data(), p, size_t(len));
  bytes.data()[len] = '\0';
  in.skip(paddingOf(len));
  return plat::SharedPtr<ExpressionType>(
      new ExpressionStr(plat::String::adopt(plat::utf8Repair(bytes.data(), bytes.data() + len))));
}

}  // namespace

void ExpressionSet::read(rdr::InStream& in, int maxCount) {
  // On a resumed call the count is already consumed. The old answers go only once a new count is
  // accepted.
  if (answersLeft_ == -1) {
    int count = in.readU16();
    if (count > maxCount) refuse("too many responses");
    answers_.clear();
    in.setCheckpoint();
    answersLeft_ = count;
  }
  while (answersLeft_ > 0) {
    // The length is checked as well: a NUL in the bytes would cut the
    // identifier to a different, valid one.
    int idLen = in.readU8();
    plat::String id = in.readString(idLen, true);
    if (id.length() != idLen || !isValidIdentifier(id.get())) refuse("invalid id");
    int code = in.readU8();
    plat::SharedPtr<ExpressionType> value;
    switch (code) {
      case ExpressionType::kBool:
        value = ExpressionBool::shared(in.readU8() != 0);
        break;
      case ExpressionType::kNum:
        value.reset(new ExpressionNum(int32_t(in.readU32())));
        break;
      case ExpressionType::kStr:
        value = readText(in);
        break;
      default:
        refuse("unexpected Expression response code %d", int(int8_t(code)));
    }
    if (answers_.count(id)) refuse("duplicate id '%s'", id.get());
    answers_.emplace(std::move(id), std::move(value));
    // Only a whole answer moves the checkpoint; a shortage inside one rereads it from its
    // identifier.
    in.setCheckpoint();
    answersLeft_--;
  }
  answersLeft_ = -1;
}

void ExpressionSet::write(rdr::OutStream& out) const {
  out.writeU16(uint16_t(answers_.size()));
  for (const auto& [id, value] : answers_) {
    PLAT_ASSERT_RAISE(value && value->type() != ExpressionType::kRegex);
    out.writeString8(id.str());
    out.writeU8(uint8_t(value->type()));
    switch (value->type()) {
      case ExpressionType::kBool:
        out.writeU8(value->toBool() ? 1 : 0);
        break;
      case ExpressionType::kNum:
        out.writeU32(uint32_t(value->toNumber()));
        break;
      case ExpressionType::kStr: {
        const char* text = static_cast<const ExpressionStr&>(*value).value();
        // Longer text is cut here because read() refuses it.
        int len = std::min(plat::strLen(text), kMaxTextLength);
        out.writeU16(uint16_t(len));
        out.writeBytes(text, len);
        static const char zeros[kPadUnit] = {};
        out.writeBytes(zeros, paddingOf(len));
        break;
      }
      default:
        PLAT_ASSERT_RAISE(false);
    }
  }
}

plat::SharedPtr<ExpressionType> ExpressionSet::get(const char* id) const {
  auto it = answers_.find(plat::String(id));
  if (it == answers_.end()) return nullptr;
  return it->second;
}

void ExpressionSet::set(const char* id, plat::SharedPtr<ExpressionType> value) {
  answers_.insert_or_assign(plat::String(id), std::move(value));
}

// The swap guarantees an empty answers_ afterwards.
ExpressionSet::Map ExpressionSet::take() {
  Map taken;
  taken.swap(answers_);
  return taken;
}

}  // namespace kxexpr
