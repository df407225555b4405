#include "diagnostics/python_diagnosis.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "backend/test_fixture.h"
#include "core/clock.h"
#include "python_env/bundled_server.h"
#include "testing/standin.h"

namespace tallowick {
namespace {

namespace fs = std::filesystem;

// A listener that never accepts: connections wait in its queue, where
// took_connection() finds them.
class SilentListener {
 public:
  // Port 0 lets the kernel pick a free loopback port, which getsockname reads back.
  SilentListener() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(fd_, 8) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      throw std::runtime_error("listener");
    }
    port_ = ntohs(address.sin_port);
  }
  ~SilentListener() { close(); }
  std::uint16_t port() const { return port_; }
  // The socket is non-blocking, so this returns false at once when no connection is queued; each
  // true takes one queued connection off.
  bool took_connection() const {
    const int connection = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) return false;
    ::close(connection);
    return true;
  }
  // Can be called more than once. After it, connections to the port are refused.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

class PythonDiagnosisTest : public BackendTest {
 protected:
  fs::path server_dir = tmp / "server";

  // server_dir is never created here, so the runtime check fails unless a test fills the folder.
  void SetUp() override { bundled.dir = server_dir; }

  // Makes `id` the current workspace, its .env naming `port`.
  void current_workspace(const std::string& id, std::uint16_t port) {
    testing::write_text(root / "state.json", R"({"currentWorkspaceId":")" + id + R"(","workspaces":[]})");
    testing::write_text(workspace(id) / ".env", "API_PORT=" + std::to_string(port) + "\n");
  }
  // The timestamp is now minus age, so a negative age puts it in the future.
  void write_beat(const std::string& id, double age, const std::string& phase, bool http_ready) {
    testing::write_text(workspace(id) / "data" / "backend.heartbeat",
                        R"({"pid":1,"timestamp":)" + std::to_string(static_cast<double>(unix_seconds()) - age) +
                            R"(,"phase":")" + phase + R"(","http_ready":)" + (http_ready ? "true" : "false") + "}");
  }
  // The report as compact JSON, its trace id and time taken out, and what
  // the diagnosis wrote to standard error.
  std::pair<std::string, std::string> diagnose() {
    ::testing::internal::CaptureStderr();
    DiagnosticReport report = diagnose_python_env(bundled, "ignored");
    std::string err = ::testing::internal::GetCapturedStderr();
    // Milliseconds give 13 digits and Unix seconds give 10.
    EXPECT_TRUE(std::regex_match(report.trace_id, std::regex(R"(pydiag-\d{13})"))) << report.trace_id;
    EXPECT_TRUE(std::regex_match(report.generated_at, std::regex(R"(\d{10})"))) << report.generated_at;
    report.trace_id = "T";
    report.generated_at = "G";
    return {to_json_text(to_json_value(report)), err};
  }
  static std::string offline_check(std::uint16_t port) {
    return R"({"id":"C0_BACKEND_OFFLINE","title":"后端服务","status":"warn","code":"BACKEND_NOT_RUNNING",)"
           R"("evidence":["port )" + std::to_string(port) +
           R"( unreachable"],"autoFix":false,"fixHint":"启动后端服务后可获得完整诊断信息"})";
  }
  // The platform is fixed as linux-x86_64, so these expected texts assume that machine.
  static std::string desktop_report(const std::string& summary, const std::string& checks) {
    return R"({"summary":")" + summary + R"(","contracts":[)" + checks +
           R"(],"environment":{"platform":"linux-x86_64","bundledPythonPath":null,"tallowickVersion":null},)"
           R"("traceId":"T","generatedAt":"G"})";
  }
};

