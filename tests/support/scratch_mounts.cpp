#include "tests/support/scratch_mounts.h"

#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "tests/support/child_process.h"

namespace {

// Once a process: later mounts stay in it, and go with it if a test dies.
std::string EnterOwnMountNamespace() {
  static const std::string why = [] {
    if (geteuid() != 0) return std::string("mounting takes root");
    if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
      return std::string("no mount namespace of its own");
    return std::string();
  }();
  return why;
}

std::string Quoted(const std::string& path) { return "'" + path + "'"; }

// Why a FUSE file system cannot be mounted here; empty when it can.
std::string WhyNoFuse() {
  const std::string why = EnterOwnMountNamespace();
  if (!why.empty()) return why;
  if (access("/dev/fuse", R_OK | W_OK) != 0) return "no /dev/fuse";
  return std::string();
}

}  // namespace

ScratchMount::~ScratchMount() {
  for (int i = 1; i >= 0; --i)
    // One that will not go goes with the test's mount namespace.
    if (!mounted_[i].empty() && std::system(("umount " + Quoted(mounted_[i]) + " >/dev/null 2>&1").c_str()) != 0) {
    }
}

bool ScratchMount::Run(const std::string& command, const char* what) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) == 0) return true;
  why_ = std::string(what) + " failed";
  return false;
}

FuseView::FuseView(const std::string& source, const std::string& view) {
  why_ = WhyNoFuse();
  if (!why_.empty()) return;
  std::filesystem::create_directories(view);
  if (Run("bindfs -o allow_other " + Quoted(source) + " " + Quoted(view), "bindfs")) mounted_[0] = view;
}

// The file system answers once it is mounted: it leaves for the background only then.
FailingReadsView::FailingReadsView(const std::string& program, const std::string& source, const std::string& view) {
  why_ = WhyNoFuse();
  if (!why_.empty()) return;
  std::filesystem::create_directories(view);
  if (Run(Quoted(program) + " " + Quoted(source) + " " + Quoted(view), "failing_reads_fs")) mounted_[0] = view;
}

FailingDisk::FailingDisk(const std::string& folder) {
  why_ = EnterOwnMountNamespace();
  if (!why_.empty()) return;
  if (access("/dev/loop-control", R_OK | W_OK) != 0) {
    why_ = "no loop devices";
    return;
  }
  const std::string backing = folder + ".backing";
  const std::string image = backing + "/image";
  std::filesystem::create_directories(backing);
  std::filesystem::create_directories(folder);
  if (!Run("mount -t tmpfs -o size=8m tmpfs " + Quoted(backing), "mounting a tmpfs")) return;
  mounted_[0] = backing;
  if (!Run("truncate -s 64M " + Quoted(image) + " && mkfs.ext4 -q -F " + Quoted(image), "mkfs.ext4") ||
      !Run("mount -o loop " + Quoted(image) + " " + Quoted(folder), "mounting the ext4 image"))
    return;
  mounted_[1] = folder;
}

SmallDisk::SmallDisk(const std::string& folder, const std::string& size) {
  why_ = EnterOwnMountNamespace();
  if (!why_.empty()) return;
  std::filesystem::create_directories(folder);
  if (Run("mount -t tmpfs -o size=" + size + " tmpfs " + Quoted(folder), "mounting a tmpfs")) mounted_[0] = folder;
}

// Given away as root; the tests that act as the user skip without root anyway.
PlaceFolder::PlaceFolder(Place place) : path_(dir_.path()) {
  if (place == Place::kFuse) {
    std::filesystem::create_directory(dir_ / "files");
    view_.emplace(dir_ / "files", dir_ / "view");
    path_ = dir_ / "view";
  }
  for (const std::string& folder : {dir_.path(), dir_ / "files"})
    if (chown(folder.c_str(), kUser, kUserGroup) != 0) {
      // Not root, or no "files" in a local place: nothing to give away.
    }
}

std::string PlaceName(Place place) { return place == Place::kLocal ? "Local" : "Fuse"; }
