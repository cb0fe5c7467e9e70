/*
 * Type names indexed by FSType code. Classify compares mount types with the fuse.quorrbkzvfs
 * entry, so changing that text changes which mounts are recognised.
 */
#include "fs_internal.h"

namespace quorsdk {

const char kFSTypeNames[FS_TYPE_MAX][32] = {
	"vfat", // 0
	"ext3", // 1
	"ext4", // 2
	"btrfs", // 3
	"", // 4
	"ntfs", // 5
	"cifs", // 6
	"hfsplus", // 7
	"iso9660", // 8
	"udf", // 9
	"glusterfs", // 10
	"ubifs", // 11
	"gvfs", // 12
	"", // 13: known by its statfs magic only
	"nfs", // 14
	"", // 15
	"", // 16
	"", // 17
	"exfat", // 18
	"ext2", // 19
	"fuse.quorrbkzvfs", // 20
	"", // 21
	"fuse.quordedup-fused", // 22
};

} // namespace quorsdk
