// Files built into the program (cmake/EmbedFiles.cmake).
#pragma once

#include <span>
#include <string_view>

namespace tallowick {

struct EmbeddedFile {
  std::string_view path;   // relative, "/" separators
  std::string_view bytes;  // exactly the file's bytes
};

}  // namespace tallowick
