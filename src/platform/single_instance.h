// One running instance per user: the first start holds a lock and listens on
// a local socket; a later start sends it its arguments and working directory
// and ends.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/result.h"
#include "platform/file_handle.h"

namespace tallowick::platform {

struct InstanceMessage {
  std::vector<std::string> args;
  std::string cwd;
};

// Held by the first instance for its whole life.
class InstanceLock {
 public:
  InstanceLock(FileHandle lock, FileHandle listener, std::filesystem::path socket_path);
  ~InstanceLock();
  InstanceLock(const InstanceLock&) = delete;
  InstanceLock& operator=(const InstanceLock&) = delete;

  // Readable when a later start connects.
  int listen_fd() const { return listener_.fd(); }
  // Takes one later start's message (waits at most a second for its bytes).
  Result<InstanceMessage> receive();

 private:
  FileHandle lock_;
  FileHandle listener_;
  std::filesystem::path socket_path_;
};

// The folder of the lock and the socket: $XDG_RUNTIME_DIR, else a folder of
// this user's own under the temporary folder.
Result<std::filesystem::path> instance_dir();

// Claims the instance named `id`. Gives the lock when this is the first
// instance; none when a running instance took `mine` (the caller then ends).
// A socket left behind by an instance that was killed never blocks a start:
// the kernel drops the dead holder's lock.
Result<std::optional<std::unique_ptr<InstanceLock>>> claim_instance(const std::string& id,
                                                                    const InstanceMessage& mine);

}  // namespace tallowick::platform
