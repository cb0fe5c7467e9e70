#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "qlibc/keyvalue.h"
#include "qlibc/proc.h"
#include "quorhw/disk.h"

namespace {

// /tmp is writable by everyone: only a trusted register is believed, and it is
// read through the descriptor that was checked.
int OpenTrustedRegister()
{
	return quorhw::disk::OpenRootOwnedFile(SZF_DISK_ERASING_PID);
}

} // namespace

extern "C" int QUORDiskIsSecureErasing(const char *szDiskPath)
{
	if (!szDiskPath) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return 0;
	}
	qlibc::UniqueFd fd(OpenTrustedRegister());
	if (!fd)
		return 0;
	char path[64];
	snprintf(path, sizeof(path), "/proc/self/fd/%d", fd.get());
	char value[1024];
	if (QLIBCFileGetKeyValue(path, szDiskPath, value, sizeof(value), 0) <= 0)
		return 0;
	errno = 0;
	char *end = nullptr;
	long pid = strtol(value, &end, 10);
	if (end == value || errno != 0 || pid <= 0 || pid > INT_MAX)
		return 0;
	return QLIBCProcIsPidAlive(static_cast<pid_t>(pid));
}
