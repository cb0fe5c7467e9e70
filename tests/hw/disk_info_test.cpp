// Disk records: the name parse (partition, index, unit, container, slot), the
// record builder over sysfs, and the list operations.
#include <csignal>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "disk_fixture.h"
#include "ebox_fixture.h"
#include "fakeboard_client.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/disk.h"
#include "quorhw/disk_info.h"
#include "quorhw/ebox.h"
#include "quorhw/m2card.h"
#include "sandbox.h"

// The hook preloads the fake board driver into the sandbox it is given; the string argument is
// unused.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	// Expansion units exist only where the board driver permits them.
	fakeboard::Preload(box);
}

namespace {

namespace fs = std::filesystem;
using namespace disk_test;

// Default disk options changed by set.
template <typename Fn> SataDiskOptions Options(Fn set)
{
	// Starts from the default options and lets the caller's function change only the fields a test
	// cares about.
	SataDiskOptions o;
	set(o);
	return o;
}

// The port maps of the model: sda-sdd and sdaa internal, sde eSATA, sdq and
// sdr USB, sdi a cache port.
void PlainAppliance()
{
	// Bits count disk letters from 0, so sda is bit 0 and sdaa bit 26. Internal 0x400000f sets
	// bits 0 to 3 and 26, eSATA 0x10 sets bit 4, USB 0x30000 sets bits 16 and 17, and cache 0x100
	// sets bit 8.
	SetQuorinfo({{"usbportcfg", "0x30000"},
		     {"esataportcfg", "0x10"},
		     {"internalportcfg", "0x400000f"},
		     {"cacheportcfg", "0x100"}});
}

// Returns the five parsed fields joined as index,container,unit,partition,slot. On a failed parse
// it returns "untouched 1" when the record still holds its fill pattern. rc, if given, receives
// the parse's return value.
std::string Parse(const char *disk, int *rc = nullptr)
{
	DiskPathInfo p;
	// Filling every byte with 0x5a makes an untouched index read 0x5a5a5a5a, so a failed parse
	// that wrote nothing can be told from one that did.
	memset(&p, 0x5a, sizeof(p));
	int r = QUORDiskPathParse(disk, &p);
	if (rc)
		*rc = r;
	if (r != 0)
		return "untouched " + std::to_string(p.index == 0x5a5a5a5a);
	return std::to_string(p.index) + "," + std::to_string(p.container) + "," + std::to_string(p.unit) + "," +
	       std::to_string(p.partition) + "," + std::to_string(p.slot);
}

// Each row gives a name, the base buffer's length, the expected partition number and the base name
// left in the buffer. The number is 0 for none and -1 for a refusal, and a refused row still
// leaves an empty string in the buffer.
TEST(DiskPartitionNumGet, BaseAndNumber)
{
	struct Row {
		const char *name;
		int len;
		int result;
		const char *base;
	} rows[] = {
		{"sda3", 32, 3, "sda"},
		{"sda", 32, 0, "sda"},
		{"sdaa12", 32, 12, "sdaa"},
		{"/dev/sdb3", 32, 3, "/dev/sdb"},
		{"sysd1p2", 32, 2, "sysd1"},
		{"nvc1p2", 32, 2, "nvc1"},
		{"nvc1", 32, 0, "nvc1"},
		{"mmcblk0p1", 32, 1, "mmcblk0"},
		{"sda10", 32, 10, "sda"},  // 0 never starts a partition number
		{"", 32, -1, ""},
		{"1", 32, -1, ""},         // nothing before the number
		{"s", 2, 0, "s"},          // the smallest buffer that holds a name
		{"sdb3", 4, 3, "sdb"},     // exactly fits
		{"sdb3", 3, -1, ""},       // "sd" would be another disk
		{"sdab", 4, -1, ""},
		{"nvc10p1", 5, -1, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.name) + " len " + std::to_string(r.len));
		char base[64];
		// Filling with 'x' means a buffer the call never terminated fails the string comparison
		// instead of passing by accident.
		memset(base, 'x', sizeof(base));
		EXPECT_EQ(QUORDiskPartitionNumGet(r.name, base, r.len), r.result);
		EXPECT_STREQ(base, r.base);
	}
}

