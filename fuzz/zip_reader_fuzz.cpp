// The ZIP reader takes archives from anywhere: nothing in them may crash it,
// make it read outside the file or allocate without bound, and an entry it
// reads to the end must hold exactly its recorded size.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "zip/zip_reader.h"

namespace {

// Output read per input, so that bombs among the inputs stay quick.
constexpr std::size_t kOutputBudget = 4 << 20;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace tallowick;
  platform::FileHandle file(::memfd_create("zip", MFD_CLOEXEC));
  if (file.fd() < 0) __builtin_trap();
  if (!file.write_all_at(std::string_view(reinterpret_cast<const char*>(data), size), 0)) __builtin_trap();
  auto reader = ZipReader::read(std::move(file));
  if (!reader) return 0;

  std::vector<char> buffer(64 * 1024);
  std::size_t budget = kOutputBudget;
  for (std::size_t i = 0; i < reader->entries().size() && budget > 0; ++i) {
    auto entry = reader->open_entry(i);
    if (!entry) continue;
    std::uint64_t total = 0;
    while (budget > 0) {
      auto n = entry->read(std::span<char>(buffer).first(std::min(buffer.size(), budget)));
      if (!n) break;
      if (*n == 0) {
        if (total != entry->entry().size) __builtin_trap();
        break;
      }
      total += *n;
      budget -= *n;
    }
  }
  return 0;
}
