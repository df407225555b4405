/*
 * Lists the optional modules the program knows and builds a search path from those whose
 * site-packages folder exists under the data root's modules folder.
 */
#include "python_env/optional_modules.h"

#include "core/text.h"
#include "platform/file_io.h"
#include "root/data_root.h"

namespace tallowick {

namespace fs = std::filesystem;

const std::vector<OptionalModule>& optional_module_catalogue() {
  // The catalogue is built once, on the first call, and kept for the life of the program, so the
  // returned reference stays valid.
  static const std::vector<OptionalModule> catalogue = {
      {"vector-memory", "向量记忆增强",
       "让 Pemba 拥有长期记忆，能根据语义搜索历史对话。体积较大（约 2.5GB，含 PyTorch），安装耗时较长",
       {"sentence-transformers", "chromadb", "regex>=2023.6.3"}, 2500, "core"},
      {"whisper", "语音识别", "支持语音消息自动转文字，无需联网即可识别。体积较大（约 2.5GB，含 PyTorch），安装耗时较长",
       {"openai-whisper", "static-ffmpeg"}, 2500, "core"},
  };
  return catalogue;
}

fs::path modules_dir() { return resolve_root_dir() / "modules"; }

std::optional<std::string> optional_modules_pythonpath() {
  const fs::path dir = modules_dir();
  if (!platform::path_exists(dir)) return std::nullopt;
  std::string joined;
  // The loop walks the catalogue rather than the folder, so unknown folders are ignored and
  // entries come in catalogue order. ";" is the separator on every platform.
  for (const auto& module : optional_module_catalogue()) {
    const fs::path site = dir / module.id / "site-packages";
    if (!platform::path_exists(site)) continue;
    if (!joined.empty()) joined += ';';
    joined += path_text(site);
  }
  // A modules folder with no installed module answers none, never an empty string.
  if (joined.empty()) return std::nullopt;
  return joined;
}

}  // namespace tallowick
