/*
 * Lists running processes whose command line or stat line contains pattern, by enumerating the
 * directories of /proc and testing each numeric name with QLIBCProcMatch. When process 1 is in
 * docker, only processes that are also in docker count. With pids null it returns 1 at the first
 * match and 0 when none match; otherwise it fills up to max pids and returns how many.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/szlist.h"
#include "raii.h"

namespace {

// The pid named by the first seven characters of a /proc entry, or 0.
int PidOfName(const char *name)
{
	// Longer names are cut, so "12345678" reads as 1234567.
	char digits[8] = {};
	strncpy(digits, name, sizeof(digits) - 1);
	char *end = nullptr;
	errno = 0;
	long pid = strtol(digits, &end, 10);
	if (errno != 0 || end == digits || pid <= 0)
		return 0;
	return static_cast<int>(pid);
}

} // namespace

extern "C" int QLIBCProcPs(const char *pattern, int *pids, int max)
{
	if (!pattern || (pids && max < 1)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		QLOG(LOG_ERR, "Bad parameters");
		return -1;
	}
	SzList *list = QLIBCSzListAlloc(256);
	if (!list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		QLOG(LOG_ERR, "Fail to allocate list");
		return -1;
	}
	// The enumeration may move the block; list always holds the current one.
	int count = QLIBCFileEnumDir("/proc", nullptr, &list, QLIBC_FILE_MATCH_DIR);
	qlibc::UniqueSzList owner(list);
	if (count < 0) {
		QLOG(LOG_ERR, "Fail to enum /proc");
		return -1;
	}
	const bool inContainer = QLIBCProcIsInDocker(1) == 1;
	int found = 0;
	for (int i = 0; i < count; ++i) {
		const char *name = QLIBCSzListGet(list, i);
		if (!name)
			continue;
		int pid = PidOfName(name);
		if (pid == 0 || !QLIBCProcMatch(pid, pattern))
			continue;
		if (inContainer && !QLIBCProcIsInDocker(pid))
			continue;
		if (!pids)
			return 1;
		pids[found++] = pid;
		if (found >= max)
			break;
	}
	return found;
}
