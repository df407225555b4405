/*
 * Turns an answer into its wire object and builds the error text for an unknown command name.
 */
#include "core/invoke.h"

namespace tallowick {

Json Answer::to_wire() const {
  Json wire = Json::object();
  wire["ok"] = ok;
  if (ok) {
    wire["value"] = value;
  } else {
    wire["error"] = value;
  }
  return wire;
}

std::string command_not_found_text(const std::string& name) { return "Command " + name + " not found"; }

}  // namespace tallowick
