// The first-run wizard's hand-over to the status panel, over and over in one
// program: each round runs the wizard to its end with the shipped server,
// enters the status panel ("进入 Tallowick") and waits for the running server
// there, then stops the server and opens the wizard again (Ctrl+Shift+O).
// The hand-over is where the page asks the most of the program at once (the
// route change, the status refresh, the start of the heartbeat); a fault in
// how the program answers the page ends the program there sooner or later.
#include <gtest/gtest.h>

#include "testing/interface_window.h"

namespace tallowick {
namespace {

using namespace std::chrono_literals;

class HandOver : public testing::InterfaceWindow {
 protected:
  // The wizard from its first page to its last, with no command shims and no
  // launch at login.
  void run_wizard() {
    ASSERT_TRUE(present("#ob-welcome", 60s)) << shown();
    ASSERT_TRUE(press("#ob-start")) << shown();
    ASSERT_TRUE(fill("#ob-agreement-input", "我已知晓")) << shown();
    ASSERT_TRUE(press("#ob-agree")) << shown();
    ASSERT_TRUE(present("#ob-llm")) << shown();
    ASSERT_TRUE(press("#ob-llm-next")) << shown();
    ASSERT_TRUE(present("#ob-im")) << shown();
    ASSERT_TRUE(press("#ob-im-next")) << shown();
    ASSERT_TRUE(present("#ob-cli")) << shown();
    for (const char* id : {"#ob-cli-full", "#ob-cli-short", "#ob-autostart"}) {
      page().run("const e = document.querySelector(arguments[0]); if (e.checked) e.click(); return null;",
                 Json::array({id}));
    }
    ASSERT_TRUE(press("#ob-install")) << shown();
    ASSERT_TRUE(present("#ob-done", 120s)) << shown();
  }
};

TEST_F(HandOver, TheWizardHandsOverToTheStatusPanel50TimesInARow) {
  if (!enter()) return;
  open({});
  for (int round = 1; round <= 50; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_NO_FATAL_FAILURE(run_wizard());
    ASSERT_TRUE(press("#ob-enter")) << shown();
    ASSERT_TRUE(badge_becomes("运行中")) << shown();
    EXPECT_FALSE(present("#wizard", 0ms));
    ASSERT_EQ(page().invoke("tallowick_service_stop", {{"workspaceId", "default"}})["ok"], true) << shown();
    page().run("window.dispatchEvent(new KeyboardEvent('keydown', {key: 'O', ctrlKey: true, shiftKey: true}));"
               "return null;");
  }
}

}  // namespace
}  // namespace tallowick
