/*
 * Checks that the agent's message texts are registered and that a key, looked up under a chosen
 * locale, gives the expected text.
 */
#include "agent/agentMessages.h"

#include <gtest/gtest.h>

#include <string>

#include "loc/LocaleSetter.h"
#include "loc/Localize.h"

namespace {

TEST(AgentTexts, RegisteredOnceWithEveryEntry) {
  // The first count is read, not assumed: the other test registers too. Calling again, even with
  // nullptr, raises it by one.
  int calls = agent::registerMessages();
  EXPECT_EQ(agent::registerMessages(nullptr), calls + 1);
  EXPECT_EQ(agent::registeredMessageCount(), 40);
}

TEST(AgentTexts, LanguagesOfTheAgentsParameters) {
  struct Case {
    const char* locale;
    const char* key;
    const char* text;
  };
  const Case cases[] = {
      {"en_US", "svr_param_pollinterval", "How often to poll for display updates in ms."},
      {"de_DE", "svr_param_pollinterval", "Wie oft Bildschirmänderungen abgefragt werden, in ms."},
      {"en_US", "wlr_param_maxclipboardsizewlr",
       "Largest desktop clipboard read, in bytes (0: no limit)."},
  };
  agent::registerMessages();
  for (const Case& c : cases) {
    // Names the failing row, since the loop goes on after a mismatch.
    SCOPED_TRACE(std::string(c.locale) + " " + c.key);
    loc::LocaleSetter setter(c.locale);
    EXPECT_STREQ(loc::translate(c.key), c.text);
  }
}

}  // namespace