// Too little room for any name counts as a bad parameter and leaves the buffer as it was. A base
// that merely outgrows the buffer, like the ten characters of "sdabcdefgh" in eight bytes, is
// reported as a different error.
TEST(DiskPartitionNumGet, RefusesBadArguments)
{
	char base[8] = "keep";
	// The error state is cleared first so the check below sees only this call's error.
	ebox_test::ClearError();
	EXPECT_EQ(QUORDiskPartitionNumGet("sda1", base, 1), -1) << "no room for a name";
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_STREQ(base, "keep");
	EXPECT_EQ(QUORDiskPartitionNumGet("sda1", base, 0), -1);
	EXPECT_EQ(QUORDiskPartitionNumGet(nullptr, base, 8), -1);
	EXPECT_EQ(QUORDiskPartitionNumGet("sda1", nullptr, 8), -1);
	ebox_test::ClearError();
	EXPECT_EQ(QUORDiskPartitionNumGet("sdabcdefgh1", base, sizeof(base)), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BUF_TOO_SMALL);
}

// The index counts letters from 1 (sdb is 2, sdaa is 26 + 1 = 27), while sysd takes its own
// number. The container follows the port maps set above, and the slot is -1 for these names.
TEST(DiskPathParse, NamesOfEachKind)
{
	PlainAppliance();
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *disk;
		const char *parsed; // index, container, unit, partition, slot
	} rows[] = {
		{"/dev/sdb3", "2,1,0,3,-1"},
		{"sdb", "2,1,0,0,-1"},
		{"sdaa", "27,1,0,0,-1"},
		{"/dev/sdaa1", "27,1,0,1,-1"},
		{"sde2", "5,8,0,2,-1"},   // eSATA
		{"sdq", "17,4,0,0,-1"},   // USB
		{"sdi", "9,32,0,0,-1"},   // cache port
		{"sdz", "26,4,0,0,-1"},   // in no map
		{"sysd2", "2,128,0,0,-1"},
		{"/dev/sysd1p3", "1,128,0,3,-1"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.disk);
		EXPECT_EQ(Parse(r.disk), r.parsed);
	}
	EXPECT_FALSE(log.HasPrefix("Unknown diskType"));
}

TEST(DiskPathParse, RefusedNames)
{
	PlainAppliance();
	harness::LogCapture log("/dev/log");
	int rc = 0;
	// Each refusal returns -1 and leaves the record's fill pattern in place.
	EXPECT_EQ(Parse("sysdx", &rc), "untouched 1");
	EXPECT_EQ(rc, -1);
	EXPECT_TRUE(log.Has("failed to parse sysd index from sysdx"));
	EXPECT_EQ(Parse("hda", &rc), "untouched 1");
	EXPECT_EQ(rc, -1);
	EXPECT_TRUE(log.Has("bad paramters: unknown device, disk path: hda"));
	EXPECT_EQ(Parse("sdaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", &rc), "untouched 1") << "longer than a kernel name";
	EXPECT_EQ(rc, -1);
	DiskPathInfo p;
	EXPECT_EQ(QUORDiskPathParse(nullptr, &p), -1);
	EXPECT_EQ(QUORDiskPathParse("sda", nullptr), -1);
}

// The boot device has no container bit: the parse keeps 1 and says so.
TEST(DiskPathParse, TypeWithoutContainer)
{
	PlainAppliance();
	harness::LogCapture log("/dev/log");
	DiskPathInfo p = {};
	// The parse still succeeds: the container stays 1, and only a log line marks the unknown type.
	ASSERT_EQ(QUORDiskPathParse("/dev/quorboot1", &p), 0);
	EXPECT_EQ(p.container, 1);
	EXPECT_EQ(p.partition, 1);
	EXPECT_EQ(p.unit, 0);
	EXPECT_EQ(p.slot, -1);
	EXPECT_TRUE(log.Has("Unknown diskType"));
}

// sdaa behind the eSATA port a: unit 1, index from the unit's disk list.
TEST(DiskPathParse, ExpansionUnitDisks)
{
	// eSATA bit 0 makes sda an eSATA port, so the sda* names behind it belong to unit 1 with
	// container 2. Each index is the name's position in the unit's device list: sdac is third and
	// sdaa first, and sdaf, absent from the list, gets 0.
	SetQuorinfo({{"usbportcfg", "0x30000"}, {"esataportcfg", "0x1"}, {"internalportcfg", "0xe"}});
	ebox_test::WriteInfo(3, "vendorid=1b4b\ndeviceid=88SE9705\nEMID=0\nUnique=XU05\n"
				"quor_device_list=/dev/sdaa,/dev/sdab,/dev/sdac\nerror_handle=no\n");
	// Registers a chip with the fake board under the same number as the info file just written.
	fakeboard::AddChip(3, fakeboard::Chip::k9705);
	EXPECT_EQ(Parse("sdac"), "3,2,1,0,-1");
	EXPECT_EQ(Parse("/dev/sdaa2"), "1,2,1,2,-1");
	EXPECT_EQ(Parse("sdaf"), "0,2,1,0,-1") << "not in the unit's list";
}

