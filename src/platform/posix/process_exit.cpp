#include "platform/process_exit.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <thread>

namespace tallowick::platform {

void exit_now(int code) {
  std::fflush(nullptr);
  ::_exit(code);
}

void end_by_signals_to_end_after(std::function<void()> before) {
  sigset_t signals;
  sigemptyset(&signals);
  int taken = 0;
  for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
    // One ignored by whoever started us (SIGINT of a job started with "&"
    // by a script) stays ignored: blocked, it would be kept and taken.
    struct sigaction now {};
    if (::sigaction(signal, nullptr, &now) == 0 && now.sa_handler == SIG_IGN) continue;
    sigaddset(&signals, signal);
    ++taken;
  }
  if (taken == 0) return;
  ::pthread_sigmask(SIG_BLOCK, &signals, nullptr);
  std::thread([signals, before = std::move(before)] {
    int signal = 0;
    while (::sigwait(&signals, &signal) != 0) {
    }
    before();
    std::fflush(nullptr);
    ::signal(signal, SIG_DFL);
    sigset_t this_one;
    sigemptyset(&this_one);
    sigaddset(&this_one, signal);
    ::pthread_sigmask(SIG_UNBLOCK, &this_one, nullptr);
    ::raise(signal);
    ::_exit(128 + signal);
  }).detach();
}

}  // namespace tallowick::platform
