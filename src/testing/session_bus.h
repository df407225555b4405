// A private session bus for one test (dbus-daemon with a configuration of its
// own: no service is ever started by the bus) and fake desktop services on
// it, for what this machine has no desktop for: the tray's host
// (StatusNotifierWatcher), the file manager, the notification server.
//
//   PrivateSessionBus bus;
//   FakeBusService files(bus, kFileManagerFake);
//   ... run the program with DBUS_SESSION_BUS_ADDRESS = bus.address() ...
//   files.wait_for_calls(1);
//   EXPECT_EQ(files.calls()[0].method, "ShowItems");
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process.h"
#include "testing/fixtures.h"

typedef struct _GVariant GVariant;

namespace tallowick::testing {

class PrivateSessionBus {
 public:
  PrivateSessionBus();
  ~PrivateSessionBus();
  PrivateSessionBus(const PrivateSessionBus&) = delete;
  PrivateSessionBus& operator=(const PrivateSessionBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  TempDir dir_;
  std::optional<platform::Child> daemon_;
  std::string address_;
};

// What a fake service is: its bus name, one object with one interface
// (introspection XML of that interface alone), fixed answers per method
// (GVariant text of the reply tuple; "()" when absent) and fixed properties
// (GVariant text).
struct FakeServiceSpec {
  std::string name;
  std::string object_path;
  std::string interface_xml;
  std::map<std::string, std::string> replies;
  // How many of the first calls of a method are refused with an error.
  std::map<std::string, std::size_t> refused;
  std::map<std::string, std::string> properties;
};

struct BusCallRecord {
  std::string sender;
  std::string method;
  std::string args;  // GVariant text of the arguments' tuple
};

// Serves the described service on the bus from a thread of its own, from construction
// (the name already owned) to destruction, and records every method call.
class FakeBusService {
 public:
  FakeBusService(const PrivateSessionBus& bus, FakeServiceSpec spec);
  ~FakeBusService();
  FakeBusService(const FakeBusService&) = delete;
  FakeBusService& operator=(const FakeBusService&) = delete;

  std::vector<BusCallRecord> calls() const;
  // True once at least `count` calls have come.
  bool wait_for_calls(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(30)) const;

  struct State;  // shared with the service's thread

 private:
  std::unique_ptr<State> state_;
};

// The three desktop services as the program uses them.
FakeServiceSpec status_notifier_watcher_spec();
FakeServiceSpec file_manager_spec();
FakeServiceSpec notification_server_spec();

// A method call on the bus from the test, waiting for the answer: its
// GVariant text, or the error's text after "error: ".
std::string call_on_bus(const PrivateSessionBus& bus, const std::string& service, const std::string& path,
                        const std::string& interface, const std::string& method, const std::string& args_text);

}  // namespace tallowick::testing
