/*
 * Returns a disk's EBox unit name, or -1 when EBox use is not permitted.
 */
#include "quorhw/ebox.h"

extern "C" int QUORDiskEBoxNameGet(const char *disk, char *buf, int len)
{
	if (!disk || !buf || !QUOREBoxIsPermitted())
		return -1;
	return QUORDiskEBoxNameLookup(disk, buf, len);
}
