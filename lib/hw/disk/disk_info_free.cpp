/*
 * Frees a disk record and pins the record's byte layout with compile-time checks.
 */
#include <cstddef>
#include <cstdlib>

#include "quorhw/disk_info.h"

extern "C" void QUORDiskInfoFree(DiskInfo *info)
{
	free(info);
}

// The record's layout is shared with callers built separately: keep it fixed.
static_assert(sizeof(DiskPathInfo) == 20, "five 32-bit fields");
// The name field takes 16 bytes, from offset 20 to 36.
static_assert(offsetof(DiskInfo, name) == 20, "name after path_info");
// The path field takes 128 bytes, from offset 36 to 164.
static_assert(offsetof(DiskInfo, path) == 36, "path after name");
static_assert(offsetof(DiskInfo, model) == 164, "model after path");
// Model and any padding take 132 bytes, and offset 296 is a multiple of 8 for the 64-bit size.
static_assert(offsetof(DiskInfo, size) == 296, "size 8-aligned after model");
static_assert(offsetof(DiskInfo, temperature) == 304, "temperature after size");
static_assert(offsetof(DiskInfo, secure_erasing) == 308, "secure_erasing after temperature");
static_assert(offsetof(DiskInfo, logical_block_size) == 312, "logical_block_size last");
// 312 plus 4 bytes is 316, which is padded to 320 so the size is a multiple of the 8-byte
// alignment.
static_assert(sizeof(DiskInfo) == 320, "no pointers, 8-aligned");
