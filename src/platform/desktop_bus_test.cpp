// The layer's calls of desktop services on a private session bus.
#include <gtest/gtest.h>

#include "platform/desktop_open.h"
#include "platform/notifications.h"
#include "platform/session_bus.h"
#include "testing/fixtures.h"
#include "testing/session_bus.h"

namespace tallowick::platform {
namespace {

// Each test gets its own private session bus. bus is declared before address, so it already exists
// when its address is put into DBUS_SESSION_BUS_ADDRESS.
class DesktopBus : public ::testing::Test {
 protected:
  testing::PrivateSessionBus bus;
  testing::ScopedEnv address{"DBUS_SESSION_BUS_ADDRESS", bus.address()};
};

TEST_F(DesktopBus, NotificationsReachTheServiceWhenThereIsOne) {
  const DesktopNotification n{"Tallowick Desktop", "Tallowick", "Backend service has stopped"};
  // No service owns the notification name yet, and sending still succeeds.
  EXPECT_TRUE(send_desktop_notification(n)) << "no notification service is no error";

  testing::FakeBusService server(bus, testing::notification_server_spec());
  ASSERT_TRUE(send_desktop_notification(n));
  ASSERT_TRUE(send_desktop_notification(n));
  // The calls are checked only after both have been recorded by the fake service.
  ASSERT_TRUE(server.wait_for_calls(2));
  for (const auto& call : server.calls()) {
    EXPECT_EQ(call.method, "Notify");
    EXPECT_EQ(call.args,
              "('Tallowick Desktop', uint32 0, '', 'Tallowick', 'Backend service has stopped', @as [], @a{sv} {}, -1)");
  }
}

TEST_F(DesktopBus, WithoutASessionBusNothingIsSent) {
  // A bus address that leads nowhere: sending answers false, and the file manager counts as
  // unavailable.
  testing::ScopedEnv none("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/bus");
  EXPECT_FALSE(send_desktop_notification({"a", "b", "c"}));
  EXPECT_FALSE(session_bus_service_available("org.freedesktop.FileManager1"));
}

TEST_F(DesktopBus, TheFileManagerShowsTheItem) {
  // Running turns true only once the fake service owns the name.
  EXPECT_FALSE(session_bus_service_running("org.freedesktop.FileManager1"));
  testing::FakeBusService files(bus, testing::file_manager_spec());
  EXPECT_TRUE(session_bus_service_running("org.freedesktop.FileManager1"));
  EXPECT_TRUE(session_bus_service_available("org.freedesktop.FileManager1"));

  testing::TempDir tmp;
  const auto item = tmp / "a b; $(touch x) &.txt";
  testing::write_text(item, "x");
  ASSERT_TRUE(show_in_file_manager(tmp / "." / "a b; $(touch x) &.txt"));
  ASSERT_TRUE(files.wait_for_calls(1));
  const auto call = files.calls()[0];
  EXPECT_EQ(call.method, "ShowItems");
  // The path reaches the file manager without its "." and as a file URI with space and ';'
  // percent-encoded, while $, parentheses and & pass as they are.
  EXPECT_EQ(call.args, "(['file://" + tmp.path().string() + "/a%20b%3B%20$(touch%20x)%20&.txt'], '')");
}

}  // namespace
}  // namespace tallowick::platform
