#pragma once

namespace kxauth {

class SAuthProto;
class SAuthProtoCallback;

// Makes the method-negotiation engine of a connection.
class SAuthProtoFactory {
 public:
  // cb: not owned; outlives the engine. The engine is owned by the caller.
  virtual SAuthProto* create(SAuthProtoCallback* cb) = 0;
  virtual ~SAuthProtoFactory() = default;
};

}  // namespace kxauth
