/*
 * Reports SAS as the protocol on a virtual machine and the default protocol otherwise; the path is
 * only checked for null.
 */
#include "disk_internal.h"
#include "qlibc/feature.h"
#include "quorhw/disk.h"

extern "C" int QUORDiskScsiProtocolGet(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return QUOR_DISK_PROTOCOL_DEFAULT;
	}
	// Virtual disks are presented as SAS.
	return QLIBCConfIsVirtualMachine() ? QUOR_DISK_PROTOCOL_SAS : QUOR_DISK_PROTOCOL_DEFAULT;
}
