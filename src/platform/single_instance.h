// One running instance per user: the first start holds a lock and listens on
// a local socket; a later start sends it its arguments and working directory
// and ends.
#pragma once

#include <cstdint>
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

// One later start that has connected; its message is read as it arrives,
// never waiting for it.
class InstanceConnection {
 public:
  explicit InstanceConnection(FileHandle fd) : fd_(std::move(fd)) {}
  // Readable when more of the message has arrived.
  int fd() const { return fd_.fd(); }
  // Reads what has arrived. Gives the message, and tells the later start that
  // it arrived or, `ending`, that this instance ends and the later start is
  // to take its place, once the later start has closed its side; none while
  // more may come. Fails for a broken connection, an oversized message or one
  // that is not a message.
  Result<std::optional<InstanceMessage>> read_available(bool ending = false);

 private:
  FileHandle fd_;
  std::string data_;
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
  // Takes one later start's connection without waiting; none when nobody
  // is connecting.
  Result<std::optional<InstanceConnection>> accept();
  // Takes no more starts, the lock still held: those waiting in the queue
  // learn at once that this instance ends, and wait for its lock.
  void stop_listening();

 private:
  FileHandle lock_;
  FileHandle listener_;
  std::filesystem::path socket_path_;
};

// The folder of the lock and the socket: $XDG_RUNTIME_DIR when it is an
// absolute path, else a folder of this user's own under the temporary folder.
Result<std::filesystem::path> instance_dir();

// What claiming the instance came to.
struct InstanceClaim {
  enum class Outcome {
    First,       // this start is the running instance now and holds `lock`
    HandedOver,  // a running instance took this start's message
    Silent,      // an instance holds the lock but took no message in time
  };
  Outcome outcome = Outcome::First;
  std::unique_ptr<InstanceLock> lock;
  std::filesystem::path socket_path;
  // Silent: the running instance's pid, 0 when unknown.
  std::uint32_t holder_pid = 0;
};

// Claims the instance named `id`, handing `mine` to a running instance. The
// caller ends unless the outcome is First. A running instance that takes no
// message (hung, stopped) holds a later start 20 s at most; one that ends
// meanwhile, or says it ends, leaves its place to it. A socket left behind by
// an instance that was killed never blocks a start: the kernel drops the dead
// holder's lock. Fails when neither lock nor socket can be used at all.
Result<InstanceClaim> claim_instance(const std::string& id, const InstanceMessage& mine);

}  // namespace tallowick::platform
