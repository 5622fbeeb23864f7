// A link of the app's own scheme as the shell splits it: type, id, action and the query
// parameters, none of them decoded. A plain copyable value owned by whoever holds it; every
// field is outside data until the link handling has checked it.
#pragma once

#include <map>
#include <string>
#include <utility>

struct URICommand {
  URICommand() = default;
  // Empty parameters; the shell copies the query in afterwards.
  URICommand(std::string type, std::string id, std::string action)
      : type(std::move(type)), id(std::move(id)), action(std::move(action)) {}

  // type + "/" + id + "/" + action
  std::string path() const { return type + "/" + id + "/" + action; }

  // The query's pairs; a later pair with the same key has replaced an earlier one.
  std::map<std::string, std::string> parameters;
  std::string type;    // first path part, "world" or "placed_world"
  std::string id;      // second path part
  std::string action;  // third path part; the shell makes it "view" when the link has none
};
