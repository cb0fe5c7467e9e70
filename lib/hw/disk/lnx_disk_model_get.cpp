/*
 * Reads a disk's model from sysfs, strips the newline and trims the padding in the caller's
 * buffer.
 */
#include <cstdio>
#include <cstring>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "qlibc/str.h"
#include "quorhw/disk.h"

extern "C" int QUORLnxDiskModelGet(const char *szDisk, char *szModel, int cbModel)
{
	if (!szDisk || !szModel || cbModel <= 0) {
		QLOG(LOG_ERR, "Bad parameters.");
		return -1;
	}
	// A bare name such as sda and a path such as /dev/sda both lead to the same sysfs directory.
	const char *slash = strrchr(szDisk, '/');
	const char *name = slash ? slash + 1 : szDisk;
	char path[4096];
	snprintf(path, sizeof(path), "/sys/block/%s/device/model", name);
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		QLOG(LOG_ERR, "Failed to open %s", path);
		return -1;
	}
	if (!fgets(szModel, cbModel, fp.get())) {
		QLOG(LOG_ERR, "Failed get disk model");
		return -1;
	}
	szModel[strcspn(szModel, "\n")] = '\0';
	// SCSI models are padded with blanks to their field's width.
	if (QLIBCStrTrim(szModel, nullptr, nullptr) <= 0)
		QLOG(LOG_ERR, "Failed to trim model %s.", szModel);
	// A failed trim is only logged, and the model as read is still returned with 0.
	return 0;
}
