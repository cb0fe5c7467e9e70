/*
 * Lists the names of services that have a valid base file. It enumerates the base file paths, then
 * strips the directory and the ".cfg" suffix from each.
 */
#include <cstdio>
#include <cstring>

#include "qlibc/error.h"
#include "raii.h"
#include "servicecfg_internal.h"

extern "C" int QUORServiceEnum(SzList **names)
{
	if (!names) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueSzList paths(QLIBCSzListAlloc(1024));
	if (!paths) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	// The list is passed by address so the enumerator can grow it, then taken back so the guard
	// frees whatever it now points at.
	SzList *list = paths.release();
	int ret = QUORServiceCfgEnum(&list);
	paths.reset(list);
	if (ret != 0)
		return -1;
	for (int i = 0; i < paths->count; ++i) {
		const char *path = QLIBCSzListGet(paths.get(), i);
		const char *slash = strrchr(path, '/');
		const char *base = slash ? slash + 1 : path;
		size_t len = strlen(base);
		char name[255];
		// Drops the last four characters; e.g. "/usr/quor/etc/quorservice.d/nfs.cfg" gives "nfs".
		snprintf(name, sizeof(name), "%.*s", static_cast<int>(len > 4 ? len - 4 : 0), base);
		if (QLIBCSzListPush(names, name) < 0)
			return -1;
	}
	return 0;
}
