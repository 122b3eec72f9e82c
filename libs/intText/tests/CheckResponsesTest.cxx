/*
 * Runs a table of prompts and answer sets through checkResponses and compares the outcome with the
 * expected one. For each row the elements go into a map by identifier, while the answers are
 * encoded to wire bytes, read back into an ExpressionSet and then checked against that map. A row
 * without an error text must pass without an exception; the others must raise a ProtocolError with
 * exactly the given text. Rows share no state beyond the constant table, so their order does not
 * matter.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>
#include <vector>

#include "DialogueParts.h"
#include "intText/SAuthInteractiveText.h"
#include "kxexpr/ExpressionSet.h"
#include "plat/Exception.h"
#include "rdr/MemInStream.h"

namespace {

using namespace intTextTest;

// One row: the prompt's elements, the answers to them, and the error text without its common
// prefix. The name is used only to trace a failure back to its row.
struct Case {
  const char* name;
  std::vector<Element> elements;
  std::vector<WireAnswer> answers;
  const char* error;  // null: accepted
};

// The table is built on the first call and then reused. Index rows probe both edges: with options
// a and b, 0 and 1 pass while 2 and -1 are refused, and with no options even 0 is out of bounds.
// Rows with two faults at once pin down which one is reported, so reordering the checks in
// checkResponses would break them.
const std::vector<Case>& cases() {
  static const std::vector<Case> kCases = {
      {"nothing asked, nothing answered", {}, {}, nullptr},
      {"entry answered, message left alone",
       {edit("user"), message("note")},
       {text("user", "bob")},
       nullptr},
      {"message answered", {edit("user"), message("note")},
       {text("user", "bob"), text("note", "x")}, "unexpected response for 'note'"},
      {"message answered with a truth value", {message("note")}, {flag("note", true)},
       "unexpected response for 'note'"},
      {"entry missing", {edit("user")}, {}, "missing response for 'user'"},
      {"empty text answers an entry", {edit("pw", false)}, {text("pw", "")}, nullptr},
      {"number for an entry", {edit("user")}, {num("user", 1)}, "wrong response type"},
      {"truth value for an entry", {edit("user")}, {flag("user", true)}, "wrong response type"},
      {"text for a fixed choice", {choice("dev", options({"a", "b"}), false)},
       {text("dev", "a")}, "wrong response type"},
      {"text for an editable choice", {choice("dev", options({"a", "b"}), true)},
       {text("dev", "c")}, nullptr},
      {"first option of a choice", {choice("dev", options({"a", "b"}), false)},
       {num("dev", 0)}, nullptr},
      {"last option of a choice", {choice("dev", options({"a", "b"}), false)},
       {num("dev", 1)}, nullptr},
      {"choice past its options", {choice("dev", options({"a", "b"}), false)},
       {num("dev", 2)}, "response value out of bounds"},
      {"choice below its options", {choice("dev", options({"a", "b"}), true)},
       {num("dev", -1)}, "response value out of bounds"},
      {"number for a choice without options", {choice("dev", {}, true, -1)}, {num("dev", 0)},
       "response value out of bounds"},
      {"truth value for a choice", {choice("dev", options({"a", "b"}), true)},
       {flag("dev", false)}, "wrong response type"},
      {"last entry of a list", {list("dev", options({"a", "b", "c"}))}, {num("dev", 2)},
       nullptr},
      {"list answered with its option count", {list("dev", options({"a", "b", "c"}))},
       {num("dev", 3)}, "response value out of bounds"},
      {"list answered below zero", {list("dev", options({"a"}))}, {num("dev", -1)},
       "response value out of bounds"},
      {"list answered with the largest number", {list("dev", options({"a"}))},
       {num("dev", INT32_MAX)}, "response value out of bounds"},
      {"list answered with the smallest number", {list("dev", options({"a"}))},
       {num("dev", INT32_MIN)}, "response value out of bounds"},
      // A false truth value counts as 0, a text as its length: neither may
      // pass for an index.
      {"truth value for a list", {list("dev", options({"a", "b"}))}, {flag("dev", false)},
       "wrong response type"},
      {"text for a list", {list("dev", options({"a", "b"}))}, {text("dev", "a")},
       "wrong response type"},
      {"check box ticked", {check("keep")}, {flag("keep", true)}, nullptr},
      {"check box cleared", {check("keep")}, {flag("keep", false)}, nullptr},
      {"number for a check box", {check("keep")}, {num("keep", 1)}, "wrong response type"},
      {"text for a check box", {check("keep")}, {text("keep", "yes")}, "wrong response type"},
      {"check box missing", {check("keep")}, {}, "missing response for 'keep'"},
      {"answer to no element", {edit("user")}, {text("user", "bob"), text("other", "x")},
       "unexpected response 'other'"},
      {"answer where only a message is", {message("note")}, {text("other", "x")},
       "unexpected response 'other'"},
      // The elements are checked before the answers, each in identifier order.
      {"missing element before stray answer", {edit("user")}, {text("stray", "x")},
       "missing response for 'user'"},
      {"first identifier first", {edit("b"), edit("a")}, {num("a", 1), num("b", 1)},
       "wrong response type"},
      {"missing a before wrong b", {edit("b"), edit("a")}, {num("b", 1)},
       "missing response for 'a'"},
      {"stray answers in identifier order", {}, {text("zeta", "x"), text("alpha", "y")},
       "unexpected response 'alpha'"},
      {"every kind answered",
       {edit("user"), edit("pw", false), choice("dev", options({"a"}), false),
        list("mode", options({"x", "y"})), check("keep"), message("note")},
       {text("user", "bob"), text("pw", "s3cret"), num("dev", 0), num("mode", 1),
        flag("keep", true)},
       nullptr},
  };
  return kCases;
}

TEST(CheckResponses, AnswersMustFitTheirElements) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // Keyed by identifier, so the order in which a row lists its elements plays no part in the
    // check.
    intText::UiElementMap elements;
    for (const Element& e : c.elements)
      elements.emplace(e->id(), e);
    // Kept in a named variable because the stream is given only a pointer and a length into it.
    const std::string wire = answerSet(c.answers);
    rdr::MemInStream in(wire.data(), int(wire.size()));
    kxexpr::ExpressionSet answers;
    // Decoding stands outside the try block below, so an answer set that cannot be read fails the
    // test instead of passing for a refusal by checkResponses.
    answers.read(in, 256);
    if (!c.error) {
      EXPECT_NO_THROW(intText::checkResponses(elements, answers));
      continue;
    }
    try {
      intText::checkResponses(elements, answers);
      // Reached only when nothing was thrown. It records the failure and lets the remaining rows
      // run.
      ADD_FAILURE() << "accepted";
    } catch (const plat::ProtocolError& e) {
      // The whole message is compared, so a row's "wrong response type" stands for "Protocol
      // error: wrong response type".
      EXPECT_EQ(std::string(e.message()), std::string("Protocol error: ") + c.error);
    }
  }
}

}  // namespace