// M.2 SATA devices: index from the ATA port, slot from the extension ports.
TEST(DiskPathParse, M2SataDevices)
{
	// The hardware version and the adapter card config allow SATA on the MC03 card. nvc1 sits
	// behind that card on ATA port 2, while nvc2 sits on the mainboard on port 1.
	PlainAppliance();
	harness::WriteText(SZF_HW_VERSION, "QS-420\n");
	harness::WriteText(SZF_ADAPTER_CARDS_CONF, "MC03_sup_sata=yes\n");
	const M2Card card = AddM2Card(M2CARD_MC03, "/sys/devices/pci0000:00/0000:00:01.2", "0000:21:00.0");
	AddSataDisk("nvc1", Options([&](SataDiskOptions &o) {
			    o.parent = AddPciFunction(card.downstream, "0000:23:00.0", "0x1b21", "0x0612");
			    o.portNo = "2";
		    }));
	AddSataDisk("nvc2", Options([](SataDiskOptions &o) { o.portNo = "1"; })); // on the mainboard
	// The card's upstream address 0000:21:00.0 matches the key pci2 in the [pci] section, and the
	// digits after "pci" give slot 2. The [other] section's entry does not decide the slot.
	harness::WriteText("/etc.defaults/extensionPorts",
			   "[pci]\npci1=0000:00:01.1\npci2=0000:21:00.0\n[other]\npci3=0000:00:01.2\n");
	harness::LogCapture log("/dev/log");

	// The index is the ATA port number (2), the container is the cache one (32), and the slot
	// comes from the extension ports.
	EXPECT_EQ(Parse("/dev/nvc1p2"), "2,32,0,2,2");
	EXPECT_EQ(Parse("nvc1"), "2,32,0,0,2");
	int index = 0, slot = 0;
	EXPECT_EQ(QUORDiskIndexAndSlotGet("nvc1", &index, &slot), 0);
	EXPECT_EQ(index, 2);
	EXPECT_EQ(slot, 2);

	int rc = 0;
	// No extension port lies on nvc2's path, so the remap fails, the parse returns -1 and the
	// record stays untouched.
	EXPECT_EQ(Parse("nvc2", &rc), "untouched 1");
	EXPECT_EQ(rc, -1);
	EXPECT_TRUE(log.Has("disk index and slot remap failed"));
	EXPECT_TRUE(log.Has("get disk index and slot fail"));
	DiskInfo *info = reinterpret_cast<DiskInfo *>(1);
	EXPECT_EQ(QUORDiskInfoGet("nvc2", &info), -1) << "no record for the on-board slot";

	// No extension port lies on the card's path.
	harness::WriteText("/etc.defaults/extensionPorts", "[pci]\npci1=0000:00:01.1\n");
	EXPECT_EQ(QUORDiskIndexAndSlotGet("nvc1", &index, &slot), -1);
	EXPECT_TRUE(log.Has("Fail to get disk PCI slot: nvc1"));
	// A key with no slot number after "pci" is refused even though its address matches the card.
	harness::WriteText("/etc.defaults/extensionPorts", "[pci]\nslotA=0000:21:00.0\n");
	EXPECT_EQ(QUORDiskIndexAndSlotGet("nvc1", &index, &slot), -1);
	EXPECT_TRUE(log.Has("Fail to paring pci slot from slotA"));
	// Without the extension ports file no slot can be found at all.
	fs::remove("/etc.defaults/extensionPorts");
	EXPECT_EQ(QUORDiskIndexAndSlotGet("nvc1", &index, &slot), -1);
	EXPECT_TRUE(log.Has("fail to get all pci device Ids from /etc.defaults/extensionPorts"));
	// A null index pointer is refused as a bad parameter.
	EXPECT_EQ(QUORDiskIndexAndSlotGet("nvc1", nullptr, &slot), -1);
	EXPECT_TRUE(log.Has("Bad Parameters"));
}

