/*
 * Checks the disk's driver against "mvSata\n" through the shared DiskIsDriver test.
 */
#include "disk_mv_driver_internal.h"
#include "quorhw/disk.h"

extern "C" int QUORDiskIsMvSocDriver(const char *szDiskPath)
{
	return quorhw::disk::DiskIsDriver(szDiskPath, "mvSata\n", __FILE_NAME__);
}
