/*
 * Expands each glob pattern and pushes the last path component of every match of a wanted port
 * type onto the caller's list. With no type list every type but invalid is wanted. A pattern with
 * no match is skipped. Any other glob error or a failed push returns -1, leaving the names pushed
 * so far in place.
 */
#include <cstring>
#include <glob.h>

#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_port.h"

namespace {

// True when a disk of this port type belongs in the list.
bool Wanted(DiskPortType type, const int *pTypes, int nTypes)
{
	if (!pTypes)
		return type != DISK_PORT_TYPE_INVALID;
	for (int i = 0; i < nTypes; ++i)
		if (pTypes[i] == type)
			return true;
	return false;
}

} // namespace

extern "C" int QUORDiskPathGlobAndPortCheck(const SzList *pPatterns, const int *pTypes, int nTypes, SzList **ppNames)
{
	// A type list needs a count of at least 1, and no list needs a count of 0.
	if (!pPatterns || !ppNames || !*ppNames || (pTypes && nTypes < 1) || (!pTypes && nTypes != 0)) {
		QLOG(LOG_ERR, "Bad parameter");
		return -1;
	}
	SzList *patterns = const_cast<SzList *>(pPatterns);
	for (int i = 0; i < patterns->count; ++i) {
		const char *pattern = QLIBCSzListGet(patterns, i);
		glob_t found = {};
		int rc = glob(pattern, 0, nullptr, &found);
		if (rc == GLOB_NOMATCH) {
			globfree(&found);
			continue;
		}
		if (rc != 0) {
			globfree(&found);
			if (rc == GLOB_ABORTED)
				QLOG(LOG_ERR, "read error :%s", pattern);
			else if (rc == GLOB_NOSPACE)
				QLOG(LOG_ERR, "out of memory to alloc glob function when looking for:%s", pattern);
			return -1;
		}
		for (size_t j = 0; j < found.gl_pathc; ++j) {
			// Only the text after the last slash is classified, so /sys/block/sda gives sda; a
			// match without a slash is skipped.
			const char *slash = strrchr(found.gl_pathv[j], '/');
			if (!slash)
				continue;
			const char *name = slash + 1;
			if (Wanted(QUORExternalDiskPortCheck(name), pTypes, nTypes) && QLIBCSzListPush(ppNames, name) < 0) {
				globfree(&found);
				QLOG(LOG_ERR, "out of memory to alloc glob function when looking for:%s", pattern);
				return -1;
			}
		}
		globfree(&found);
	}
	return 0;
}
