// Shared by the mount-table and file-system operations of this library.
#ifndef QUORSDK_FS_INTERNAL_H
#define QUORSDK_FS_INTERNAL_H

#include <cstdio>
#include <memory>
#include <mntent.h>

#include "quorsdk/fs.h"

namespace quorsdk {

// The kernel's mount table.
inline constexpr const char *kMountTable = "/proc/mounts";

// Line buffer handed to getmntent_r; longer lines are dropped by the C library.
inline constexpr int kMountLineSize = 4096;

// Type names indexed by FSType; empty where a code has no name.
extern const char kFSTypeNames[FS_TYPE_MAX][32];

struct MountTableCloser {
	void operator()(FILE *fp) const { endmntent(fp); }
};
using UniqueMountTable = std::unique_ptr<FILE, MountTableCloser>;

} // namespace quorsdk

#endif
