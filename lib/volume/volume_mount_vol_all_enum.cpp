/*
 * Builds one list of internal and external volumes. Mask 0 or the internal bit gives the sorted
 * internal list, and the external bits add matching table rows after it, unsorted. A failure on
 * the external part is only logged, and the internal list is still returned.
 */
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/volume.h"

extern "C" VolumeInfo *QUORVolumeMountVolAllEnum(int first_only, int mask, int flags)
{
	VolumeInfo *list = nullptr;
	if (mask == 0 || (mask & VOLUME_LOCATION_MASK_INTERNAL))
		list = QUORVolumeMountVolInfoEnum(first_only, flags);
	// With mask 0 only internal volumes come back; external ones need an explicit bit.
	if (!(mask & VOLUME_LOCATION_MASK_EXTERNAL))
		return list;

	// External volumes follow the internal ones, in table order.
	int32_t external = mask & VOLUME_LOCATION_MASK_EXTERNAL;
	VolumeTableFilter filter = {QUORVolumeTableLocationFilter, &external};
	VolumeTableRow *rows = nullptr;
	if (QUORVolumeTableEnum(&rows, &filter) < 0) {
		QLOG(LOG_ERR, "Fail to enum volume table");
		QLOG(LOG_ERR, "Fail to enum external volume");
		return list;
	}
	// flags is 0 here, so the caller's flags apply only to internal volumes.
	if (QUORVolumeInfoListGet(&list, rows, first_only, 0) < 0) {
		QLOG(LOG_ERR, "Fail to get vol info list by vol tab list");
		QLOG(LOG_ERR, "Fail to enum external volume");
	}
	QUORVolumeTableFree(rows);
	return list;
}
