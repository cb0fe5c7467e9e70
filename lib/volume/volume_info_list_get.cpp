/*
 * Turns volume table rows into a VolumeInfo chain. Rows rejected by Listed are skipped; each kept
 * row is parsed for its number and path type, its filesystem is queried for space, type and state,
 * and the node is pushed on the front, so the new chain runs opposite to the rows list. The chain
 * is then appended to whatever *list already holds. On an allocation or path-parse failure the
 * partial chain is freed and *list is left unchanged.
 */
#include <cstdlib>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/fs.h"
#include "quorsdk/volume.h"

namespace {

// Copies at most 31 bytes and always terminates, so a longer path is cut.
void CopyCut(char (&dst)[32], const char *src)
{
	size_t n = strnlen(src, sizeof(dst) - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

// Internal volumes and those on expansion units may be bricks or hidden by their attribute.
bool Listed(const VolumeTableRow *row, int flags)
{
	// USB, eSATA and other locations are listed without the brick and attribute checks.
	if (row->location != VOLUME_LOCATION_INTERNAL && row->location != VOLUME_LOCATION_EUNIT)
		return true;
	// Only a result of 1 means a brick; an error of -1 from the check lets the row through.
	if (QUORVolumeIsUsedByGlusterfs(row->mount_point) == 1 && !(flags & VOLUME_LIST_WITH_BRICK))
		return false;
	int32_t attr = 1;
	if (QUORVolumeAttributeGet(row->mount_point, &attr) == -1) {
		QLOG(LOG_ERR, "Failed to get volume attribute over [%s]", row->mount_point);
		return false;
	}
	// The 2 bit hides the volume unless the caller asks for it; the default 1 never hides it.
	if ((attr & 2) && !(flags & VOLUME_LIST_WITH_ATTR2))
		return false;
	return true;
}

} // namespace

extern "C" int QUORVolumeInfoListGet(VolumeInfo **list, VolumeTableRow *rows, int first_only, int flags)
{
	if (!list) {
		QLOG(LOG_ERR, "Bad parameters");
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	VolumeInfo *chain = nullptr;
	for (VolumeTableRow *row = rows; row; row = row->next) {
		auto *info = static_cast<VolumeInfo *>(calloc(1, sizeof(VolumeInfo)));
		if (!info) {
			QLOG(LOG_ERR, "Fail to allocate. errno=%m");
			QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
			QUORVolumeMountVolInfoFree(chain);
			return -1;
		}
		if (!Listed(row, flags)) {
			free(info);
			continue;
		}
		VolumePathInfo parsed;
		// A result of 0 for an unsupported prefix fails the whole call, not just this row.
		if (QUORVolumePathParse(row->mount_point, &parsed) < 1) {
			QLOG(LOG_ERR, "Failed to parse volume path: %s", row->mount_point);
			free(info);
			QUORVolumeMountVolInfoFree(chain);
			return -1;
		}
		FS_INFO *fs = nullptr;
		// A negative result is only logged; the volume is then reported unmounted with fs_type -1.
		int mounted = QUORFSInfoGet(row->mount_point, &fs);
		if (mounted < 0)
			QLOG(LOG_ERR, "Failed to get file system information: %s", row->mount_point);

		info->vol_num = parsed.vol_num;
		info->path_type = parsed.path_type;
		info->container = row->container;
		CopyCut(info->mount_path, row->mount_point);
		CopyCut(info->dev_path, row->dev_path);
		if (mounted > 0 && fs) {
			info->avail_bytes = fs->availBytes;
			info->total_bytes = fs->totalBytes;
			info->fs_type = fs->fsType;
			info->mounted = 1;
			// A volume is writable only when the table does not mark it crashed and its filesystem
			// is not read-only.
			info->writable = row->status != VOLUME_STATUS_CRASHED && fs->state != FS_STATE_READ_ONLY;
			QUORFSInfoFree(fs);
		} else {
			info->mounted = 0;
			info->writable = 0;
			info->avail_bytes = 0;
			info->total_bytes = 0;
			info->fs_type = -1;
		}
		info->next = chain;
		chain = info;
		// first_only stops after the first listed row, which may not be the first row of the
		// table.
		if (first_only)
			break;
	}
	// The chain is appended rather than replacing *list, so callers can gather internal and
	// external volumes into one list.
	if (!*list) {
		*list = chain;
	} else {
		VolumeInfo *tail = *list;
		while (tail->next)
			tail = tail->next;
		tail->next = chain;
	}
	return 0;
}
