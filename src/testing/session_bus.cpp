/*
 * Starts a private dbus-daemon for a test and serves fake D-Bus services on it, each from a thread
 * of its own. PrivateSessionBus writes an open bus configuration into its temporary directory,
 * starts the daemon and reads the address it prints. Each FakeBusService hands its State to a
 * thread that connects, registers one object, owns the name and then runs a GLib main loop. The
 * constructor blocks until that thread reports ready or a failure, and the destructor quits the
 * loop and joins. Method calls are answered from the spec and added to State::calls under the
 * mutex.
 */
#include "testing/session_bus.h"

#include <gio/gio.h>

#include <condition_variable>
#include <mutex>
#include <stdexcept>
#include <thread>

namespace tallowick::testing {

namespace {

// Takes ownership of the GError and frees it; a null error gives "unknown error".
std::string take_error(GError* error) {
  std::string text = error != nullptr ? error->message : "unknown error";
  if (error != nullptr) g_error_free(error);
  return text;
}

GDBusConnection* connect(const std::string& address) {
  GError* error = nullptr;
  // MESSAGE_BUS_CONNECTION registers with the daemon, so the connection gets a unique name and can
  // own names and call services by name.
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                           G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &error);
  if (bus == nullptr) throw std::runtime_error("cannot connect to the test bus: " + take_error(error));
  // With exit-on-close off, the bus closing, as when the daemon is killed first, does not end the
  // test process.
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  return bus;
}

void disconnect(GDBusConnection* bus) {
  g_dbus_connection_close_sync(bus, nullptr, nullptr);
  g_object_unref(bus);
}

GVariant* parse_variant(const std::string& text) {
  GError* error = nullptr;
  // A null type lets the text carry its own types, as "(@u 1,)" does.
  GVariant* v = g_variant_parse(nullptr, text.c_str(), nullptr, nullptr, &error);
  if (v == nullptr) throw std::runtime_error("bad GVariant text '" + text + "': " + take_error(error));
  return v;
}

}  // namespace

