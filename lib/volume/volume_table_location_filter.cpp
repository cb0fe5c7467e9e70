/*
 * Keeps a row whose location shares a bit with the int32 mask in arg; a NULL mask drops the row,
 * and a NULL row aborts.
 */
#include "quorsdk/volume.h"

extern "C" int QUORVolumeTableLocationFilter(VolumeTableRow *row, void *arg)
{
	if (!row)
		return VOLUME_TABLE_FILTER_ABORT;
	const auto *mask = static_cast<const int32_t *>(arg);
	if (!mask || (row->location & *mask) == 0)
		return VOLUME_TABLE_FILTER_DROP;
	return VOLUME_TABLE_FILTER_KEEP;
}
