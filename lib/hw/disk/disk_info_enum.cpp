/*
 * Gathers disks of every selected kind into one new list. The filter's mask picks container bits
 * from kOrder, and each picked kind is appended by QUORDiskInfoEnumByPortType in table order. One
 * failing kind frees the whole list and gives -1. Otherwise the total number of disks is returned.
 */
#include <cstdint>
#include <memory>

#include "disk_internal.h"
#include "disk_list_internal.h"
#include "quorhw/disk_info.h"
#include "quorhw/disk_port.h"

namespace {

// Pairs a container bit of the mask with the port type that is enumerated for it.
struct Selection {
	uint32_t bit;
	DiskPortType type;
};

// The order in which the kinds of disks are listed.
constexpr Selection kOrder[] = {
	{DISK_CONTAINER_INTERNAL, DISK_PORT_TYPE_INTERNAL}, {DISK_CONTAINER_EUNIT, DISK_PORT_TYPE_EUNIT},
	{DISK_CONTAINER_M2, DISK_PORT_TYPE_CACHE},          {DISK_CONTAINER_REMOVABLE, DISK_PORT_TYPE_USB},
	{DISK_CONTAINER_ESATA, DISK_PORT_TYPE_ESATA},       {DISK_CONTAINER_SYSTEM, DISK_PORT_TYPE_SYSTEM},
};

} // namespace

extern "C" int DiskInfoEnum(const DiskEnumFilter *filter, DiskInfoList **list)
{
	if (!list) {
		QLOG(LOG_ERR, "bad parameters");
		return -1;
	}
	// A missing filter or a missing mask selects every kind.
	const uint32_t mask = filter && filter->mask ? *filter->mask : UINT32_MAX;
	DiskInfoList *head = nullptr;
	int total = 0;
	bool failed = false;
	for (const auto &s : kOrder) {
		if (!(mask & s.bit))
			continue;
		// No sleep info is passed, so a temperature is read from each disk that is not removable
		// (unless running in a virtual machine).
		int n = QUORDiskInfoEnumByPortType(&head, s.type, nullptr);
		if (n < 0)
			failed = true;
		else
			total += n;
	}
	// *list is written only on success; after a failure the caller's pointer keeps its old value.
	if (failed) {
		QUORDiskInfoListFree(head);
		return -1;
	}
	*list = head;
	return total;
}
