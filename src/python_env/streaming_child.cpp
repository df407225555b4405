#include "python_env/streaming_child.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>

#include "core/text.h"

namespace tallowick {

namespace {

using Clock = std::chrono::steady_clock;

// How often a reader looks up from its pipe to see whether it was told to stop.
constexpr std::chrono::milliseconds kReaderStopCheck{100};

// The pieces of both readers, in the order they arrive: many senders, one
// receiver, no bound (a reader never waits for the runner).
class PieceChannel {
 public:
  explicit PieceChannel(int senders) : senders_(senders) {}

  void send(std::string piece) {
    {
      std::lock_guard lock(mutex_);
      pieces_.push_back(std::move(piece));
    }
    changed_.notify_one();
  }

  void sender_done() {
    {
      std::lock_guard lock(mutex_);
      --senders_;
    }
    changed_.notify_one();
  }

  enum class Received { Piece, Ended, TimedOut };

  // Waits until `deadline` for the next piece; Ended once every sender is
  // done and every piece has been received.
  Received receive_until(Clock::time_point deadline, std::string& piece) {
    std::unique_lock lock(mutex_);
    changed_.wait_until(lock, deadline, [&] { return !pieces_.empty() || senders_ == 0; });
    if (!pieces_.empty()) {
      piece = std::move(pieces_.front());
      pieces_.pop_front();
      return Received::Piece;
    }
    return senders_ == 0 ? Received::Ended : Received::TimedOut;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::string> pieces_;
  int senders_;
};

// One reader: reads up to 4096 bytes at a time until the end of the stream,
// a failed read, or `stop`, and sends each read decoded. Closes the pipe at
// the end.
void pump_child_output(platform::FileHandle pipe, PieceChannel& channel, const std::atomic<bool>& stop) {
  char buffer[kStreamPieceBytes];
  while (!stop) {
    auto ready = pipe.wait_readable(kReaderStopCheck);
    if (!ready) break;
    if (!*ready) continue;
    auto n = pipe.read_some(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    channel.send(lossy_utf8(std::string_view(buffer, *n)));
  }
  channel.sender_done();
}

// The two reader threads of one child, stopped and joined on every way out.
struct Readers {
  PieceChannel channel{2};
  std::atomic<bool> stop{false};
  std::optional<std::thread> out;
  std::optional<std::thread> err;

  // Pieces already sent stay in the channel.
  void stop_and_join() {
    stop = true;
    if (out) out->join();
    if (err) err->join();
    out.reset();
    err.reset();
  }

  ~Readers() { stop_and_join(); }
};

}  // namespace

Result<ExitStatus> run_streaming_child(platform::Command command, const std::string& label, std::string& collected,
                                       const std::function<void(const std::string&)>& on_piece) {
  on_piece("\n=== " + label + " ===\n");
  collected += "=== " + label + " ===\n";
  auto take = [&](std::string piece) {
    on_piece(piece);
    collected += piece;
  };

  command.in = platform::Stdio::null();
  command.out = platform::Stdio::pipe();
  command.err = platform::Stdio::pipe();
  auto child = platform::spawn(command);
  if (!child) return fail(label + " failed to start: " + child.error());
  auto out = child->take_stdout();
  if (!out) return fail(label + " stdout pipe missing");
  auto err = child->take_stderr();
  if (!err) return fail(label + " stderr pipe missing");

  // A thread that cannot start throws out of here: the readers already
  // started are stopped and joined, and the pipes closed, on the way.
  Readers readers;
  readers.out.emplace(pump_child_output, std::move(*out), std::ref(readers.channel), std::cref(readers.stop));
  readers.err.emplace(pump_child_output, std::move(*err), std::ref(readers.channel), std::cref(readers.stop));

  std::string piece;
  for (;;) {
    const auto got = readers.channel.receive_until(Clock::now() + kStreamPollInterval, piece);
    if (got == PieceChannel::Received::Piece) {
      take(std::move(piece));
    } else if (got == PieceChannel::Received::Ended) {
      break;
    } else if (auto exited = child->try_wait(); exited && *exited) {
      break;
    }
  }

  auto status = child->wait();
  if (!status) return fail(label + " wait failed: " + status.error());

  const auto drain_deadline = Clock::now() + kStreamDrainCap;
  for (;;) {
    const auto got = readers.channel.receive_until(drain_deadline, piece);
    if (got != PieceChannel::Received::Piece) break;
    take(std::move(piece));
  }
  // Whatever is still on its way when the cap has passed is left unread.
  readers.stop_and_join();
  while (readers.channel.receive_until(Clock::now(), piece) == PieceChannel::Received::Piece) take(std::move(piece));

  collected += "\n\n";
  return *status;
}

}  // namespace tallowick