PrivateSessionBus::PrivateSessionBus() {
  const auto config = dir_ / "bus.conf";
  // The policy lets any connection own any name, send anywhere and eavesdrop, so the fake services
  // need no rules of their own; the daemon listens on a socket in the temporary directory.
  write_text(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n"
             "  <type>session</type>\n"
             "  <listen>unix:dir=" + dir_.path().string() + "</listen>\n"
             "  <auth>EXTERNAL</auth>\n"
             "  <policy context=\"default\">\n"
             "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
             "    <allow eavesdrop=\"true\"/>\n"
             "    <allow own=\"*\"/>\n"
             "  </policy>\n"
             "</busconfig>\n");
  platform::Command cmd{.program = "dbus-daemon",
                        .args = {"--config-file=" + config.string(), "--nofork", "--nopidfile", "--print-address=1"}};
  cmd.out = platform::Stdio::pipe();
  cmd.err = platform::Stdio::null();  // its notes on resource limits
  auto child = platform::spawn(cmd);
  if (!child) throw std::runtime_error("cannot start dbus-daemon: " + child.error());
  daemon_.emplace(std::move(*child));
  auto out = daemon_->take_stdout();
  char c = 0;
  // The address and a line break, once the bus accepts connections.
  while (out && out->read_some(&c, 1).value_or(0) == 1 && c != '\n') address_ += c;
  if (address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

PrivateSessionBus::~PrivateSessionBus() {
  if (daemon_) {
    (void)daemon_->kill();
    (void)daemon_->wait();
  }
}

// Shared by a FakeBusService and its thread: calls, ready and failure are guarded by mutex and
// announced through changed; spec and address are set before the thread starts.
struct FakeBusService::State {
  FakeServiceSpec spec;
  std::string address;
  mutable std::mutex mutex;
  mutable std::condition_variable changed;
  std::vector<BusCallRecord> calls;
  bool ready = false;
  std::string failure;
  GMainLoop* loop = nullptr;
  std::thread thread;

  void serve();
};

namespace {

void on_method_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                    GVariant* parameters, GDBusMethodInvocation* invocation, gpointer data) {
  auto& s = *static_cast<FakeBusService::State*>(data);
  g_autofree char* args = g_variant_print(parameters, TRUE);
  const auto refused = s.spec.refused.find(method);
  // Each refused call uses up one of the spec's count: with refused {"Notify", 2}, the first two
  // Notify calls get the error and the third gets its reply.
  if (refused != s.spec.refused.end() && refused->second > 0) {
    --refused->second;
    g_dbus_method_invocation_return_error(invocation, G_DBUS_ERROR, G_DBUS_ERROR_FAILED, "refused");
  } else {
    std::string reply = "()";
    if (auto it = s.spec.replies.find(method); it != s.spec.replies.end()) reply = it->second;
    GVariant* answer = parse_variant(reply);
    g_dbus_method_invocation_return_value(invocation, answer);
    g_variant_unref(answer);
  }
  // Seen by the test once the caller has its answer on the way.
  {
    std::lock_guard lock(s.mutex);
    // Refused and answered calls are both recorded, with the arguments printed with type
    // annotations.
    s.calls.push_back({sender != nullptr ? sender : "", method, args});
  }
  s.changed.notify_all();
}

GVariant* on_get_property(GDBusConnection*, const char*, const char*, const char*, const char* name, GError** error,
                          gpointer data) {
  auto& s = *static_cast<FakeBusService::State*>(data);
  auto it = s.spec.properties.find(name);
  if (it == s.spec.properties.end()) {
    g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", name);
    return nullptr;
  }
  return parse_variant(it->second);
}

const GDBusInterfaceVTable kVtable = {on_method_call, on_get_property, nullptr, {}};

}  // namespace

void FakeBusService::State::serve() {
  // A context of its own, made thread-default before connecting, so the connection's callbacks are
  // dispatched by this thread's main loop and not by the test's thread.
  GMainContext* context = g_main_context_new();
  g_main_context_push_thread_default(context);
  GDBusConnection* bus = nullptr;
  GDBusNodeInfo* node = nullptr;
  unsigned registration = 0;
  try {
    bus = connect(address);
    GError* error = nullptr;
    node = g_dbus_node_info_new_for_xml(("<node>" + spec.interface_xml + "</node>").c_str(), &error);
    if (node == nullptr) throw std::runtime_error("bad interface XML: " + take_error(error));
    // Only the first interface in the XML is registered, at spec.object_path, with this State as
    // the callbacks' user data.
    registration = g_dbus_connection_register_object(bus, spec.object_path.c_str(), node->interfaces[0], &kVtable,
                                                     this, nullptr, &error);
    if (registration == 0) throw std::runtime_error("cannot register the object: " + take_error(error));
    // DBUS_NAME_FLAG_DO_NOT_QUEUE; 1 is "primary owner".
    GVariant* owned = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                                  "org.freedesktop.DBus", "RequestName",
                                                  g_variant_new("(su)", spec.name.c_str(), 4u), G_VARIANT_TYPE("(u)"),
                                                  G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &error);
    if (owned == nullptr) throw std::runtime_error("cannot own " + spec.name + ": " + take_error(error));
    guint32 answer = 0;
    g_variant_get(owned, "(u)", &answer);
    g_variant_unref(owned);
    // Any answer other than primary owner, such as the name already being taken, fails the
    // service.
    if (answer != 1) throw std::runtime_error("cannot own " + spec.name);
  } catch (const std::exception& e) {
    std::lock_guard lock(mutex);
    failure = e.what();
  }
  {
    std::lock_guard lock(mutex);
    // The loop is made only on success, and ready is set under the same lock after any failure, so
    // the constructor sees a final outcome.
    if (failure.empty()) loop = g_main_loop_new(context, FALSE);
    ready = true;
  }
  changed.notify_all();
  if (loop != nullptr) g_main_loop_run(loop);
  // Teardown runs in reverse order of setup and only for what was made, whether the loop ran or
  // setup failed part way.
  if (registration != 0) g_dbus_connection_unregister_object(bus, registration);
  if (node != nullptr) g_dbus_node_info_unref(node);
  if (bus != nullptr) disconnect(bus);
  g_main_context_pop_thread_default(context);
  g_main_context_unref(context);
}

