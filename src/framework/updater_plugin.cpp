// The updater as pages reach it: "plugin:updater|check", "download",
// "install" and "download_and_install". Network work runs on a thread of its
// own; the download's progress goes to the page's channel `onEvent` as
// {"event":"Started","data":{"contentLength":n|null}},
// {"event":"Progress","data":{"chunkLength":n}} and {"event":"Finished"}.
#include <mutex>
#include <thread>

#include "core/command_table.h"
#include "framework/app.h"
#include "framework/updater.h"

namespace tallowick::framework {

namespace {

// The update that the last check found, and its package once downloaded
// and verified.
struct UpdaterState {
  // The ops run on detached threads and on the caller's thread, and all of them reach the two
  // fields through this lock.
  std::mutex mutex;
  // Reset to none by a check that finds nothing newer, so a later download answers "check for one
  // first".
  std::optional<AvailableUpdate> update;
  // Dropped whenever a new check runs, so it always belongs to the current update.
  std::optional<std::string> package;
};

// The detached thread answers through its own copy of respond; if the thread cannot start, the
// failure is answered at once on the caller's thread.
void in_background(Responder respond, std::function<Answer()> work) {
  try {
    std::thread([respond, work = std::move(work)] { respond(work()); }).detach();
  } catch (const std::system_error& e) {
    respond(Answer::failure(std::string("cannot start the updater's work: ") + e.what()));
  }
}

// Copies the update out under the lock, so the long download runs without holding the mutex.
std::optional<AvailableUpdate> checked(UpdaterState& state) {
  std::lock_guard lock(state.mutex);
  return state.update;
}

Answer download(const UpdaterSettings& settings, UpdaterState& state, const Channel& channel) {
  auto update = checked(state);
  if (!update) return Answer::failure("no update to download: check for one first");
  // The callbacks hold channel by reference, which stays valid because download_update returns
  // before this function does.
  DownloadProgress progress{
      .started =
          [&](std::optional<std::uint64_t> length) {
            channel.send(Json{{"event", "Started"}, {"data", {{"contentLength", length ? Json(*length) : Json()}}}});
          },
      .chunk = [&](std::uint64_t length) {
        channel.send(Json{{"event", "Progress"}, {"data", {{"chunkLength", length}}}});
      },
      .finished = [&] { channel.send(Json{{"event", "Finished"}}); }};
  auto package = download_update(*update, settings, progress);
  if (!package) return Answer::failure(package.error());
  std::lock_guard lock(state.mutex);
  // Stored only after download_update has verified the signature.
  state.package = std::move(*package);
  return Answer::success(nullptr);
}

Answer install(UpdaterState& state) {
  auto update = checked(state);
  if (!update) return Answer::failure("no update to install: check for one first");
  // install_update always fails, so once an update has been checked this answers with its error.
  if (auto installed = install_update(*update); !installed) return Answer::failure(installed.error());
  return Answer::success(nullptr);
}

// The channel of the call's `onEvent`; a call without one gets no progress.
Result<Channel> progress_channel(const PluginCall& call) {
  const auto it = call.args.find("onEvent");
  // A missing or null onEvent gives an empty Channel.
  if (it == call.args.end() || it->is_null()) return Channel{};
  return command_detail::decode_channel(*it, call.channel_sender);
}

}  // namespace

Plugin updater_plugin() {
  // Shared by every op and captured by each thread's work, so it lives as long as any of them.
  auto state = std::make_shared<UpdaterState>();
  Plugin p{"updater", {}};
  p.ops["check"] = [state](PluginCall call) {
    // Settings and version are copied before the thread starts, so the thread never reads the
    // app's configuration.
    in_background(call.respond, [state, settings = call.app.config().updater, version = call.app.config().version] {
      auto found = check_for_update(settings, version);
      if (!found) return Answer::failure(found.error());
      std::lock_guard lock(state->mutex);
      state->update = *found;
      state->package.reset();
      return Answer::success(*found ? (*found)->to_json() : Json());
    });
  };
  auto downloading = [state](bool then_install) {
    return [state, then_install](PluginCall call) {
      auto channel = progress_channel(call);
      // A malformed onEvent is answered at once, before any thread starts.
      if (!channel) return call.respond(Answer::failure(channel.error()));
      in_background(call.respond, [state, then_install, channel = *channel, settings = call.app.config().updater] {
        Answer answer = download(settings, *state, channel);
        // Install runs only after a successful download; otherwise the download's answer stands.
        return answer.ok && then_install ? install(*state) : answer;
      });
    };
  };
  p.ops["download"] = downloading(false);
  p.ops["download_and_install"] = downloading(true);
  // Runs on the caller's thread, since it makes no request.
  p.ops["install"] = [state](PluginCall call) { call.respond(install(*state)); };
  return p;
}

}  // namespace tallowick::framework
