#pragma once

namespace io {
class Blacklist;
class LoopWorkers;
class TaskPool;
}  // namespace io
namespace kxauth {
class SAuthProtoFactory;
}
namespace plat {
class BoolParameter;
class LogSrc;
}  // namespace plat
namespace rfb {
class SCipherFactoryMgr;
class SSecTypeFactoryMgr;
}  // namespace rfb

namespace svr {

class ConnRegistry;
class CursorState;
class InputRouter;
class LoginCap;
class QueryConnHandler;
class SecPhaseHandler;
class SharedDesktop;
class SenderScheduler;
class SharedEncodes;
class SServerRfbCallback;

// What a connection needs of the server it belongs to: the registry of
// connections and its counters, the desktop they share, the viewers' input
// towards it, the cursor, the scheduler of the updates, and the security
// context. None of them knows a connection by more than its address: the
// server calls down into its connections, they read and report through
// these. Owned by the server; event-loop thread only.
struct SConnServer {
  ConnRegistry& registry;
  SharedDesktop& desktop;
  InputRouter& input;
  CursorState& cursor;
  // Where each connection's update sender joins and says it wants an update.
  SenderScheduler& scheduler;

  // The security context. The managers: not owned, outlive the server.
  io::Blacklist& blacklist;
  rfb::SSecTypeFactoryMgr* secTypes;
  rfb::SCipherFactoryMgr* ciphers;
  kxauth::SAuthProtoFactory* auth;
  // Connections of each host still to authenticate, or null: unbounded.
  LoginCap* loginCap = nullptr;
  // The handlers and callback the server's owner set, or null; not owned.
  SServerRfbCallback* callback = nullptr;
  QueryConnHandler* queryHandler = nullptr;
  SecPhaseHandler* secPhaseHandler = nullptr;

  // The threads that encode updates off the loop, or null: on the loop.
  io::LoopWorkers* workers = nullptr;
  // The threads that help a worker through a large update, or null.
  io::TaskPool* encodePool = nullptr;
  // The recordings connections with the same settings share, or null.
  SharedEncodes* shared = nullptr;

  static plat::BoolParameter& acceptPointerEventsParam();
  static plat::BoolParameter& acceptKeyEventsParam();
  static plat::BoolParameter& acceptCutTextParam();
  static plat::BoolParameter& sendCutTextParam();
  static plat::LogSrc& connectionsLog();
};

}  // namespace svr
