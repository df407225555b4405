/*
 * Tests the autostart entry functions against a temporary home whose XDG_CONFIG_HOME points at a
 * fresh folder, so each test writes and reads real files there. The fixture holds the launch
 * description and the entry path the tests expect, and enabled() folds the Result<bool> into one
 * string, so a failing table row shows what came back. The tests cover what counts as enabled,
 * repeated enabling and disabling, user edits surviving an enable, error paths, and a run in which
 * GIO reads the written entry and starts the program, so the Exec quoting is checked by the same
 * reader a session uses.
 */
#include "platform/launch_at_login.h"

#include <gio/gdesktopappinfo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "testing/fixtures.h"

namespace tallowick::platform {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

class LaunchAtLogin : public ::testing::Test {
 protected:
  testing::TempDir home;
  // Members are built in declaration order, so home exists before this variable is set to a folder
  // inside it.
  testing::ScopedEnv config{"XDG_CONFIG_HOME", (home / "config").string()};
  LoginLaunch launch{"com.example.app", "Example App", "/opt/example/app", {"--background"}};
  // The path autostart_entry_path must return; the tests write and read this file directly, not
  // through the functions under test.
  fs::path entry = home / "config" / "autostart" / "com.example.app.desktop";

  // One string for all three outcomes, so a single EXPECT_EQ compares an error just as it compares
  // a yes or no.
  std::string enabled() {
    auto r = launch_at_login_enabled(launch);
    return r ? (*r ? "enabled" : "disabled") : "error: " + r.error();
  }
};

TEST_F(LaunchAtLogin, EnabledMeansTheEntryStartsThisProgramAndIsNotSwitchedOff) {
  EXPECT_EQ(autostart_entry_path("com.example.app").value_or(""), entry);
  EXPECT_EQ(enabled(), "disabled") << "no entry";
  // The program under another name: a link to it.
  testing::write_executable(home / "app", "#!/bin/sh\n");
  // The link gives the same file a second name, and the quoted Exec that names "link to app" must
  // still count as this program.
  fs::create_symlink(home / "app", home / "link to app");
  launch.program = home / "app";
  // Home comes first on PATH, so the bare "Exec=app" row resolves to home/app by a PATH lookup.
  testing::ScopedEnv path{"PATH", home.path().string() + ":/usr/bin:/bin"};
  const std::string exec = "Exec=" + launch.program.string();

  // Switches in groups other than [Desktop Entry] are ignored and extra arguments still count,
  // while an unclosed quote, a missing Exec, text that is no desktop entry and an empty file all
  // read as disabled rather than as an error.
  const std::pair<std::string, const char*> cases[] = {
      {"[Desktop Entry]\nType=Application\n" + exec + "\n", "enabled"},
      {"[Desktop Entry]\n" + exec + "\nHidden=true\n", "disabled"},
      {"[Desktop Entry]\n" + exec + "\nHidden=false\n", "enabled"},
      {"[Desktop Entry]\n" + exec + "\nX-GNOME-Autostart-enabled=false\n", "disabled"},
      {"[Desktop Entry]\n" + exec + "\nX-GNOME-Autostart-enabled=true\n", "enabled"},
      {"[Other Group]\nHidden=true\n[Desktop Entry]\n" + exec + "\n", "enabled"},
      {"[Desktop Entry]\n" + exec + "\n[Other Group]\nHidden=true\n", "enabled"},
      {"[Desktop Entry]\n" + exec + " --background --verbose\n", "enabled"},
      {"[Desktop Entry]\nExec=\"" + (home / "link to app").string() + "\" --background\n", "enabled"},
      // Left by a copy of the program that was moved or removed since.
      {"[Desktop Entry]\nExec=/opt/old/app --background\n", "disabled"},
      {"[Desktop Entry]\nExec=app --background\n", "enabled"},  // found on PATH
      {"[Desktop Entry]\nExec=other-app --background\n", "disabled"},
      {"[Desktop Entry]\nExec=\"unclosed\n", "disabled"},
      {"[Desktop Entry]\nType=Application\n", "disabled"},
      {"not a desktop entry at all\n", "disabled"},
      {"", "disabled"},
  };
  // Each row overwrites the same entry, so no row depends on the one before.
  for (const auto& [text, expected] : cases) {
    write_text(entry, text);
    EXPECT_EQ(enabled(), expected) << text;
  }
}

TEST_F(LaunchAtLogin, EnableAndDisableKeepTheEntry) {
  ASSERT_TRUE(enable_launch_at_login(launch));
  ASSERT_TRUE(enable_launch_at_login(launch)) << "a second enable just writes it again";
  EXPECT_EQ(enabled(), "enabled");
  const std::string written = read_text(entry);
  EXPECT_NE(written.find("Name=Example App\n"), std::string::npos) << written;
  EXPECT_NE(written.find("Exec=/opt/example/app --background\n"), std::string::npos) << written;

  // The user switched it off in the session's settings; enabling switches
  // it on again.
  write_text(entry, written + "Hidden=true\n");
  EXPECT_EQ(enabled(), "disabled");
  ASSERT_TRUE(enable_launch_at_login(launch));
  EXPECT_EQ(enabled(), "enabled");

  ASSERT_TRUE(disable_launch_at_login(launch));
  // Disabling deletes the file, not just switches it off inside.
  EXPECT_FALSE(fs::exists(entry));
  EXPECT_TRUE(disable_launch_at_login(launch)) << "nothing to remove is success";
}

TEST_F(LaunchAtLogin, EnableKeepsWhatTheUserPutIntoTheEntry) {
  struct Case {
    std::string before;
    std::vector<std::string> kept;  // lines still in the entry afterwards
  };
  // In the first row the user's Hidden=true goes and X-GNOME-Autostart-enabled=true appears; in
  // the second the foreign Exec is replaced, the delay key stays and Name is taken from launch.
  const Case cases[] = {
      {"# mine\n[Desktop Entry]\nType=Application\nName=Mine\nExec=/opt/example/app --background --verbose\n"
       "X-GNOME-Autostart-Delay=15\nHidden=true\n",
       {"# mine", "Name=Mine", "Exec=/opt/example/app --background --verbose", "X-GNOME-Autostart-Delay=15",
        "X-GNOME-Autostart-enabled=true"}},
      // Another copy's entry starts this program from now on.
      {"[Desktop Entry]\nExec=/opt/old/app --background\nX-GNOME-Autostart-Delay=15\n"
       "X-GNOME-Autostart-enabled=false\n",
       {"Exec=/opt/example/app --background", "X-GNOME-Autostart-Delay=15", "Name=Example App"}},
  };
  for (const auto& c : cases) {
    write_text(entry, c.before);
    ASSERT_TRUE(enable_launch_at_login(launch)) << c.before;
    EXPECT_EQ(enabled(), "enabled") << read_text(entry);
    // The leading newline lets each kept line match only as a whole line, the first one included.
    const std::string after = "\n" + read_text(entry);
    for (const auto& line : c.kept) EXPECT_NE(after.find("\n" + line + "\n"), std::string::npos) << line << after;
    // No Hidden key may remain at all, not even Hidden=false.
    EXPECT_EQ(after.find("Hidden"), std::string::npos) << after;
  }

  // A link from a folder of dotfiles stays a link; its file is switched on.
  fs::remove(entry);
  write_text(home / "dotfiles" / "app.desktop", "[Desktop Entry]\nExec=/opt/example/app --background\nHidden=true\n");
  // The entry is a symlink into dotfiles; enabling must write into the target file instead of
  // replacing the link.
  fs::create_symlink(home / "dotfiles" / "app.desktop", entry);
  ASSERT_TRUE(enable_launch_at_login(launch));
  EXPECT_TRUE(fs::is_symlink(entry));
  EXPECT_EQ(enabled(), "enabled") << read_text(home / "dotfiles" / "app.desktop");
}

TEST_F(LaunchAtLogin, WhatCannotBeReadOrWrittenIsAnError) {
  fs::create_directories(entry.parent_path());
  ASSERT_EQ(::mkfifo(entry.c_str(), 0600), 0);
  EXPECT_EQ(enabled().rfind("error: ", 0), 0u) << "a FIFO is answered at once, never waited on";
  fs::remove(entry);

  fs::remove_all(home / "config");
  // A regular file where the autostart folder belongs makes creating the folder fail, and the
  // error must carry the OS error marker.
  write_text(home / "config" / "autostart", "a file where the folder belongs");
  auto enabled_now = enable_launch_at_login(launch);
  ASSERT_FALSE(enabled_now);
  EXPECT_NE(enabled_now.error().find("(os error "), std::string::npos) << enabled_now.error();

  const LoginLaunch not_utf8{"com.example.app", "Example", "/opt/\xff/app", {}};
  EXPECT_FALSE(enable_launch_at_login(not_utf8));
}

TEST_F(LaunchAtLogin, TheSessionStartsTheProgramWithItsArguments) {
  // Names that the Exec rules must quote or escape; a "%" in the program's
  // path, which GIO looks for before it expands "%%", too, and an "=" beside
  // it.
  const fs::path folder = home / "My Apps $HOME `x` \"q\" \\ it's 100% a=b";
  const fs::path log = home / "calls.log";
  // The fake program records each call's arguments in the log, which are compared with launch.args
  // below to show the quoting survives GIO's unescaping.
  testing::write_executable(folder / "app", testing::fake_program_script(log, "exit 0"));
  launch.program = folder / "app";
  launch.args = {"--background", "50% & more"};
  ASSERT_TRUE(enable_launch_at_login(launch));
  EXPECT_EQ(enabled(), "enabled") << read_text(entry);

  // As a desktop session does it: GIO reads the entry and starts its Exec.
  GDesktopAppInfo* info = g_desktop_app_info_new_from_filename(entry.c_str());
  ASSERT_NE(info, nullptr) << read_text(entry);
  GError* error = nullptr;
  const bool started = g_app_info_launch(G_APP_INFO(info), nullptr, nullptr, &error);
  // Released before the assertion, so the object is not leaked when launching fails.
  g_object_unref(info);
  ASSERT_TRUE(started) << (error ? error->message : "");
  // Polls up to 600 times at 50 ms, about 30 seconds, because the started program writes the log
  // on its own schedule.
  for (int i = 0; i < 600 && testing::read_fake_calls(log).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  const auto calls = testing::read_fake_calls(log);
  ASSERT_EQ(calls.size(), 1u) << read_text(entry);
  EXPECT_EQ(calls[0].args, launch.args);
}

}  // namespace
}  // namespace tallowick::platform
