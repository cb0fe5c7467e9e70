#include <cstdio>
#include <cstring>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "quorhw/disk.h"
#include "quorhw/disk_temp.h"

namespace {

enum class State { Running, Other, Unreadable };

// First line of the kernel's state file of one physical disk.
State DiskState(const char *szName)
{
	if (!quorhw::disk::IsSafeName(szName)) {
		QUOR_DISK_BAD_ARG("IsSafeName(szName)");
		return State::Unreadable;
	}
	char path[256];
	if (snprintf(path, sizeof(path), SZF_SYS_BLOCK_DEVICE_STATE_FMT, szName) >= static_cast<int>(sizeof(path)))
		return State::Unreadable;
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp)
		return State::Unreadable;
	char line[1024];
	if (!fgets(line, sizeof(line), fp.get()))
		return State::Unreadable;
	return strncmp(line, "running", strlen("running")) == 0 ? State::Running : State::Other;
}

} // namespace

extern "C" int QUORDiskIsRunning(const char *szDiskPath)
{
	if (!szDiskPath)
		return 0;
	SzList *disks = nullptr;
	if (QUORDiskPhysicalListGet(szDiskPath, &disks) != 0) {
		QLOG(LOG_ERR, "Failed to get physical disk list from %s\n", szDiskPath);
		return 0;
	}
	qlibc::UniqueSzList owner(disks);
	for (int i = 0; i < disks->count; ++i) {
		// A disk whose state cannot be read ends the test: asking the next
		// one could report a device as running while one of its disks is gone.
		switch (DiskState(QLIBCSzListGet(disks, i))) {
		case State::Running:
			return 1;
		case State::Unreadable:
			return 0;
		case State::Other:
			break;
		}
	}
	return 0;
}
