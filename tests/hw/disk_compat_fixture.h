// One appliance for the compatibility and disk-action tests: model QS420 with
// internal disks sda-sdd, an eSATA disk sde and, on the next eSATA port, the
// expansion unit XU05-1 holding sdfa; each disk answers IDENTIFY through the disk
// stand-in. An M.2 card MC02 carrying nvme0n1 is there on request.
#ifndef TESTS_HW_DISK_COMPAT_FIXTURE_H
#define TESTS_HW_DISK_COMPAT_FIXTURE_H

#include <map>
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "ebox_fixture.h"
#include "fakeboard_client.h"
#include "fakedisk_client.h"
#include "files.h"
#include "sandbox.h"

namespace compat_test {

struct DiskSpec {
	const char *name;
	const char *model;
	const char *firmware;
	const char *vendor; // cached vendor text; nullptr: none (sysfs "ATA")
};

// The names bound by the disk stand-in; every test program preloads them all.
inline const std::vector<std::string> kDiskNames = {"sda", "sdb", "sdc", "sdd", "sde", "sdfa"};

// Host side: both stand-ins, and the directories the databases live in.
inline void Preload(harness::Sandbox &box)
{
	fakedisk::Preload(box, kDiskNames);
	fakeboard::Preload(box, FAKEDISK_SO);
	box.MakeDir("/var/lib/disk-compatibility");
	box.MakeDir("/var/lib/diskaction");
}

inline std::map<std::string, std::string> Settings()
{
	return {{"upnpmodelname", "QS420"},
		{"usbportcfg", "0x30000"},
		{"esataportcfg", "0x30"},
		{"internalportcfg", "0xf"},
		{"support_disk_compatibility", "yes"}};
}

constexpr unsigned kUnitHost = 9;

// A SATA disk in sysfs with its IDENTIFY block and, when given, its cached vendor.
inline void AddDisk(const DiskSpec &d, int host = -1)
{
	disk_test::SataDiskOptions o;
	o.host = host;
	o.model = std::string(d.model) + "\n";
	disk_test::AddSataDisk(d.name, o);
	fakedisk::Disk disk;
	disk.identify = fakedisk::Identify("SN-" + std::string(d.name), d.firmware, d.model);
	fakedisk::SetDisk(d.name, disk);
	if (d.vendor)
		disk_test::SetDiskAttr(d.name, "vendor", std::string(d.vendor) + "\n");
}

// A disk on SCSI host 9, which is the 9705 head of unit XU05-1.
inline void AddUnitDisk(const DiskSpec &d)
{
	AddDisk(d, kUnitHost);
	ebox_test::WriteInfo(kUnitHost, std::string("vendorid=1b4b\ndeviceid=88SE9705\nEMID=0\nUnique=XU05\n") +
						"quor_device_list=/dev/" + d.name + "\nerror_handle=no\n");
	fakeboard::AddChip(kUnitHost, fakeboard::Chip::k9705);
}

// /etc.defaults/VERSION with these lines.
inline void SetVersion(const std::string &text)
{
	harness::WriteText("/etc.defaults/VERSION", text);
}

// Card MC02 (the switch whose config word names it) with an NVMe controller
// two bridges below it: nvme0n1.
inline void AddCardNvme()
{
	const std::string card =
		disk_test::AddPciFunction("/sys/devices/pci0000:00", "0000:00:01.0", "0x111d", "0x806e", "", "", 1u << 7);
	const std::string ctrl = card + "/0000:01:00.0/0000:02:00.0";
	disk_test::AddNvme(ctrl, "nvme0", "nvme0n1");
}

} // namespace compat_test

#endif
