// Code that ends processes by what they are (the orphan sweep) would reach
// any process of the machine, other people's tests and servers included. Its
// tests and benchmarks run in a PID namespace of their own with a /proc of
// its own (unshare --pid --fork --mount-proc), where the test process is pid
// 1 and sees only what it started itself. Mark such tests RUN_SERIAL as well
// (tallowick_test's SERIAL filter).
//
//   TEST_F(SweepTest, KillsTheServers) {
//     if (!testing::run_in_own_pid_namespace()) return;
//     ...  // from here on only inside the namespace
//   }
#pragma once

#include <string>
#include <vector>

namespace tallowick::testing {

// Whether the namespace also has a network of its own: a loopback interface
// nobody else uses, so that fixed ports (the server's 18900) are free.
enum class Network { Shared, Own };

// In the test's own run: runs the current test again, alone, in a new PID
// namespace, reports its failures (or its skip) as this test's and answers
// false. Skips the test when this machine does not permit the namespace.
// In that second run: true once it has made sure that /proc shows only the
// namespace (and, with a network of its own, brought its loopback up);
// false, with a failure, when it does not.
bool run_in_own_pid_namespace(Network network = Network::Shared);

// True when this process is pid 1 of a PID namespace whose /proc is its own.
bool inside_own_pid_namespace();

// `argv` (program first) as a command that runs it in a new PID namespace
// with its own /proc; when that command ends, everything in it ends.
std::vector<std::string> in_new_pid_namespace(const std::vector<std::string>& argv,
                                              Network network = Network::Shared);

// The variable that marks the run inside the namespace ("1").
inline constexpr const char* kPidNamespaceMark = "TALLOWICK_OWN_PID_NAMESPACE";

// Why this machine cannot run a command in a new PID namespace; empty when
// it can.
std::string pid_namespace_unavailable_reason(Network network = Network::Shared);

}  // namespace tallowick::testing
