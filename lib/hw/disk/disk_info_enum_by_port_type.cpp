/*
 * Appends one record per disk on a port type to *list, reading a temperature only where that will
 * not wake a disk. QUORExternalDiskPortEnum gives the port's device names. QUORDiskInfoGet turns
 * each name into a DiskInfo, TemperatureWanted and the sleep info decide whether to read its
 * temperature, and the record is appended at the tail. Disks that fail are logged and skipped, so
 * the result counts only appended records. It is 0 when the port type is not in use and -1 when
 * the port cannot be listed.
 */
#include <cstring>

#include "../../util/raii.h"
#include "disk_internal.h"
#include "disk_list_internal.h"
#include "qlibc/error.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_info.h"
#include "quorhw/disk_port.h"
#include "quorhw/disk_temp.h"
#include "quorhw/ebox.h"

namespace {

// Linear search of the sleeping list by exact path.
bool InList(const DiskEnumSleepNode *node, const char *path)
{
	for (; node; node = node->next)
		if (strcmp(node->path, path) == 0)
			return true;
	return false;
}

// Reading the temperature wakes a sleeping disk, and removable disks are
// never asked.
bool TemperatureWanted(DiskPortType type, const char *path, const DiskEnumSleepInfo *sleep)
{
	// USB and unknown SD disks always get temperature 0.
	if (type == DISK_PORT_TYPE_USB || type == DISK_PORT_TYPE_UNKNOWN_SD)
		return false;
	if (!sleep)
		return true;
	// Only the value 1 means all disks sleep; with any other value, only eunit disks are checked
	// against the list.
	if (sleep->all_sleeping == 1)
		return false;
	if (type == DISK_PORT_TYPE_EUNIT)
		return !InList(sleep->eunit_sleeping, path);
	return true;
}

} // namespace

extern "C" int QUORDiskInfoEnumByPortType(DiskInfoList **list, DiskPortType type, const DiskEnumSleepInfo *sleep)
{
	if (!list) {
		QLOG(LOG_ERR, "bad parameters");
		return -1;
	}
	const int dualHead = QLIBCConfSupportDualHead();
	const int sas = QLIBCConfSupportSas();
	// Without eunit permission and without SAS, eunit ports are treated as empty, not failed.
	if (type == DISK_PORT_TYPE_EUNIT && !QUOREBoxIsPermitted() && !sas)
		return 0;

	// The enum call receives the list pointer's address. Ownership is therefore given up for the
	// call, and whatever pointer is left afterwards is retaken, so it is freed on every return. A
	// failed allocation skips the call and gives -1.
	qlibc::UniqueSzList names(QLIBCSzListAlloc(1024));
	SzList *raw = names.release();
	int rc = raw ? QUORExternalDiskPortEnum(type, &raw) : -1;
	names.reset(raw);
	if (rc != 0) {
		QLOG(LOG_ERR, "unable to enum internal sata devices, errno=0x%X", QLIBCErrorGet());
		return -1;
	}
	// An empty internal port is an error unless one of the three configurations below holds.
	if (type == DISK_PORT_TYPE_INTERNAL && names->count == 0) {
		// Appliances that boot from elsewhere may well have no internal disk.
		if (QLIBCConfIsRootOnIsolatedDisk() || QLIBCConfKeyIsYes("usbtorv") || dualHead)
			return 0;
		return -1;
	}

	const bool virtualMachine = QLIBCConfIsVirtualMachine();
	int count = 0;
	for (int i = 0; i < names->count; ++i) {
		const char *name = QLIBCSzListGet(names.get(), i);
		DiskInfo *info = nullptr;
		// Records that cannot be read are dropped without failing the whole port.
		if (QUORDiskInfoGet(name, &info) < 1) {
			QLOG(LOG_ERR, "Failed to get disk information %s", name);
			continue;
		}
		// In a virtual machine, or when the disk must not be woken, the temperature is 0.
		if (!virtualMachine && TemperatureWanted(type, info->path, sleep))
			info->temperature = QUORDiskTemperatureGet(info->path);
		else
			info->temperature = 0;
		// The record stays with this function when no node is allocated, so it is freed here.
		if (!quorhw::disk::DiskInfoListAppend(list, info)) {
			QLOG(LOG_ERR, "Failed to allocate, errno=%m");
			QUORDiskInfoFree(info);
			continue;
		}
		++count;
	}
	return count;
}