FakeBusService::FakeBusService(const PrivateSessionBus& bus, FakeServiceSpec spec) : state_(std::make_unique<State>()) {
  state_->spec = std::move(spec);
  state_->address = bus.address();
  state_->thread = std::thread([s = state_.get()] { s->serve(); });
  std::unique_lock lock(state_->mutex);
  // Blocks until serve has either started serving or recorded a failure.
  state_->changed.wait(lock, [&] { return state_->ready; });
  if (!state_->failure.empty()) {
    const std::string failure = state_->failure;
    lock.unlock();
    // On failure serve skips the loop and tears down, so the join returns and no thread is left
    // running when the exception leaves.
    state_->thread.join();
    throw std::runtime_error(failure);
  }
}

FakeBusService::~FakeBusService() {
  // The destructor runs only after a successful constructor, so loop is set; quitting it lets
  // serve tear down, and the join comes before the loop is freed.
  g_main_loop_quit(state_->loop);
  state_->thread.join();
  g_main_loop_unref(state_->loop);
}

std::vector<BusCallRecord> FakeBusService::calls() const {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

bool FakeBusService::wait_for_calls(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(state_->mutex);
  // Checks the count under the lock and wakes on each recorded call; false once limit passes with
  // fewer calls.
  return state_->changed.wait_for(lock, limit, [&] { return state_->calls.size() >= count; });
}

// Lists no registered items, reports a host as registered and protocol version 0; its methods get
// the default "()" reply.
FakeServiceSpec status_notifier_watcher_spec() {
  return {.name = "org.kde.StatusNotifierWatcher",
          .object_path = "/StatusNotifierWatcher",
          .interface_xml = R"(<interface name="org.kde.StatusNotifierWatcher">
  <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
  <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
  <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
  <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
  <property name="ProtocolVersion" type="i" access="read"/>
  <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
  <signal name="StatusNotifierHostRegistered"/>
</interface>)",
          .properties = {{"RegisteredStatusNotifierItems", "@as []"},
                         {"IsStatusNotifierHostRegistered", "true"},
                         {"ProtocolVersion", "0"}}};
}

FakeServiceSpec file_manager_spec() {
  return {.name = "org.freedesktop.FileManager1",
          .object_path = "/org/freedesktop/FileManager1",
          .interface_xml = R"(<interface name="org.freedesktop.FileManager1">
  <method name="ShowFolders"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItems"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
  <method name="ShowItemProperties"><arg type="as" direction="in"/><arg type="s" direction="in"/></method>
</interface>)"};
}

FakeServiceSpec notification_server_spec() {
  return {.name = "org.freedesktop.Notifications",
          .object_path = "/org/freedesktop/Notifications",
          .interface_xml = R"(<interface name="org.freedesktop.Notifications">
  <method name="Notify">
    <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
    <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
    <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
  </method>
  <method name="CloseNotification"><arg type="u" direction="in"/></method>
  <method name="GetCapabilities"><arg type="as" direction="out"/></method>
  <method name="GetServerInformation">
    <arg type="s" direction="out"/><arg type="s" direction="out"/><arg type="s" direction="out"/>
    <arg type="s" direction="out"/>
  </method>
</interface>)",
          .replies = {{"Notify", "(@u 1,)"},
                      {"GetCapabilities", "(['body'],)"},
                      {"GetServerInformation", "('fake', 'tests', '1', '1.2')"}}};
}

std::string call_on_bus(const PrivateSessionBus& bus, const std::string& service, const std::string& path,
                        const std::string& interface, const std::string& method, const std::string& args_text) {
  // Each call uses a connection of its own, closed after the answer, so it never shares one with a
  // FakeBusService.
  GDBusConnection* connection = connect(bus.address());
  GError* error = nullptr;
  // A failed call, the 10-second timeout included, comes back as text rather than an exception;
  // only a bad args_text throws, from parse_variant.
  GVariant* reply =
      g_dbus_connection_call_sync(connection, service.c_str(), path.c_str(), interface.c_str(), method.c_str(),
                                  parse_variant(args_text), nullptr, G_DBUS_CALL_FLAGS_NONE, 10000, nullptr, &error);
  std::string text;
  if (reply == nullptr) {
    text = "error: " + take_error(error);
  } else {
    g_autofree char* printed = g_variant_print(reply, TRUE);
    text = printed;
    g_variant_unref(reply);
  }
  disconnect(connection);
  return text;
}

}  // namespace tallowick::testing
