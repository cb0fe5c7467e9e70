#include <cstdlib>
#include <memory>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "qlibc/feature.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_info.h"
#include "quorhw/disk_port.h"

namespace {

struct Candidate {
	bool parsed = false;
	bool taken = false;
	DiskPathInfo info = {};
};

// Install order: by unit, then by index (sdb before sdaa, not byte order).
bool Before(const Candidate &a, const Candidate &b)
{
	return a.info.unit != b.info.unit ? a.info.unit < b.info.unit : a.info.index < b.info.index;
}

bool SameRank(const Candidate &a, const Candidate &b)
{
	return a.info.unit == b.info.unit && a.info.index == b.info.index;
}

} // namespace

extern "C" int QUORExternalDiskPortEnumSystemInstall(SzList **names)
{
	if (!names) {
		QLOG(LOG_ERR, "device name list can not be NULL");
		return -1;
	}
	qlibc::UniqueSzList own(QLIBCSzListAlloc(1024));
	if (!own) {
		QLOG(LOG_ERR, "Failed to allocate list.");
		return -1;
	}
	DiskPortType type = DISK_PORT_TYPE_INTERNAL;
	if (QLIBCConfIsRootOnIsolatedDisk())
		type = DISK_PORT_TYPE_SYSTEM;
	else if (QLIBCConfSupportDualHead())
		type = DISK_PORT_TYPE_EUNIT;
	SzList *raw = own.release();
	int rc = QUORExternalDiskPortEnum(type, &raw);
	own.reset(raw);
	if (rc != 0) {
		QLOG(LOG_ERR, "Fail to enumerate the disks those can be used to install system.");
		return -1;
	}
	if (!*names) {
		QLOG(LOG_ERR, "device name list can not be NULL.");
		QLOG(LOG_ERR, "Fail to sort system disks");
		return -1;
	}

	const int count = own->count;
	std::unique_ptr<Candidate[]> disks(new (std::nothrow) Candidate[count > 0 ? count : 1]);
	if (!disks) {
		QLOG(LOG_ERR, "Failed to allocate list.");
		return -1;
	}
	for (int i = 0; i < count; ++i) {
		const char *name = QLIBCSzListGet(own.get(), i);
		disks[i].parsed = QUORDiskPathParse(name, &disks[i].info) == 0;
		// Names the caller already holds are not offered again.
		disks[i].taken = QLIBCSzListFind(*names, name) >= 0;
	}
	// Picks the first remaining name of the lowest rank each round; a name
	// that cannot be ranked against the candidate is passed over that round.
	for (;;) {
		int best = -1;
		for (int i = 0; i < count; ++i) {
			if (disks[i].taken)
				continue;
			if (best < 0) {
				best = i;
				continue;
			}
			if (!disks[best].parsed || !disks[i].parsed || SameRank(disks[i], disks[best])) {
				QLOG(LOG_ERR, "Failed to compare system disks.");
				continue;
			}
			if (Before(disks[i], disks[best]))
				best = i;
		}
		if (best < 0)
			return 0;
		if (QLIBCSzListPush(names, QLIBCSzListGet(own.get(), best)) < 0) {
			QLOG(LOG_ERR, "Failed to push system disks.");
			QLOG(LOG_ERR, "Fail to sort system disks");
			return -1;
		}
		disks[best].taken = true;
	}
}
