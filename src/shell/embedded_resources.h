// What the build embeds into the program: the interface's files and the
// window icon.
#pragma once

#include <span>

#include "framework/assets.h"

namespace tallowick {

const framework::AssetTable& embedded_ui_assets();
// 32 × 32 RGBA pixels.
std::span<const unsigned char> embedded_window_icon();

}  // namespace tallowick
