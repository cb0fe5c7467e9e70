/*
 * Scans the base directory for regular files ending in ".cfg" and validates each one. Paths of
 * valid files are appended to the caller's list, and invalid files are moved into the error
 * directory. Names that fail the path check are skipped and left in place.
 */
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "raii.h"
#include "servicecfg_internal.h"

namespace {

constexpr const char kSuffix[] = ".cfg";
// Equals 4, because sizeof also counts the terminating NUL.
constexpr size_t kSuffixLen = sizeof(kSuffix) - 1;

// Moves an invalid base file aside so that it hides no other service.
void MoveAside(const char *name, const char *path)
{
	char target[PATH_MAX];
	snprintf(target, sizeof(target), "%s/%s", quorsdk::kServiceCfgErrorDir, name);
	// The rename is tried even when mkdir fails, e.g. because the directory already exists.
	if (mkdir(quorsdk::kServiceCfgErrorDir, 0755) != 0)
		QLOG(LOG_ERR, "Failed to mkdir [%s] errno=%d/%m", quorsdk::kServiceCfgErrorDir, errno);
	else
		chmod(quorsdk::kServiceCfgErrorDir, 0755); // 0755 whatever the caller's umask
	if (rename(path, target) != 0)
		QLOG(LOG_ERR, "Failed to move file [%s] to [%s] errno=%d/%m", path, target, errno);
}

} // namespace

extern "C" int QUORServiceCfgEnum(SzList **paths)
{
	if (!paths) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueSzList names(QLIBCSzListAlloc(1024));
	if (!names) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	// The list is passed by address so the enumerator can grow it, then taken back so the guard
	// frees it on every return.
	SzList *list = names.release();
	int found = QLIBCFileEnumDir(quorsdk::kServiceCfgBaseDir, nullptr, &list, QLIBC_FILE_MATCH_REGULAR);
	names.reset(list);
	if (found < 0)
		return -1;
	for (int i = 0; i < names->count; ++i) {
		const char *name = QLIBCSzListGet(names.get(), i);
		size_t len = strlen(name);
		// Skips names shorter than the suffix or not ending in it, e.g. "nfs.conf".
		if (len < kSuffixLen || strcmp(name + len - kSuffixLen, kSuffix) != 0)
			continue;
		// Directory entry names are at most 255 bytes.
		char service[256];
		snprintf(service, sizeof(service), "%.*s", static_cast<int>(len - kSuffixLen), name);
		char path[PATH_MAX];
		// ".cfg", "..cfg" and "...cfg" name no service: they are left alone.
		if (QUORServiceCfgConfigPathGet(SERVICE_CFG_TYPE_BASE, service, path, sizeof(path)) != 0)
			continue;
		// An invalid file keeps its full name when moved, e.g. "bad.cfg" goes to
		// "/usr/quor/etc/quorservice.d/error/bad.cfg".
		if (QUORServiceCfgValidate(path) != 0) {
			MoveAside(name, path);
			continue;
		}
		// A failed push returns -1 and leaves the paths pushed so far in the caller's list.
		if (QLIBCSzListPush(paths, path) < 0)
			return -1;
	}
	return 0;
}
