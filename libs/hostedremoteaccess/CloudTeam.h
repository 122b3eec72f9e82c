#pragma once

// The cloud team this server belongs to, as the directory's server replies
// describe it in their "team" object: its identifier and its name.

#include "plat/String.h"

namespace plat {
class JsonObject;
}

namespace hostedremoteaccess {

struct CloudTeam {
  plat::String id;    // "_id"; none when absent or not a string
  plat::String name;  // "name"

  // Reads the "team" object. "name" is required and must be a string
  // (plat::JsonException: "JSON object property 'name' not found" or
  // "Unexpected JSON type"), which fails the reply that holds it; every
  // other member is ignored.
  static CloudTeam fromJson(const plat::JsonObject& team);

  // Both texts present, as stored credentials must have them.
  bool isComplete() const { return !id.isNull() && !name.isNull(); }
};

}  // namespace hostedremoteaccess