TEST(DiskIndexAndSlotGet, AtaPortFailures)
{
	harness::LogCapture log("/dev/log");
	// A port number that does not read as a number makes the host port lookup fail.
	AddSataDisk("nvc1", Options([](SataDiskOptions &o) { o.portNo = "none"; }));
	int index = -7, slot = -7;
	EXPECT_EQ(QUORDiskIndexAndSlotGet("/dev/nvc1", &index, &slot), -1);
	EXPECT_TRUE(log.HasPrefix("Fail to read ata port_no of /sys/block/nvc1/"));
	EXPECT_TRUE(log.Has("Fail to get disk host port: nvc1"));
	EXPECT_EQ(QUORDiskIndexAndSlotGet("nvc9", &index, &slot), -1) << "no such device";
	// The log is cleared so the name check's message is known to come from the next call.
	log.Clear();
	EXPECT_EQ(QUORDiskIndexAndSlotGet("/dev/../nvc1", &index, &slot), -1) << "climbs out of /sys/block";
	EXPECT_TRUE(log.Has("Invaild Argument (IsSafeName(name))=[0]"));
}

// A process that runs until killed.
pid_t StartSleeper()
{
	// The child blocks in pause() until a signal ends it. _exit keeps it from running the parent's
	// exit handlers and test teardown.
	pid_t pid = fork();
	if (pid == 0) {
		pause();
		_exit(0);
	}
	return pid;
}

// The size is the sysfs sector count times 512 whatever the logical block size, so sdb with
// 4096-byte blocks still gives 976773168 × 512 bytes. The model is trimmed of surrounding spaces
// and its newline, and a missing model file gives an empty string.
TEST(DiskInfoGet, RecordFromSysfs)
{
	PlainAppliance();
	AddSataDisk("sda", Options([](SataDiskOptions &o) { o.model = "  WDC WD40EFRX-68N32N0   \n"; }));
	AddSataDisk("sdb", Options([](SataDiskOptions &o) {
			    o.size = "976773168\n";
			    o.logicalBlockSize = "4096\n";
			    o.model = std::nullopt;
		    }));
	AddSataDisk("sdc");
	pid_t eraser = StartSleeper();
	// Naming /dev/sdc with a live process id marks sdc as being erased. Its record then carries
	// secure_erasing 1 and a logical block size of 0.
	harness::WriteText(SZF_DISK_ERASING_PID, "/dev/sdc=" + std::to_string(eraser) + "\n");
	ASSERT_EQ(chown(SZF_DISK_ERASING_PID, 0, 0), 0);

	struct Row {
		const char *disk;
		const char *name;
		const char *path;
		int partition;
		const char *model;
		uint64_t size;
		int lbs;
		int erasing;
	} rows[] = {
		{"sda", "sda", "/dev/sda", 0, "WDC WD40EFRX-68N32N0", 7814037168ull * 512, 512, 0},
		{"/dev/sdb3", "sdb", "/dev/sdb", 3, "", 976773168ull * 512, 4096, 0},
		{"/dev/sdc", "sdc", "/dev/sdc", 0, "WDC WD40EFRX-68N32N0", 7814037168ull * 512, 0, 1},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.disk);
		DiskInfo *info = nullptr;
		// Success is 1, not 0, and the record must be released with QUORDiskInfoFree.
		ASSERT_EQ(QUORDiskInfoGet(r.disk, &info), 1);
		ASSERT_NE(info, nullptr);
		EXPECT_STREQ(info->name, r.name);
		EXPECT_STREQ(info->path, r.path);
		// A partition in the argument shows up only in path_info; name and path are those of the
		// whole disk.
		EXPECT_EQ(info->path_info.partition, r.partition);
		EXPECT_STREQ(info->model, r.model);
		EXPECT_EQ(info->size, r.size);
		EXPECT_EQ(info->logical_block_size, r.lbs);
		EXPECT_EQ(info->secure_erasing, r.erasing);
		// The record builder leaves temperature at 0 for these disks.
		EXPECT_EQ(info->temperature, 0);
		QUORDiskInfoFree(info);
	}
	// Killing and reaping the sleeper leaves no child process running past the test.
	kill(eraser, SIGKILL);
	waitpid(eraser, nullptr, 0);
}