TEST_F(PythonDiagnosisTest, OfflineReportChecksTheShippedRuntime) {
  // No one listens on this port, so the probe fails and the offline branch is taken.
  const std::uint16_t port = testing::unused_loopback_port();
  current_workspace("w", port);
  const std::string exe = (server_dir / "tallowick-server").string();
  const std::string runtime = (server_dir / "_internal").string();
  const std::string fail_head =
      R"({"id":"C1_BUNDLED_RUNTIME","title":"内置运行时","status":"fail","code":"RUNTIME_MISSING","evidence":[)";
  const std::string fail_tail = R"(],"autoFix":false,"fixHint":"请重装 Tallowick 以恢复内置运行时"})";
  const struct {
    const char* name;
    bool exe, runtime;
    std::string report;
  } cases[] = {
      {"neither", false, false,
       desktop_report("broken", fail_head + R"("missing: )" + exe + R"(","missing: )" + runtime + R"(")" + fail_tail +
                                    "," + offline_check(port))},
      {"executable only", true, false,
       desktop_report("broken", fail_head + R"("missing: )" + runtime + R"(")" + fail_tail + "," + offline_check(port))},
      {"both", true, true,
       desktop_report("healthy", R"({"id":"C1_BUNDLED_RUNTIME","title":"内置运行时","status":"pass","code":"RUNTIME_OK",)"
                                 R"("evidence":["binary: )" + exe + R"("],"autoFix":false,"fixHint":null},)" +
                                     offline_check(port))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The server folder is rebuilt for each case, so no case sees files from the case before.
    fs::remove_all(server_dir);
    fs::create_directories(server_dir);
    if (c.exe) testing::write_text(server_dir / "tallowick-server", "");
    if (c.runtime) fs::create_directories(server_dir / "_internal");
    const auto [report, err] = diagnose();
    EXPECT_EQ(report, c.report);
    EXPECT_EQ(err, "") << "a failed probe is silent";
  }

  // A heartbeat 31 s old counts for nothing, ready or not.
  write_beat("w", 31, "running", true);
  // The stale heartbeat changes nothing: the result equals the "both" case.
  EXPECT_EQ(diagnose().first, cases[2].report);
}

TEST_F(PythonDiagnosisTest, AStartingServerIsNotAskedAtAll) {
  SilentListener listener;
  current_workspace("w", listener.port());
  // A heartbeat from now, still initializing and not HTTP-ready, selects the starting branch.
  write_beat("w", 0, "initializing", false);
  EXPECT_EQ(diagnose().first,
            desktop_report("healthy", R"({"id":"C0_BACKEND_STARTING","title":"后端服务","status":"warn",)"
                                      R"("code":"BACKEND_STARTING","evidence":["phase: initializing, port )" +
                                          std::to_string(listener.port()) +
                                          R"("],"autoFix":false,"fixHint":"后端正在启动，请稍后再试"})"));
  // Nothing was queued, so not even the connection probe was made.
  EXPECT_FALSE(listener.took_connection());

  // "starting" while the port is ready (the beat from the future is fresh):
  // the port is probed as usual, and found closed.
  write_beat("w", -100, "starting", true);
  listener.close();
  const auto [report, err] = diagnose();
  EXPECT_NE(report.find("BACKEND_API_UNREACHABLE"), std::string::npos) << report;
}

