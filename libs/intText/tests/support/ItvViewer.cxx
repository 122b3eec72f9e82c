/*
 * Plays the viewer in the prompt dialogue: it takes a message from the client, decodes elements,
 * expression and multi-line flag, and sends answer sets back under the same message type. Decoding
 * errors become ClientError, so a test sees one kind of failure for a bad prompt.
 */
#include "ItvViewer.h"

#include "kxexpr/ExpressionType.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"
#include "rdr/MemOutStream.h"

namespace intTextTest {

namespace {

constexpr unsigned kMethodData = 24;

}  // namespace

ItvViewer::ItvViewer(rfbtest::RfbTestClientV5& client) : client_(client) {}

bool ItvViewer::readPrompt(ItvPrompt& out) {
  const std::string msg = client_.readMsgAnsweringKeys();
  rfbtest::MsgFields f(msg);
  f.expectType(kMethodData);
  const unsigned kind = f.u8();
  if (kind == 1) {
    f.expectEnd();
    return false;
  }
  if (kind != 0) throw rfbtest::ClientError("unknown method message " + std::to_string(kind));
  const std::string body = f.rest();
  rdr::MemInStream in(body.data(), int(body.size()));
  try {
    reader_.read(in);
    const uint32_t length = in.readU32();
    // The length comes from the peer and sizes the string below, so it is bounded by the message
    // first. That also keeps the cast to int within range.
    if (length > body.size()) throw rfbtest::ClientError("expression longer than the message");
    std::string expression(length, '\0');
    // Points into the stream's buffer when the bytes lie there whole.
    const void* bytes = in.readBytes(expression.data(), int(length));
    expression.assign(static_cast<const char*>(bytes), length);
    // Assigned only once the reads have succeeded, so a prompt cut short leaves out unchanged.
    out.multiLine = in.readU8() != 0;
    out.expression = std::move(expression);
  } catch (const plat::Exception& e) {
    throw rfbtest::ClientError(std::string("bad prompt: ") + e.str());
  }
  if (!in.atEnd()) throw rfbtest::ClientError("bytes after the prompt");
  // A copy, because the reader's own list is replaced by the next prompt.
  out.elements = reader_.elements();
  return true;
}

void ItvViewer::answer(const kxexpr::ExpressionSet& answers) {
  rdr::MemOutStream body;
  answers.write(body);
  std::string bytes(static_cast<const char*>(body.data()), size_t(body.length()));
  client_.sendMsg(rfbtest::Bytes().u16(kMethodData).raw(bytes).s);
}

void ItvViewer::answerTexts(const std::vector<std::pair<std::string, std::string>>& idAndText) {
  kxexpr::ExpressionSet set;
  for (const auto& [id, text] : idAndText)
    set.set(id.c_str(), plat::SharedPtr<kxexpr::ExpressionType>(
                            new kxexpr::ExpressionStr(text.c_str())));
  answer(set);
}

}  // namespace intTextTest
