#include "hostedremoteaccess/CloudTeam.h"

#include "plat/json/JsonObject.h"

namespace hostedremoteaccess {

CloudTeam CloudTeam::fromJson(const plat::JsonObject& team) {
  CloudTeam t;
  t.name = plat::String(team.get("name")->asString().str());
  auto id = team.find("_id");
  if (id != team.end()) {
    if (auto* text = dynamic_cast<const plat::JsonString*>(id->value.get()))
      t.id = plat::String(text->str());
  }
  return t;
}

}  // namespace hostedremoteaccess
