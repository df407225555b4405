#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tallowick {

// One optional Python module that the server may load from
// `<root>/modules/<id>/site-packages`.
struct OptionalModule {
  std::string id;
  std::string title;
  std::string description;
  std::vector<std::string> packages;
  std::uint32_t size_mb = 0;
  std::string category;
};
const std::vector<OptionalModule>& optional_module_catalogue();

// `<root>/modules`; neither tested nor created.
std::filesystem::path modules_dir();

// The `site-packages` folders of the installed optional modules, in
// catalogue order, joined by ";"; none without any.
std::optional<std::string> optional_modules_pythonpath();

}  // namespace tallowick