// Each row fails at a different step: a missing or empty size file, a missing logical block size
// file, a name the parse refuses, or a disk with no sysfs directory.
TEST(DiskInfoGet, Failures)
{
	PlainAppliance();
	AddSataDisk("sda", Options([](SataDiskOptions &o) { o.size = std::nullopt; }));
	AddSataDisk("sdb", Options([](SataDiskOptions &o) { o.logicalBlockSize = std::nullopt; }));
	AddSataDisk("sdc", Options([](SataDiskOptions &o) { o.size = ""; }));
	harness::LogCapture log("/dev/log");
	struct Row {
		const char *disk;
		const char *message;
	} rows[] = {
		{"sda", "Failed to open /sys/block/sda/size"},
		{"sdb", "Fail to fopen [/sys/block/sdb/queue/logical_block_size]. errno=No such file or directory"},
		{"sdc", "Failed to get size"},
		{"hda", "Failed to parse disk path hda"},
		{"sdd", "Failed to open /sys/block/sdd/size"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.disk);
		log.Clear();
		// A non-null sentinel lets the check below prove that a failed call leaves the output
		// pointer unchanged.
		DiskInfo *info = reinterpret_cast<DiskInfo *>(1);
		EXPECT_EQ(QUORDiskInfoGet(r.disk, &info), -1);
		EXPECT_EQ(info, reinterpret_cast<DiskInfo *>(1)) << "nothing handed out";
		EXPECT_TRUE(log.HasPrefix(r.message));
	}
	log.Clear();
	DiskInfo *info = nullptr;
	EXPECT_EQ(QUORDiskInfoGet(nullptr, &info), -1);
	EXPECT_EQ(QUORDiskInfoGet("sda", nullptr), -1);
	// Both null-argument calls log the same bad-parameter message.
	EXPECT_TRUE(log.Has("bad paramters"));
}

// Records for list tests: only the name matters.
DiskInfo *Record(const char *name)
{
	// calloc zeroes every field, so records differ only by name, and the list free releases them
	// like any other record.
	auto *info = static_cast<DiskInfo *>(calloc(1, sizeof(DiskInfo)));
	snprintf(info->name, sizeof(info->name), "%s", name);
	return info;
}

std::vector<std::string> Names(const DiskInfoList *l)
{
	std::vector<std::string> out;
	// Walks the next links from the head and collects each record's name in list order.
	for (; l; l = l->next)
		out.push_back(l->info->name);
	return out;
}

using Strings = std::vector<std::string>;

// Released nodes are checked by the leak sanitizer.
TEST(DiskInfoList, PushFilterFree)
{
	// Push appends at the tail, so the names come back in push order. A null record or a null list
	// address is ignored.
	DiskInfoList *head = nullptr;
	for (const char *n : {"sda", "sdb", "sdc", "sdd", "sde"})
		QUORDiskInfoListPush(&head, Record(n));
	QUORDiskInfoListPush(&head, nullptr);
	QUORDiskInfoListPush(nullptr, nullptr);
	EXPECT_EQ(Names(head), (Strings{"sda", "sdb", "sdc", "sdd", "sde"}));

	// The rows run one after another on the same list, so each sees what the previous row kept.
	// Filter returns the number kept: 5, then 3 after sda and sde go, 2 after sdc goes, and 0 with
	// the head set to null.
	struct Row {
		const char *name;
		DiskInfoListRejectFn reject;
		int kept;
		Strings names;
	} rows[] = {
		{"keep all", [](DiskInfoList *) { return 0; }, 5, {"sda", "sdb", "sdc", "sdd", "sde"}},
		{"head and tail", [](DiskInfoList *n) { return int(!strcmp(n->info->name, "sda") || !strcmp(n->info->name, "sde")); },
		 3, {"sdb", "sdc", "sdd"}},
		{"middle", [](DiskInfoList *n) { return int(!strcmp(n->info->name, "sdc")); }, 2, {"sdb", "sdd"}},
		{"none left", [](DiskInfoList *) { return 1; }, 0, {}},
		{"empty list", [](DiskInfoList *) { return 1; }, 0, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		EXPECT_EQ(QUORDiskInfoListFilter(&head, r.reject), r.kept);
		EXPECT_EQ(Names(head), r.names);
	}
	EXPECT_EQ(head, nullptr);

	QUORDiskInfoListPush(&head, Record("sdf"));
	// Without a reject function the call returns 0 and the list keeps its node.
	EXPECT_EQ(QUORDiskInfoListFilter(&head, nullptr), 0) << "no test";
	// A null list address also returns 0.
	EXPECT_EQ(QUORDiskInfoListFilter(nullptr, [](DiskInfoList *) { return 1; }), 0);
	EXPECT_EQ(Names(head), Strings{"sdf"});
	QUORDiskInfoListFree(head);
	// Freeing a null list or a null record is accepted.
	QUORDiskInfoListFree(nullptr);
	QUORDiskInfoFree(nullptr);
}

} // namespace
