/*
 * Writes the disk name of a device path, with its partition number removed, into szDevName via
 * QUORDevPartitionGet; 0, or -1 on bad input or failure.
 */
#include <cstring>

#include "disk_internal.h"
#include "quorhw/disk.h"

extern "C" int QUORDevNameGet(const char *szPath, char *szDevName, int cbDevName)
{
	if (!szPath || !szDevName || cbDevName <= 0) {
		QLOG(LOG_ERR, "Incorrect parameter");
		return -1;
	}
	// Room for all of szPath is required, even though the name written is never longer.
	if (static_cast<size_t>(cbDevName) < strlen(szPath) + 1) {
		QLOG(LOG_ERR, "cbDevName should be longer than string length of szPath");
		return -1;
	}
	if (QUORDevPartitionGet(quorhw::disk::SkipDevDir(szPath), szDevName, cbDevName) < 0) {
		QLOG(LOG_ERR, "Failed to remove the partion number of %s", szPath);
		return -1;
	}
	return 0;
}
