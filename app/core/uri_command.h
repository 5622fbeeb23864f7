// A link of the app's own scheme as the shell splits it: type, id, action and the query
// parameters. A plain copyable value; the core reads only what its link handling needs.
#pragma once

#include <map>
#include <string>

struct URICommand {
  URICommand() = default;
  URICommand(std::string type, std::string id, std::string action)
      : type(std::move(type)), id(std::move(id)), action(std::move(action)) {}

  // type + "/" + id + "/" + action
  std::string path() const { return type + "/" + id + "/" + action; }

  std::map<std::string, std::string> parameters;
  std::string type;    // first path part, "world" or "placed_world"
  std::string id;      // second path part
  std::string action;  // third path part; the shell makes it "view" when the link has none
};
