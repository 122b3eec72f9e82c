/*
 * Checks what the agent interfaces do when an implementer overrides nothing, and that the
 * channel's message names differ. One fixed set of input events is sent into filters, a bare
 * handler and a minimal desktop. A recorder at the end of the chain turns what arrives into text
 * lines that can be compared as one list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "agent/AgentMsgNames.h"
#include "agent/SDesktop.h"
#include "agent/SServer.h"
#include "rfb/InputFilter.h"

namespace {

// Records every event that reaches the end of a chain.
struct RecordingHandler : rfb::InputHandler {
  std::vector<std::string> events;
  void keyEvent(uint32_t keysym, bool down) override {
    events.push_back("key " + std::to_string(keysym) + (down ? " down" : " up"));
  }
  void pointerEvent(const plat::Point& pos, int mask, bool relative) override {
    events.push_back("pointer " + std::to_string(pos.x) + "," + std::to_string(pos.y) + " " +
                     std::to_string(mask) + (relative ? " rel" : " abs"));
  }
  void clientCutText(uint32_t length, const char* text) override {
    events.push_back("cut " + std::string(text, length));
  }
};

// Sends one event of each input kind. The negative y and the relative flag are there so that a
// filter losing the sign or the flag would show in the recorded text.
void sendAll(rfb::InputHandler& h) {
  h.keyEvent(0x61, true);
  h.pointerEvent(plat::Point(3, -4), 5, true);
  h.clientCutText(2, "hi");
}

TEST(InputFilter, DefaultBodiesPassEventsOnOrDropThemAtTheEnd) {
  RecordingHandler end;
  rfb::InputFilter first, second;
  // Links run one way, from first to second to end, and hold plain pointers to locals of this
  // test.
  first.setNext(&second);
  second.setNext(&end);
  sendAll(first);
  // The recorder prints the key symbol in decimal, so 0x61 appears as 97.
  EXPECT_EQ(end.events, (std::vector<std::string>{"key 97 down", "pointer 3,-4 5 rel", "cut hi"}));

  // A filter at the end of the chain and a bare handler drop the events.
  rfb::InputFilter alone;
  sendAll(alone);
  rfb::InputHandler bare;
  sendAll(bare);
}

// A desktop that keeps every default it may keep.
struct MinimalDesktop : agent::SDesktop {
  void start(agent::SServer*) override {}
  void stop() override {}
  void framebufferUpdateRequest() override {}
  rfb::Rect getDesktopRect() override { return rfb::Rect(0, 0, 640, 480); }
};

TEST(SDesktop, PreferredPixelFormatDefaultLeavesTheFormatAlone) {
  MinimalDesktop d;
  // The format starts as a real one and is compared afterwards, because returning false must also
  // mean the argument was not written.
  rfb::PixelFormat pf = rfb::PixelFormat::argb32();
  rfb::PixelFormat before = pf;
  EXPECT_FALSE(d.getPreferredPixelFormat(pf));
  EXPECT_TRUE(pf == before);
  // Input a desktop does not override is dropped.
  sendAll(d);
}

TEST(AgentMessages, OneNamePerOperation) {
  const char* names[] = {agent::kAgentKeyEvent,       agent::kAgentPointerEvent,
                         agent::kAgentClientCutText,  agent::kAgentStart,
                         agent::kAgentStop,           agent::kAgentFbUpdateRequest,
                         agent::kAgentSetPixelBuffer, agent::kAgentSetColourMapEntries,
                         agent::kAgentServerCutText,  agent::kAgentBell,
                         agent::kAgentDesktopFailure, agent::kAgentCloseClients,
                         agent::kAgentFbUpdate,       agent::kAgentSetCursorImage,
                         agent::kAgentSetCursorPos,   agent::kAgentLocalInput,
                         agent::kAgentSetBlankRegion};
  // Compares the strings pair by pair. The inner loop starts at i + 1, so no name meets itself and
  // no pair is tested twice.
  for (size_t i = 0; i < std::size(names); i++)
    for (size_t j = i + 1; j < std::size(names); j++)
      EXPECT_STRNE(names[i], names[j]);
  EXPECT_STREQ(agent::kAgentFbUpdateRequest, "fbUpdateRequest");
  EXPECT_STREQ(agent::kAgentSetCursorImage, "setCursorImage");
  EXPECT_STREQ(agent::kAgentLocalInput, "localInput");
}

}  // namespace
