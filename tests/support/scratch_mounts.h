#pragma once
// File systems that a test mounts for itself, as root, in a mount namespace of its own
// process, so that nothing it mounts shows elsewhere: a FUSE view of a folder, where files
// cannot be nameless, another whose reads fail, a small ext4 whose writing back fails, and
// a small tmpfs that fills. Each is unmounted with its owner. Where one cannot be had (no
// root, no FUSE, no loop devices), why() says so and the test skips.
#include <optional>
#include <ostream>
#include <string>

#include "tests/support/test_support.h"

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

// `view` shows the folder `source` read-only through the tests' own FUSE file system,
// `program` (failing_reads_fs), where a file whose name holds ".eio-at-N." fails every
// read from byte N on with EIO, as a failing disk or network share does.
class FailingReadsView : public ScratchMount {
 public:
  FailingReadsView(const std::string& program, const std::string& source, const std::string& view);
};

// An ext4 of 64 MiB mounted at `folder`, its image on a tmpfs of 8 MiB beside it: once
// more than that is written back, syncing it fails (EIO or ENOSPC), as on a full thin device.
class FailingDisk : public ScratchMount {
 public:
  explicit FailingDisk(const std::string& folder);
};

// A tmpfs of `size` (as mount takes it: "24m") mounted at `folder`: a small disk that fills.
class SmallDisk : public ScratchMount {
 public:
  SmallDisk(const std::string& folder, const std::string& size);
};

// Where a test's outputs go: a folder of its own, or one seen through FUSE, where files
// cannot be nameless and so are written under a hidden name until they are complete. The
// folder belongs to the unprivileged user (kUser).
enum class Place { kLocal, kFuse };

class PlaceFolder {
 public:
  explicit PlaceFolder(Place place);
  bool ready() const { return !view_ || view_->ready(); }
  const std::string& why() const { return view_->why(); }
  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  test_support::TempDir dir_;
  std::optional<FuseView> view_;  // declared after the folder, so unmounted before it goes
  std::string path_;
};

// For test names: "Local" or "Fuse".
std::string PlaceName(Place place);
inline void PrintTo(Place place, std::ostream* out) { *out << PlaceName(place); }
