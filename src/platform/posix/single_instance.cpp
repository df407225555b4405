#include "platform/single_instance.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "core/json.h"
#include "core/os_error.h"
#include "core/text.h"
#include "platform/env.h"
#include "platform/folders.h"

namespace tallowick::platform {

namespace fs = std::filesystem;

namespace {

// How long a later start waits for a running instance that does not listen
// yet (it is starting), and how long for one that took its connection but
// has not answered (its loop busy, as during the quit's stop of the servers)
// or that said it ends.
constexpr auto kHandOverWait = std::chrono::seconds(5);
constexpr auto kAnswerWait = std::chrono::seconds(20);
constexpr std::string_view kTaken = "ok\n";
constexpr std::string_view kEnding = "ending\n";
constexpr std::size_t kMessageMax = 1024 * 1024;

Result<sockaddr_un> socket_address(const fs::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  const std::string text = path.string();
  if (text.size() >= sizeof(addr.sun_path)) return fail("socket path too long: " + path_text(path));
  std::memcpy(addr.sun_path, text.c_str(), text.size() + 1);
  return addr;
}

// Gives up once the running instance has not taken bytes for the socket's
// send time-out.
bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

enum class HandOver {
  NotListening,  // nobody listens, or the running instance takes no more starts
  Taken,         // the running instance said the message arrived
  Ending,        // the running instance ends, or closed the connection unanswered
  Free,          // the running instance has ended: the lock is ours
  Unanswered,    // sent, but the running instance did not answer in time
};

// Sends our message to the running instance and waits for its answer until
// `deadline`, or until the lock is ours. Never waits on a running instance
// that has stopped taking starts (hung, or stopped by a signal): the kernel
// queues a few connections for it and then holds every further blocking
// connect for good.
HandOver hand_over(const sockaddr_un& addr, const InstanceMessage& mine, int lock_fd,
                   std::chrono::steady_clock::time_point deadline) {
  const FileHandle fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.is_open() || ::connect(fd.fd(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0)
    return HandOver::NotListening;
  const int blocking = ::fcntl(fd.fd(), F_GETFL);
  const timeval send_limit{2, 0};
  if (blocking < 0 || ::fcntl(fd.fd(), F_SETFL, blocking & ~O_NONBLOCK) != 0 ||
      ::setsockopt(fd.fd(), SOL_SOCKET, SO_SNDTIMEO, &send_limit, sizeof send_limit) != 0)
    return HandOver::Unanswered;
  Json message = Json::object();
  message["args"] = mine.args;
  message["cwd"] = mine.cwd;
  if (!write_all(fd.fd(), to_json_text(message)) || ::shutdown(fd.fd(), SHUT_WR) != 0) return HandOver::Unanswered;
  // The answer only says the message arrived; the running instance acts on
  // its own time.
  std::string answer;
  char buffer[16];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p{fd.fd(), POLLIN, 0};
    const int ready = ::poll(&p, 1, 100);
    if (ready < 0 && errno != EINTR) return HandOver::Unanswered;
    if (ready > 0) {
      const ssize_t n = ::recv(fd.fd(), buffer, sizeof buffer, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n > 0 && answer.size() < kEnding.size()) {
        answer.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      return n == 0 && answer == kTaken ? HandOver::Taken : HandOver::Ending;
    }
    if (::flock(lock_fd, LOCK_EX | LOCK_NB) == 0) return HandOver::Free;
  }
  return HandOver::Unanswered;
}

// The pid that the running instance wrote into its lock; 0 when unknown.
std::uint32_t lock_holder(int lock_fd) {
  char text[16] = {};
  const ssize_t n = ::pread(lock_fd, text, sizeof text - 1, 0);
  if (n <= 0) return 0;
  return static_cast<std::uint32_t>(std::strtoul(text, nullptr, 10));
}

}  // namespace

InstanceLock::InstanceLock(FileHandle lock, FileHandle listener, fs::path socket_path)
    : lock_(std::move(lock)), listener_(std::move(listener)), socket_path_(std::move(socket_path)) {}

// The socket goes while the lock is still held; the lock goes last.
InstanceLock::~InstanceLock() { stop_listening(); }

void InstanceLock::stop_listening() {
  if (!listener_.is_open()) return;
  (void)listener_.close();
  ::unlink(socket_path_.c_str());
}

Result<std::optional<InstanceConnection>> InstanceLock::accept() {
  FileHandle fd(::accept4(listener_.fd(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (fd.is_open()) return std::optional(InstanceConnection(std::move(fd)));
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR || errno == ECONNABORTED)
    return std::optional<InstanceConnection>();
  return fail(os_error_text(errno));
}

Result<std::optional<InstanceMessage>> InstanceConnection::read_available(bool ending) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd_.fd(), buffer, sizeof buffer, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return std::optional<InstanceMessage>();
    if (n < 0) return fail(os_error_text(errno));
    if (n == 0) break;
    data_.append(buffer, static_cast<std::size_t>(n));
    if (data_.size() > kMessageMax) return fail("message too long");
  }
  // The later start waits for this before it ends; it fits the socket's
  // buffer, so it never blocks.
  const std::string_view answer = ending ? kEnding : kTaken;
  (void)::send(fd_.fd(), answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  InstanceMessage m;
  auto json = parse_json_strict(data_);
  if (!json) return fail(json.error());
  auto r = read_record(*json, "InstanceMessage", required_field("args", m.args), required_field("cwd", m.cwd));
  if (!r) return fail(r.error());
  return std::optional(std::move(m));
}

namespace {

// `dir` as a folder of this user's that nobody else can use: made 0700 when
// missing; none when another user's, a link or open to others stands there.
std::optional<fs::path> private_folder(const fs::path& dir, int& error) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    error = errno;
    return std::nullopt;
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) {
    error = errno;
    return std::nullopt;
  }
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::getuid() || (st.st_mode & 077) != 0) return std::nullopt;
  return dir;
}

}  // namespace

