// Where the application object sends the links and web-page commands it is given: the link
// and command logic lives behind this interface, so the object itself only routes. Main
// thread; the handler is not owned by the application object.
#pragma once

#include <string>

class Tervala;
struct URICommand;

class TervalaCommandHandler {
 public:
  virtual ~TervalaCommandHandler() = default;
  // True when the core took the link; false leaves it to the shell (the page, or pending).
  virtual bool handle_uri_command(Tervala& app, const URICommand& command) = 0;
  virtual void handle_ui_command(Tervala& app, const std::string& command,
                                 const std::string& argument) = 0;
};
