#include "qlibc/error.h"
#include "qlibc/feature.h"
#include "quorhw/disk.h"
#include "quorhw/ebox.h"

extern "C" int QUORDiskIsSataDisk(const char *disk)
{
	if (!disk) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	int protocol = QUORDiskScsiProtocolGet(disk);
	if (protocol == 1)
		return 1;
	if (protocol != 0)
		return 0;
	// Undetermined: only a model that takes SAS disks leaves room for doubt.
	return QLIBCConfSupportSas() ? 0 : 1;
}