Result<fs::path> instance_dir() {
  // A relative path counts as none, as the base directory rules say: it would
  // name another folder from every working folder.
  if (auto runtime = env_var("XDG_RUNTIME_DIR"); runtime && runtime->starts_with('/')) {
    // The folder goes with the last session, while what was started in it (a
    // terminal multiplexer) lives on. The process makes it again, private, as
    // soon as GTK runs; made here first, the lock is where a later start looks.
    std::error_code ec;
    if (fs::create_directories(*runtime, ec)) fs::permissions(*runtime, fs::perms::owner_all, ec);
    // One that cannot be made or used (another user's, kept through su) gives
    // way to our own folder below: there every start ran without a lock.
    if (fs::is_directory(*runtime, ec) && ::access(runtime->c_str(), W_OK | X_OK) == 0) return fs::path(*runtime);
  }
  // Our own folder: created 0700, and used only when it is ours, private and
  // not a link, so that nobody else can plant or read the socket. It lies in
  // the temporary folder, or in /tmp when that names no folder or a relative
  // one: a TMPDIR that has gone ended the start with a fatal error.
  std::error_code ec;
  fs::path temp = fs::temp_directory_path(ec);
  if (ec || !temp.is_absolute()) temp = "/tmp";
  const std::string name = "tallowick-" + std::to_string(::getuid());
  const fs::path dir = temp / name;
  int error = 0;
  if (auto ours = private_folder(dir, error)) return *ours;
  if (error != 0) return fail(os_error_text(error));
  // Another user of the machine made the name first in the shared folder: a
  // folder of the user's home, where nobody else makes anything, takes its
  // place. Otherwise every start of the user ran without a lock.
  if (auto home = home_dir()) {
    const fs::path cache = *home / ".cache";
    (void)::mkdir(cache.c_str(), 0700);
    if (auto ours = private_folder(cache / name, error)) return *ours;
  }
  return fail(path_text(dir) + " is not a private folder of this user");
}

Result<InstanceClaim> claim_instance(const std::string& id, const InstanceMessage& mine) {
  auto dir = instance_dir();
  if (!dir) return fail(dir.error());
  const fs::path lock_path = *dir / (id + ".lock");
  const fs::path socket_path = *dir / (id + ".sock");
  auto addr = socket_address(socket_path);
  if (!addr) return fail(addr.error());

  const auto open_lock = [&] {
    return FileHandle(::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  };
  FileHandle lock = open_lock();
  // Another user's lock, left by a start through su or sudo that kept this
  // user's runtime folder, is not ours to open; the folder is ours, and our
  // own lock takes its place. Otherwise every later start ran without one.
  struct stat st {};
  if (!lock.is_open() && errno == EACCES && ::lstat(lock_path.c_str(), &st) == 0 && st.st_uid != ::getuid() &&
      ::unlink(lock_path.c_str()) == 0) {
    lock = open_lock();
  }
  if (!lock.is_open()) return fail("open " + path_text(lock_path) + ": " + os_error_text(errno));

  // Another instance holds the lock: hand over. It may still be starting, so
  // keep trying for a while; if it ends meanwhile (a start made during its
  // quit), take its place.
  const auto started = std::chrono::steady_clock::now();
  bool ending = false;
  while (::flock(lock.fd(), LOCK_EX | LOCK_NB) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      const int e = errno;
      return fail("lock " + path_text(lock_path) + ": " + os_error_text(e));
    }
    const HandOver handed = hand_over(*addr, mine, lock.fd(), started + kAnswerWait);
    if (handed == HandOver::Taken) return InstanceClaim{InstanceClaim::Outcome::HandedOver, nullptr, socket_path};
    if (handed == HandOver::Free) break;
    ending = ending || handed == HandOver::Ending;
    const auto now = std::chrono::steady_clock::now();
    if (handed == HandOver::Unanswered || now > started + (ending ? kAnswerWait : kHandOverWait))
      return InstanceClaim{InstanceClaim::Outcome::Silent, nullptr, socket_path, lock_holder(lock.fd())};
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  // Ours now: the pid tells a later start whom it waited for. Without it
  // only that start's complaint is shorter.
  const std::string pid = std::to_string(::getpid()) + "\n";
  if (::ftruncate(lock.fd(), 0) == 0) (void)::pwrite(lock.fd(), pid.data(), pid.size(), 0);

  ::unlink(socket_path.c_str());  // left by an instance that was killed
  FileHandle listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!listener.is_open() || ::bind(listener.fd(), reinterpret_cast<const sockaddr*>(&*addr), sizeof *addr) != 0 ||
      ::listen(listener.fd(), 8) != 0) {
    const int e = errno;
    return fail("listen on " + path_text(socket_path) + ": " + os_error_text(e));
  }
  return InstanceClaim{InstanceClaim::Outcome::First,
                      std::make_unique<InstanceLock>(std::move(lock), std::move(listener), socket_path), socket_path};
}

}  // namespace tallowick::platform
