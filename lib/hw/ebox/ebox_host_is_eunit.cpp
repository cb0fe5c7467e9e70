/*
 * Returns 1 when unit access is permitted and the host directory's info file has a non-empty
 * device list; an overlong path gives 0.
 */
#include <cstdio>

#include "quorhw/ebox.h"

extern "C" int EBoxHostIsEunit(const char *sysfs_dir)
{
	if (!sysfs_dir)
		return 0;
	if (!QUOREBoxIsPermitted())
		return 0;
	char path[QUOR_EBOX_PATH_MAX];
	int n = snprintf(path, sizeof(path), "%s%s", sysfs_dir, SZF_EBOX_INFO_FILE);
	if (n < 0 || n >= static_cast<int>(sizeof(path)))
		return 0;
	char list[QUOR_EBOX_DEVICE_LIST_SIZE] = {};
	return EBoxInfoValueGet(SZK_EBOX_DEVICE_LIST, path, list, sizeof(list)) && list[0] != '\0';
}
