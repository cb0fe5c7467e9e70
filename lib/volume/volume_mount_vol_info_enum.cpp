/*
 * Lists internal volumes sorted by volume number, applying the caller's flags. A NULL result is a
 * failure when the error state holds a volume table or volume info code, and an empty list
 * otherwise.
 */
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/volume.h"

extern "C" VolumeInfo *QUORVolumeMountVolInfoEnum(int first_only, int flags)
{
	int32_t mask = VOLUME_LOCATION_MASK_INTERNAL;
	VolumeTableFilter filter = {QUORVolumeTableLocationFilter, &mask};
	VolumeTableRow *rows = nullptr;
	if (QUORVolumeTableEnum(&rows, &filter) < 0) {
		QLOG(LOG_ERR, "Fail to enum volume table");
		QLIBC_ERR_RECORD(QLIBC_ERR_VOLUME_TABLE);
		return nullptr;
	}
	VolumeInfo *list = nullptr;
	if (QUORVolumeInfoListGet(&list, rows, first_only, flags) < 0) {
		QLOG(LOG_ERR, "Fail to get vol info list by vol tab list");
		QLIBC_ERR_RECORD(QLIBC_ERR_VOLUME_INFO);
		QUORVolumeTableFree(rows);
		return nullptr;
	}
	list = QUORVolumeMountVolInfoSort(list);
	// Callers tell "no volume" from a failure by the error state.
	QLIBC_ERR_RECORD(QLIBC_ERR_NONE);
	QUORVolumeTableFree(rows);
	return list;
}
