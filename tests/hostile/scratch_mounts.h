#pragma once
// File systems that a test mounts for itself, as root, in a mount namespace of its own
// process, so that nothing it mounts shows elsewhere: a FUSE view of a folder, where files
// cannot be nameless, and a small ext4 whose writing back fails. Each is unmounted with
// its owner. Where one cannot be had (no root, no FUSE, no loop devices), why() says so
// and the test skips.
#include <string>

class ScratchMount {
 public:
  ~ScratchMount();
  ScratchMount(const ScratchMount&) = delete;
  ScratchMount& operator=(const ScratchMount&) = delete;

  bool ready() const { return why_.empty(); }
  const std::string& why() const { return why_; }

 protected:
  ScratchMount() = default;
  // Runs `command` through the shell, quietly; false, with why() set, when it fails.
  bool Run(const std::string& command, const char* what);
  // Mount points to unmount, the last one first.
  std::string mounted_[2];
  std::string why_;
};

// `view` shows the folder `source` through bindfs, to every user.
class FuseView : public ScratchMount {
 public:
  FuseView(const std::string& source, const std::string& view);
};

// An ext4 of 64 MiB mounted at `folder`, its image on a tmpfs of 8 MiB beside it: once
// more than that is written back, syncing it fails (EIO or ENOSPC), as on a full thin device.
class FailingDisk : public ScratchMount {
 public:
  explicit FailingDisk(const std::string& folder);
};
