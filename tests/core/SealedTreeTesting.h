#pragma once
// Read-only trees for removal tests. Tests here may run as root, whose capabilities
// ignore file permissions; withoutPermissionOverrides() drops them in the calling
// process so that a read-only folder stops root as it stops any owner.
#include <linux/capability.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace kelmar::testing::SealedTree {

// Drops every capability of this process (irreversible; call in a forked child).
inline bool withoutPermissionOverrides() {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {};
  return ::syscall(SYS_capset, &header, data) == 0;
}

// <root>/sealed/{file, sub/{deep, link -> outside}} with every file and folder made
// read-only (r-x for folders, r-- for files). `outside` is a file the link points at.
inline void make(const std::filesystem::path& root, const std::filesystem::path& outside) {
  namespace fs = std::filesystem;
  fs::create_directories(root / "sub");
  std::ofstream(root / "file") << "sealed";
  std::ofstream(root / "sub" / "deep") << "sealed";
  fs::create_symlink(outside, root / "sub" / "link");
  ::chmod((root / "file").c_str(), 0444);
  ::chmod((root / "sub" / "deep").c_str(), 0444);
  ::chmod((root / "sub").c_str(), 0555);
  ::chmod(root.c_str(), 0555);
}

inline mode_t modeOf(const std::filesystem::path& path) {
  struct stat info {};
  ::lstat(path.c_str(), &info);
  return info.st_mode & 07777;
}

}  // namespace kelmar::testing::SealedTree
