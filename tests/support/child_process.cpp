#include "tests/support/child_process.h"

#include <fcntl.h>
#include <grp.h>
#include <pthread.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <stdexcept>

ChildProcess::ChildProcess(const std::function<std::string()>& body) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error("fork failed");
  if (pid_ == 0) {
    close(fds[0]);
    std::string report;
    try {
      report = body();
    } catch (const std::exception& error) {
      report = std::string("uncaught exception: ") + error.what();
    }
    for (std::size_t done = 0; done < report.size();) {
      const ssize_t n = write(fds[1], report.data() + done, report.size() - done);
      if (n <= 0) break;
      done += static_cast<std::size_t>(n);
    }
    _exit(0);  // no exit handlers: they belong to the parent
  }
  close(fds[1]);
  report_fd_ = fds[0];
}

ChildProcess::~ChildProcess() {
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (report_fd_ >= 0) close(report_fd_);
}

ChildOutcome ChildProcess::Wait() {
  ChildOutcome outcome;
  char buffer[4096];
  ssize_t n;
  while ((n = read(report_fd_, buffer, sizeof buffer)) > 0)
    outcome.report.append(buffer, static_cast<std::size_t>(n));
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
  outcome.exited = WIFEXITED(status);
  outcome.signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
  return outcome;
}

ChildOutcome RunInChild(const std::function<std::string()>& body) { return ChildProcess(body).Wait(); }

uid_t UserOfThisProcess() { return uid_t{1} << 30 | static_cast<uid_t>(getpid()); }

bool BecomeUser(uid_t user, gid_t group) {
  return setgroups(0, nullptr) == 0 && setresgid(group, group, group) == 0 && setresuid(user, user, user) == 0;
}

SlotTaker::SlotTaker() {
  int go[2];
  int ready[2];
  if (pipe(go) != 0 || pipe(ready) != 0) return;
  pid_ = fork();
  if (pid_ == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);  // gone with its owner, even one killed
    close(go[1]);
    close(ready[0]);
    char told = 0;
    if (read(go[0], &told, 1) != 1) _exit(1);
    pthread_attr_t attributes;
    pthread_attr_init(&attributes);
    pthread_attr_setstacksize(&attributes, 64 << 10);
    for (bool full = false;;) {
      pthread_t thread;
      if (pthread_create(&thread, &attributes, [](void*) -> void* { for (;;) pause(); }, nullptr) == 0) continue;
      if (!full) full = write(ready[1], "!", 1) == 1;
      usleep(100);
    }
  }
  close(go[0]);
  close(ready[1]);
  go_ = go[1];
  ready_ = ready[0];
}

SlotTaker::~SlotTaker() {
  if (go_ >= 0) close(go_);
  if (ready_ >= 0) close(ready_);
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  waitpid(pid_, nullptr, 0);
}

bool SlotTaker::TakeAll() {
  char full = 0;
  return pid_ > 0 && write(go_, "!", 1) == 1 && read(ready_, &full, 1) == 1;
}
