/*
 * Checks the disk's driver against "mv14xx\n" through the shared DiskIsDriver test.
 */
#include "disk_mv_driver_internal.h"
#include "quorhw/disk.h"

extern "C" int QUORDiskIsMv1475Driver(const char *szDiskPath)
{
	return quorhw::disk::DiskIsDriver(szDiskPath, "mv14xx\n", __FILE_NAME__);
}
