#pragma once
// Removes named temporary files when the program is ended by SIGINT, SIGTERM or SIGHUP,
// then lets the signal end it as it would have. Many files may be watched at once, each
// watched and forgotten from any thread; the signal may arrive on any thread.
#include <cstddef>
#include <string_view>

// While armed, one file: a signal removes `name` in the folder open as `folder`. Signals
// that are ignored or handled elsewhere are left so. The watch ends with its owner.
class RemovalOnSignal {
 public:
  // Names longer than this are not watched; the temporary files' names are far shorter.
  static constexpr std::size_t kMaxName = 63;

  RemovalOnSignal() = default;
  ~RemovalOnSignal() { Disarm(); }
  RemovalOnSignal(const RemovalOnSignal&) = delete;
  RemovalOnSignal& operator=(const RemovalOnSignal&) = delete;

  // Watches `name` in place of what was watched before. When more files are watched at
  // once than the program ever writes, the excess is not: a later conversion in the same
  // folder removes what a signal leaves.
  void Arm(int folder, std::string_view name);
  void Disarm();

 private:
  int slot_ = -1;
};
