/*
 * Reads the disk's debug life value as an int through the shared number lookup, recording any
 * error against this file.
 */
#include "disk_status_debug_internal.h"
#include "quorhw/disk_attr.h"

extern "C" int QUORDiskStatusDebugLifeGet(const char *szDiskPath, int *pValue)
{
	return quorhw::disk::StatusDebugIntGet(szDiskPath, SZK_DISK_DEBUG_LIFE, pValue, __FILE_NAME__, __LINE__);
}
