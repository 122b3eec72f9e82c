// Fuzz harness of the interactive-login readers: prompts (as the PAM helpers
// send them) and answer sets (as a viewer sends them). The first byte picks
// the reader (bit 0) and where the input is split into two arrivals; the
// rest is the input. Nothing may abort, leak or read out of bounds, and
// whatever a reader accepts must write back to bytes that read again.
// Bytes after a prompt are a viewer's answers to it, checked as the method
// checks them.

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "FuzzSupport.h"
#include "intText/SAuthInteractiveText.h"
#include "intText/UiElementReader.h"
#include "intText/UiMessage.h"
#include "intText/writePrompt.h"
#include "kxexpr/ExpressionSet.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace {

std::string bytesOf(rdr::MemOutStream& out) {
  return std::string(static_cast<const char*>(out.data()), size_t(out.length()));
}

enum class Outcome { kRead, kRefused, kShort };

// Runs read over input arriving in two pieces.
template <typename Read>
Outcome readInTwo(const std::string& input, size_t split, Read read) {
  fuzz::PieceInStream in(input);
  in.feed(split);
  for (;;) {
    try {
      read(in);
      return Outcome::kRead;
    } catch (rdr::BlockException&) {
      if (!in.more()) return Outcome::kShort;
      in.feed(input.size());
    } catch (const plat::Exception&) {
      return Outcome::kRefused;
    }
  }
}

// The answers to a prompt: read with the method's count limit, then
// checked. An accepted set answers exactly the elements that are not
// messages.
void answersTo(const intText::UiElementList& elements, const std::string& input) {
  intText::UiElementMap byId;
  for (const plat::SharedPtr<intText::UiElement>& e : elements)
    byId.emplace(e->id(), e);
  kxexpr::ExpressionSet set;
  auto read = [&](rdr::InStream& in) { set.read(in, int(byId.size())); };
  if (readInTwo(input, input.size() / 2, read) != Outcome::kRead) return;
  try {
    intText::checkResponses(byId, set);
  } catch (const plat::ProtocolError&) {
    return;
  }
  int asked = 0;
  for (const auto& entry : byId)
    if (entry.second->code() != intText::UiMessage::kCode) asked++;
  if (set.size() != asked) abort();
}

void prompt(const std::string& input, size_t split) {
  intText::UiElementReader reader;
  size_t used = 0;
  Outcome got = readInTwo(input, split, [&](rdr::InStream& in) {
    reader.read(in);
    used = size_t(in.pos());
  });
  // A refused list leaves the reader ready for the next.
  if (got == Outcome::kRefused && !reader.elements().empty()) abort();
  if (got != Outcome::kRead) return;
  rdr::MemOutStream out;
  intText::writePrompt(reader.elements(), out);
  std::string once = bytesOf(out);
  intText::UiElementReader again;
  rdr::MemInStream in2(once.data(), int(once.size()));
  again.read(in2);
  if (size_t(in2.pos()) != once.size()) abort();
  // Texts cut at their limits may end inside a character and come back
  // repaired, so only the elements' kinds and identifiers must match.
  const intText::UiElementList& a = reader.elements();
  const intText::UiElementList& b = again.elements();
  if (a.size() != b.size()) abort();
  for (size_t i = 0; i < a.size(); i++)
    if (a[i]->code() != b[i]->code() || strcmp(a[i]->id(), b[i]->id()) != 0) abort();
  if (used < input.size()) answersTo(a, input.substr(used));
}

void answers(const std::string& input, size_t split) {
  kxexpr::ExpressionSet set;
  if (readInTwo(input, split, [&](rdr::InStream& in) { set.read(in, 256); }) != Outcome::kRead)
    return;
  rdr::MemOutStream out;
  set.write(out);
  std::string once = bytesOf(out);
  kxexpr::ExpressionSet again;
  rdr::MemInStream in2(once.data(), int(once.size()));
  again.read(in2, 256);
  rdr::MemOutStream out2;
  again.write(out2);
  if (bytesOf(out2) != once) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 20) return 0;
  std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  size_t split = input.empty() ? 0 : (size_t(data[0] >> 1) * input.size()) / 127;
  if (data[0] & 1)
    answers(input, split);
  else
    prompt(input, split);
  return 0;
}
