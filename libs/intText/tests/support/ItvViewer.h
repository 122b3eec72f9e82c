#pragma once

// The viewer's side of authentication method 2 over the generation-5 test
// viewer: reads the server's prompts and end message, sends answer sets.
// Written from the message layout, not from the server's writer.

#include <string>
#include <utility>
#include <vector>

#include "RfbTestClientV5.h"
#include "intText/UiElement.h"
#include "intText/UiElementReader.h"
#include "kxexpr/ExpressionSet.h"

namespace intTextTest {

struct ItvPrompt {
  intText::UiElementList elements;
  std::string expression;
  bool multiLine = false;
};

class ItvViewer {
 public:
  // client: not owned; outlives this; past the choice of method 2.
  explicit ItvViewer(rfbtest::RfbTestClientV5& client);

  // The next message 24: true and the prompt, or false at the end message
  // (u8 1). rfbtest::ClientError for any other message or a malformed one.
  bool readPrompt(ItvPrompt& out);
  // One message 24 with the answer set.
  void answer(const kxexpr::ExpressionSet& answers);
  // Text answers by identifier.
  void answerTexts(const std::vector<std::pair<std::string, std::string>>& idAndText);

 private:
  rfbtest::RfbTestClientV5& client_;  // not owned
  intText::UiElementReader reader_;
};

}  // namespace intTextTest
