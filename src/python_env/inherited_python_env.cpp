/*
 * Strips each listed inherited variable from the command's environment, one remove per name.
 */
#include "python_env/inherited_python_env.h"

namespace tallowick {

void clear_inherited_python_env(platform::Command& command) {
  for (const char* name : kInheritedPythonVariables) command.env.remove(name);
}

}  // namespace tallowick
