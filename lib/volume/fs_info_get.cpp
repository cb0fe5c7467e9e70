#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mntent.h>
#include <sys/statfs.h>

#include "fs_internal.h"
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorsdk/fs.h"

namespace {

// Copies at most 255 characters; dst (256 bytes) is zeroed beforehand.
void CopyField(char (&dst)[256], const char *src)
{
	if (!src)
		return;
	size_t n = strnlen(src, sizeof(dst) - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

int StateOf(const char *opts)
{
	if (opts && (strncmp(opts, "ro", 2) == 0 || strstr(opts, "corrupt")))
		return FS_STATE_READ_ONLY;
	return FS_STATE_NORMAL;
}

// The FSType of an entry from its own type name and the statfs magic of the
// path (the topmost mount); -1 for a kind the library does not know.
int Classify(const char *type, uint32_t magic)
{
	if (type && *type) {
		if (strcmp(type, "ext4") == 0)
			return FS_TYPE_EXT4;
		if (strcmp(type, "fuse.glusterfs") == 0)
			return FS_TYPE_GLUSTERFS;
		if (strcmp(type, "fuse.gvfsd-fuse") == 0)
			return FS_TYPE_GVFS;
		if (strcmp(type, quorsdk::kFSTypeNames[FS_TYPE_RBKZVFS]) == 0)
			return FS_TYPE_RBKZVFS;
		if (strcmp(type, "fuseblk.ntfs") == 0 || strcmp(type, "fuse.ntfs") == 0)
			return FS_TYPE_NTFS;
		if (strcmp(type, "fuse.quordedup-fused") == 0)
			return FS_TYPE_DEDUP;
	}
	switch (magic) {
	case 0x482b:
		return FS_TYPE_HFSPLUS;
	case 0x4d44:
		return FS_TYPE_VFAT;
	case 0x6969:
		return FS_TYPE_NFS;
	case 0x9660:
		return FS_TYPE_ISO9660;
	case 0xef53:
	case 0x01021994:
		return FS_TYPE_EXT3;
	case 0x15013346:
		return FS_TYPE_UDF;
	case 0x2011bab0:
		return FS_TYPE_EXFAT;
	case 0x24051905:
		return FS_TYPE_UBIFS;
	case 0x5346544e:
		return FS_TYPE_NTFS;
	case 0x61756673:
		return FS_TYPE_AUFS;
	case 0x9123683e:
		return FS_TYPE_BTRFS;
	case 0xfe534d42:
	case 0xff534d42:
		return FS_TYPE_CIFS;
	default:
		return -1;
	}
}

// Slot of an empty entry of infos whose wanted path is dir, searched once round
// from *cursor, which is left on the match; -1 when none.
int FindSlot(SzList *paths, FS_INFO **infos, int count, int *cursor, const char *dir)
{
	for (int k = 0; k < count; ++k) {
		int i = (*cursor + k) % count;
		if (infos[i])
			continue;
		const char *want = QLIBCSzListGet(paths, i);
		if (want && dir && strcmp(want, dir) == 0) {
			*cursor = i;
			return i;
		}
	}
	return -1;
}

// A record for path from its mount entry, or nullptr when the path answers no
// statfs or its kind is unknown; *oom tells an allocation failure apart.
FS_INFO *MakeRecord(const char *path, const struct mntent &ent, bool *oom)
{
	auto *info = static_cast<FS_INFO *>(calloc(1, sizeof(FS_INFO)));
	if (!info) {
		QLOG(LOG_ERR, "Failed to calloc for %s", path);
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		*oom = true;
		return nullptr;
	}
	CopyField(info->path, path);
	CopyField(info->device, ent.mnt_fsname);
	info->state = StateOf(ent.mnt_opts);
	struct statfs st;
	if (statfs(path, &st) != 0) {
		QLOG(LOG_ERR, "Failed to statfs %s", path);
		free(info);
		return nullptr;
	}
	info->availBytes = static_cast<uint64_t>(st.f_bavail) * static_cast<uint64_t>(st.f_bsize);
	info->totalBytes = static_cast<uint64_t>(st.f_blocks) * static_cast<uint64_t>(st.f_bsize);
	info->freeInodes = st.f_ffree;
	info->totalInodes = st.f_files;
	int type = Classify(ent.mnt_type, static_cast<uint32_t>(st.f_type));
	if (type < 0) {
		free(info);
		return nullptr;
	}
	info->fsType = type;
	return info;
}

} // namespace

extern "C" int FSInfoGetAll(SzList *paths, FS_INFO ***infos)
{
	if (!paths || !infos) {
		QLOG(LOG_ERR, "null input found in FSInfoGetAll()");
		if (infos)
			*infos = nullptr;
		return -1;
	}
	*infos = nullptr;
	quorsdk::UniqueMountTable table(setmntent(quorsdk::kMountTable, "r"));
	if (!table) {
		QLOG(LOG_ERR, "Failed to open /proc/mounts, errno=%m");
		return -1;
	}
	int count = paths->count;
	// At least one slot: an empty list is a valid question, not an allocation failure.
	auto **slots = static_cast<FS_INFO **>(calloc(count > 0 ? count : 1, sizeof(FS_INFO *)));
	if (!slots) {
		QLOG(LOG_ERR, "Failed to calloc for FS_INFO pointer array");
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	int found = 0;
	int cursor = 0;
	struct mntent ent;
	char line[quorsdk::kMountLineSize];
	while (count > 0 && getmntent_r(table.get(), &ent, line, sizeof(line))) {
		if (ent.mnt_type && strcmp(ent.mnt_type, "aufs") == 0)
			continue;
		int i = FindSlot(paths, slots, count, &cursor, ent.mnt_dir);
		if (i < 0)
			continue;
		bool oom = false;
		slots[i] = MakeRecord(QLIBCSzListGet(paths, i), ent, &oom);
		if (oom) {
			found = -1;
			break;
		}
		if (slots[i])
			++found;
	}
	if (found < 0) {
		for (int i = 0; i < count; ++i)
			free(slots[i]);
		free(slots);
		slots = nullptr;
	}
	*infos = slots;
	return found;
}

extern "C" int QUORFSInfoGet(const char *path, FS_INFO **info)
{
	if (!path || !info) {
		QLOG(LOG_ERR, "bad parameter");
		return -1;
	}
	SzList *paths = QLIBCSzListAlloc(1024);
	if (!paths)
		return -1;
	if (QLIBCSzListPush(&paths, path) < 0) {
		QLIBCSzListFree(paths);
		return -1;
	}
	FS_INFO **slots = nullptr;
	int ret = FSInfoGetAll(paths, &slots);
	if (slots)
		*info = slots[0];
	else
		QLOG(LOG_ERR, "FSInfoGetAll(): rgpFSInfo is NULL");
	QLIBCSzListFree(paths);
	free(slots);
	return ret;
}
