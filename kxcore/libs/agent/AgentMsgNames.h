#pragma once

// Names of the capture-agent messages: one per desktop and server operation,
// so that both ends of the agent channel use one vocabulary.

namespace agent {

// Server to agent: the agent::SDesktop operations.
inline constexpr const char kAgentKeyEvent[] = "keyEvent";
inline constexpr const char kAgentPointerEvent[] = "pointerEvent";
inline constexpr const char kAgentClientCutText[] = "clientCutText";
inline constexpr const char kAgentStart[] = "start";
inline constexpr const char kAgentStop[] = "stop";
inline constexpr const char kAgentFbUpdateRequest[] = "fbUpdateRequest";
// Server to agent: its settings and the desktop's owner and layout.
inline constexpr const char kAgentSetParams[] = "setParams";
inline constexpr const char kAgentSetLogLevel[] = "setLogLevel";
inline constexpr const char kAgentSetXServerOwner[] = "SetXServerOwner";
inline constexpr const char kAgentSetDisplayMode[] = "setDisplayMode";
inline constexpr const char kAgentSetMonitor[] = "setMonitor";

// Agent to server: the agent::SServer operations.
inline constexpr const char kAgentSetPixelBuffer[] = "setPixelBuffer";
inline constexpr const char kAgentSetColourMapEntries[] = "setColourMapEntries";
inline constexpr const char kAgentServerCutText[] = "serverCutText";
inline constexpr const char kAgentBell[] = "bell";
inline constexpr const char kAgentDesktopFailure[] = "desktopFailure";
inline constexpr const char kAgentCloseClients[] = "closeClients";
inline constexpr const char kAgentFbUpdate[] = "fbUpdate";
inline constexpr const char kAgentSetCursorImage[] = "setCursorImage";
inline constexpr const char kAgentSetCursorPos[] = "setCursorPos";
inline constexpr const char kAgentLocalInput[] = "localInput";
inline constexpr const char kAgentSetBlankRegion[] = "setBlankRegion";
// Agent to server: the version check, the desktop's start-up and state.
inline constexpr const char kAgentInit[] = "init";
inline constexpr const char kAgentInitRectAndPf[] = "initRectAndPf";
inline constexpr const char kAgentLogMsg[] = "logMsg";
inline constexpr const char kAgentCaptureBroken[] = "captureBroken";
inline constexpr const char kAgentDesktopUidChanged[] = "desktopUidChanged";
inline constexpr const char kAgentDisplayModesSupported[] = "displayModesSupported";
inline constexpr const char kAgentDisplayModesUpdated[] = "displayModesUpdated";
inline constexpr const char kAgentMonitorsUpdated[] = "monitorsUpdated";

}  // namespace agent