TEST_F(PythonDiagnosisTest, AServerThatKeepsFailingIsAskedTwiceThenReportedUnreachable) {
  testing::StandinServer server(workspace("w"), {{"TALLOWICK_STANDIN_DIAGNOSTICS_STATUS", "500"}});
  testing::write_text(root / "state.json", R"({"currentWorkspaceId":"w","workspaces":[]})");
  for (int i = 0; i < 500 && !read_heartbeat("w"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  const auto [report, err] = diagnose();
  EXPECT_EQ(report, desktop_report("healthy", R"({"id":"C0_BACKEND_OFFLINE","title":"后端服务","status":"warn",)"
                                              R"("code":"BACKEND_API_UNREACHABLE","evidence":["heartbeat ok, port )" +
                                                  std::to_string(server.port()) +
                                                  " API unreachable \u2014 retrying may help\"],\"autoFix\":false,"
                                                  R"("fixHint":"后端进程正在运行但 API 暂时不可达，请稍后重试"})"));
  EXPECT_EQ(err, "[diagnose] backend API unreachable after 2 attempts (port=" + std::to_string(server.port()) +
                     "): HTTP 500 Internal Server Error\n");
  // Two requests, the second after the pause.
  std::vector<double> at;
  const std::string out = server.output();
  const std::regex line(R"(diagnostics request \d+ at (\d+\.\d+))");
  for (std::sregex_iterator it(out.begin(), out.end(), line), end; it != end; ++it) at.push_back(std::stod((*it)[1]));
  ASSERT_EQ(at.size(), 2u) << out;
  EXPECT_GE(at[1] - at[0], 1.4);
}

TEST_F(PythonDiagnosisTest, TheServersOwnDiagnosisIsPassedOn) {
  testing::StandinServer server(workspace("w"));
  testing::write_text(root / "state.json", R"({"currentWorkspaceId":"w","workspaces":[]})");
  const auto [report, err] = diagnose();
  const Json j = Json::parse(report);
  EXPECT_EQ(j["summary"], "healthy");
  EXPECT_EQ(j["contracts"][0]["id"], "S1_SERVER");
  EXPECT_EQ(j["contracts"][0]["evidence"][1], "port " + std::to_string(server.port()));
  // The bundled Python path stays null even when the server's answer carries one.
  EXPECT_EQ(j["environment"]["bundledPythonPath"], nullptr) << "never taken from the server";
  EXPECT_EQ(j["environment"]["tallowickVersion"], "1.27.5");
  EXPECT_EQ(err, "");
}

TEST_F(PythonDiagnosisTest, ARefusalAfterTheProbeEndsTheAsking) {
  // The listener goes away once the probe has reached it: the request that
  // follows is refused.
  auto listener = std::make_unique<SilentListener>();
  const std::uint16_t port = listener->port();
  current_workspace("w", port);
  write_beat("w", 0, "running", true);
  // Once the probe's connection arrives, the listener closes, so the GET that follows is refused.
  std::thread closer([&] {
    while (!listener->took_connection()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    listener->close();
  });
  ::testing::internal::CaptureStderr();
  const DiagnosticReport report = diagnose_python_env(bundled, "");
  const std::string err = ::testing::internal::GetCapturedStderr();
  // Joined before the checks, so the listener is surely closed.
  closer.join();
  // The fresh, ready heartbeat turns the refusal into the unreachable warning.
  EXPECT_EQ(report.contracts.at(0).code, "BACKEND_API_UNREACHABLE");
  EXPECT_NE(err.find("[diagnose] connection refused on port " + std::to_string(port) + "\n"), std::string::npos)
      << err;
}

// Any answer that is not an object gives the empty report. Checks are read from "checks" and
// written as "contracts". A mistyped field takes its default: status "pass", empty strings,
// autoFix false, fixHint null. Non-string evidence is dropped, a non-object entry becomes a
// default check, and unknown members are ignored.
TEST(DiagnosticReportConversion, EveryMissingOrMistypedMemberFallsBack) {
  const std::string empty =
      R"({"summary":"healthy","contracts":[],"environment":{"platform":"","bundledPythonPath":null,)"
      R"("tallowickVersion":null},"traceId":"","generatedAt":""})";
  const struct {
    std::string answer, report;
  } cases[] = {
      {"{}", empty},
      {"[]", empty},
      {R"("text")", empty},
      {R"({"summary":1,"checks":{},"environment":[]})", empty},
      {R"({"checks":[{"status":2,"evidence":["a",1,"b"],"autoFix":"yes","fixHint":3,"id":4},7],)"
       R"("environment":{"platform":"win","tallowickVersion":1,"bundledPythonPath":"p"},"summary":"broken","x":1})",
       R"({"summary":"broken","contracts":[{"id":"","title":"","status":"pass","code":"","evidence":["a","b"],)"
       R"("autoFix":false,"fixHint":null},{"id":"","title":"","status":"pass","code":"","evidence":[],)"
       R"("autoFix":false,"fixHint":null}],"environment":{"platform":"win","bundledPythonPath":null,)"
       R"("tallowickVersion":null},"traceId":"","generatedAt":""})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(to_json_text(to_json_value(build_diagnostic_report(Json::parse(c.answer)))), c.report) << c.answer;
  }
}

TEST_F(PythonDiagnosisTest, TheExportIsNamedAfterItsTraceAndIndented) {
  current_workspace("w", testing::unused_loopback_port());
  // No one listens on the port and the runtime folder is missing, so the report is broken.
  const auto path = export_python_diagnostic_report(bundled, "");
  ASSERT_TRUE(path) << path.error();
  const std::string name = fs::path(*path).filename().string();
  EXPECT_EQ(fs::path(*path).parent_path(), root / "runtime" / "reports");
  ASSERT_TRUE(std::regex_match(name, std::regex(R"(python-diagnostic-pydiag-\d{13}\.json)"))) << name;
  const std::string text = testing::read_text(*path);
  const Json j = Json::parse(text);
  EXPECT_EQ("python-diagnostic-" + j["traceId"].get<std::string>() + ".json", name);
  EXPECT_EQ(text, to_pretty_json_text(j));
  // Two-space indentation, with summary and contracts first.
  EXPECT_TRUE(text.starts_with("{\n  \"summary\": \"broken\",\n  \"contracts\": [\n    {\n      \"id\": "));
  EXPECT_NE(text.back(), '\n');

  fs::remove_all(root / "runtime");
  // A file named runtime blocks the reports folder, so creating it fails with ENOTDIR's text.
  testing::write_text(root / "runtime", "a file");
  const auto refused = export_python_diagnostic_report(bundled, "");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "创建报告目录失败: Not a directory (os error 20)");
}

}  // namespace
}  // namespace tallowick
