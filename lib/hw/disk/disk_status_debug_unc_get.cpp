/*
 * Reads the disk's debug UNC value as an integer through the shared integer getter.
 */
#include "disk_status_debug_internal.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskStatusDebugUncGet(const char *szDiskPath, int *pValue)
{
	return quorhw::disk::StatusDebugIntGet(szDiskPath, SZK_DISK_DEBUG_UNC, pValue, __FILE_NAME__, __LINE__);
}
