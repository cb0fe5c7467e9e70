/*
 * Reads a volume's attribute number from an extended attribute on its root directory. Paths
 * outside internal and X volumes, a missing or empty attribute and other read errors all leave the
 * default 1 and return 0. Only bad arguments, a root that cannot be resolved or a value that does
 * not parse as a number return -1.
 */
#include <cerrno>
#include <cstdio>
#include <sys/xattr.h>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/volume.h"

namespace {
constexpr const char *kAttrName = "user.quor.vol.attr";
}

extern "C" int QUORVolumeAttributeGet(const char *path, int32_t *attr)
{
	if (!path || !attr) {
		QLOG(LOG_ERR, "Bad Parameter.");
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	VolumeRoot root;
	if (QUORVolumePathRootGet(path, &root) < 0)
		return -1;
	*attr = 1;
	// Roots of other types never carry the attribute, so they keep the default 1.
	if (root.path_type != VOLUME_PATH_INTERNAL && root.path_type != VOLUME_PATH_X) {
		QLOG(LOG_INFO, "Device location[%d] of path[%s] is not internal, so it wouldn't check volume attribute on it",
		     root.path_type, root.root);
		return 0;
	}
	char value[1024] = {};
	// A value larger than the 1024-byte buffer makes getxattr fail with ERANGE; that is logged and
	// the default stays.
	ssize_t n = getxattr(root.root, kAttrName, value, sizeof(value));
	if (n < 0) {
		if (errno != ENODATA)
			QLOG(LOG_INFO, "Failed to get xattr[%s] on path[%s], errno:[%d]", kAttrName, root.root, errno);
		return 0;
	}
	if (n == 0)
		return 0;
	// The writer stores one terminating byte after the number.
	value[n - 1] = '\0';
	int parsed;
	if (sscanf(value, "%d", &parsed) != 1) {
		QLOG(LOG_ERR, "Failed to read formatted data from string, errno:[%d], szValue:[%s]", errno, value);
		return -1;
	}
	*attr = parsed;
	return 0;
}
