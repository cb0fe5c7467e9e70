// Disk ports: the port type and container bit of a disk name under the
// model's port maps, the M.2 SATA block, and the disk names of one port type.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <syslog.h>
#include <vector>

#include "../../lib/util/raii.h"
#include "disk_fixture.h"
#include "ebox_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/szlist.h"
#include "quorhw/disk_port.h"
#include "quorhw/ebox.h"
#include "quorhw/m2card.h"

namespace {

namespace fs = std::filesystem;
using namespace disk_test;

// With disk letters counted from bit 0, USB 0x30000 sets bits 16 and 17, and eSATA 0x10 sets bit
// 4. Internal 0x400000f sets bits 0 to 3 and 26, and cache 0x100 sets bit 8.
const std::map<std::string, std::string> kPorts = {
	{"usbportcfg", "0x30000"},     // sdq, sdr
	{"esataportcfg", "0x10"},      // sde; the unit on it: sdea...
	{"internalportcfg", "0x400000f"}, // sda-sdd, sdaa
	{"cacheportcfg", "0x100"},     // sdi
};

// Marks rows whose type has no container: QUORDiskContainerGet must then return -1 and leave its
// output as it was.
constexpr int kNone = -1; // no container bit

// Fixed prefixes such as quorboot, mmcblk, sysd and isd decide the type on their own, with or
// without /dev/. Other sd names take their type from the port maps, and one in no map is
// UNKNOWN_SD with the removable container.
TEST(DiskPortCheck, PortsAndContainers)
{
	SetQuorinfo(kPorts);
	struct {
		const char *disk;
		DiskPortType type;
		int container;
	} cases[] = {
		{"quorboot1", DISK_PORT_TYPE_QUORBOOT, kNone},
		{"/dev/sdc2", DISK_PORT_TYPE_INTERNAL, DISK_CONTAINER_INTERNAL},
		{"mmcblk0", DISK_PORT_TYPE_SDCARD, DISK_CONTAINER_REMOVABLE},
		{"sysd1", DISK_PORT_TYPE_SYSTEM, DISK_CONTAINER_SYSTEM},
		{"isda", DISK_PORT_TYPE_ISCSI, kNone},
		{"hda", DISK_PORT_TYPE_UNKNOWN, kNone},
		{"sdq", DISK_PORT_TYPE_USB, DISK_CONTAINER_REMOVABLE},
		{"sde", DISK_PORT_TYPE_ESATA, DISK_CONTAINER_ESATA},
		{"sdi", DISK_PORT_TYPE_CACHE, DISK_CONTAINER_M2},
		{"sdz", DISK_PORT_TYPE_UNKNOWN_SD, DISK_CONTAINER_REMOVABLE},
		{"sdea", DISK_PORT_TYPE_EUNIT, DISK_CONTAINER_EUNIT}, // port of bit 130 / 26 - 1 = 4
		{"sdaa", DISK_PORT_TYPE_INTERNAL, DISK_CONTAINER_INTERNAL},
		{"/dev/quorboot", DISK_PORT_TYPE_QUORBOOT, kNone},
		{"/dev/mmcblk0p1", DISK_PORT_TYPE_SDCARD, DISK_CONTAINER_REMOVABLE},
		{"/dev/sdr", DISK_PORT_TYPE_USB, DISK_CONTAINER_REMOVABLE},
		{"sd", DISK_PORT_TYPE_UNKNOWN, kNone},
		{"/dev", DISK_PORT_TYPE_UNKNOWN, kNone},
		{"/dev/", DISK_PORT_TYPE_UNKNOWN, kNone},
		{"", DISK_PORT_TYPE_UNKNOWN, kNone},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		EXPECT_EQ(QUORExternalDiskPortCheck(c.disk), c.type);
		// The fill value shows whether the container call wrote anything.
		int container = 0x5a5a;
		EXPECT_EQ(QUORDiskContainerGet(c.disk, &container), c.container == kNone ? -1 : 0);
		EXPECT_EQ(container, c.container == kNone ? 0x5a5a : c.container);
	}
}

TEST(DiskPortCheck, Logged)
{
	SetQuorinfo(kPorts);
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(QUORExternalDiskPortCheck(nullptr), DISK_PORT_TYPE_UNKNOWN);
	EXPECT_TRUE(log.Has("device path should not be NULL"));
	EXPECT_EQ(QUORExternalDiskPortCheck("hda"), DISK_PORT_TYPE_UNKNOWN);
	auto entry = log.Find("expected sdx or /dev/sdx, not hda, not match any port type");
	ASSERT_TRUE(entry);
	EXPECT_EQ(entry->priority & 7, LOG_DEBUG);
	// "sd1" has no letter after sd, so it is refused with a message.
	EXPECT_EQ(QUORExternalDiskPortCheck("sd1"), DISK_PORT_TYPE_UNKNOWN);
	EXPECT_TRUE(log.Has("error or not supported disk path sd."));

	int container = 7;
	EXPECT_EQ(QUORDiskContainerGet(nullptr, &container), -1);
	EXPECT_EQ(QUORDiskContainerGet("sda", nullptr), -1);
	EXPECT_TRUE(log.Has("bad paramters"));
	log.Clear();
	// The iSCSI type has no container, so the call fails, logs at debug level and leaves the
	// output at 7.
	EXPECT_EQ(QUORDiskContainerGet("isda", &container), -1);
	entry = log.Find("Unknown diskType");
	ASSERT_TRUE(entry);
	EXPECT_EQ(entry->priority & 7, LOG_DEBUG);
	EXPECT_EQ(container, 7);
}

// Only the eight listed types map to a container bit, and several share 0x04. Every other value
// from -1 to 12 returns -1 and leaves the output as it was.
TEST(DiskPortCheck, PortToContainer)
{
	const std::map<DiskPortType, int> bits = {
		{1, 0x01}, {2, 0x08}, {3, 0x02}, {4, 0x04}, {7, 0x20}, {8, 0x04}, {9, 0x04}, {11, 0x80}};
	for (DiskPortType type = -1; type <= 12; ++type) {
		SCOPED_TRACE(type);
		int container = 0x5a5a;
		auto bit = bits.find(type);
		EXPECT_EQ(QUORDiskPortToContainer(type, &container), bit == bits.end() ? -1 : 0);
		EXPECT_EQ(container, bit == bits.end() ? 0x5a5a : bit->second);
	}
}

// Until the USB map is set, every check reads the maps again; after that the
// file no longer counts.
TEST(DiskPortMapCheck, MapsLoadedOnceUsbSet)
{
	// Without usbportcfg the maps count as unloaded, so even isda, whose type needs no map, reads
	// as unknown.
	harness::LogCapture log("/dev/log");
	SetQuorinfo({{"internalportcfg", "0x1"}});
	EXPECT_EQ(QUORExternalDiskPortCheck("sda"), DISK_PORT_TYPE_UNKNOWN);
	EXPECT_EQ(QUORExternalDiskPortCheck("isda"), DISK_PORT_TYPE_UNKNOWN);
	EXPECT_TRUE(log.Has("Get usbportcfg key from /etc.defaults/quorinfo.conf Error"));

	SetQuorinfo({{"usbportcfg", "0"}, {"internalportcfg", "0x1"}});
	EXPECT_EQ(QUORExternalDiskPortCheck("sda"), DISK_PORT_TYPE_INTERNAL);
	EXPECT_EQ(QUORExternalDiskPortCheck("isda"), DISK_PORT_TYPE_ISCSI);
	// A USB map of 0 still counts as unset, so this rewrite is read: sda leaves the internal map
	// and sdb joins it.
	SetQuorinfo({{"usbportcfg", "0"}, {"internalportcfg", "0x2"}});
	EXPECT_EQ(QUORExternalDiskPortCheck("sda"), DISK_PORT_TYPE_UNKNOWN_SD);
	EXPECT_EQ(QUORExternalDiskPortCheck("sdb"), DISK_PORT_TYPE_INTERNAL);

	// Without "0x"; a key left out keeps the map it had.
	SetQuorinfo({{"usbportcfg", "c"}});
	// "c" reads as hex 0xc, which sets bits 2 and 3, so sdc is USB. sdb stays internal from the
	// earlier 0x2.
	EXPECT_EQ(QUORExternalDiskPortCheck("sdc"), DISK_PORT_TYPE_USB);
	EXPECT_EQ(QUORExternalDiskPortCheck("sdb"), DISK_PORT_TYPE_INTERNAL);

	// The USB map is now set, so neither this rewrite nor removing the file changes anything: sda
	// stays UNKNOWN_SD and sdd stays USB.
	SetQuorinfo({{"usbportcfg", "0x1"}, {"internalportcfg", "0x2"}});
	EXPECT_EQ(QUORExternalDiskPortCheck("sdc"), DISK_PORT_TYPE_USB);
	EXPECT_EQ(QUORExternalDiskPortCheck("sda"), DISK_PORT_TYPE_UNKNOWN_SD);
	fs::remove("/etc.defaults/quorinfo.conf");
	EXPECT_EQ(QUORExternalDiskPortCheck("sdd"), DISK_PORT_TYPE_USB);
}

// Maps are 64 bits wide: sdbl is bit 63, sdbm has none.
TEST(DiskPortMapCheck, WholeSixtyFourBits)
{
	// sdbl is 2 × 26 + 11 = 63, the top bit of the internal map. sdbk, at 62, is the USB bit.
	// sdbm, at 64, and longer names fall outside every map.
	SetQuorinfo({{"usbportcfg", "0x4000000000000000"}, {"internalportcfg", "0x8000000000000001"}});
	struct {
		const char *name;
		DiskPortType type;
	} cases[] = {
		{"sda", DISK_PORT_TYPE_INTERNAL},
		{"sdbl", DISK_PORT_TYPE_INTERNAL},
		{"sdbk", DISK_PORT_TYPE_USB},
		{"sdbm", DISK_PORT_TYPE_UNKNOWN_SD},
		{"sdzz", DISK_PORT_TYPE_UNKNOWN_SD},
		{"sdaaa", DISK_PORT_TYPE_UNKNOWN_SD},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(QUORDiskPortMapCheck(c.name), c.type);
	}
}

// An eSATA port that carries an expansion unit: a one-letter name on it is a
// unit disk when any unit disk's name holds it.
TEST(DiskPortMapCheck, ExpansionUnitOnEsataPort)
{
	// eSATA 0x3 makes sda and sdb eSATA ports, and USB 0x100 makes sdi USB. A two-letter unit name
	// maps to the eSATA bit (index / 26) − 1: sdba gives 52 / 26 − 1 = 1, and sdca gives 78 / 26 −
	// 1 = 2, which no eSATA bit covers.
	SetQuorinfo({{"usbportcfg", "0x100"}, {"esataportcfg", "0x3"}});
	ebox_test::WriteInfo(7, "quor_device_list=/dev/sdaa,/dev/sdab\n");
	struct {
		const char *name;
		DiskPortType type;
	} cases[] = {
		{"sda", DISK_PORT_TYPE_EUNIT}, // "sda" is inside "sdaa"
		{"sdb", DISK_PORT_TYPE_ESATA},
		{"sdaa", DISK_PORT_TYPE_EUNIT},
		{"sdab", DISK_PORT_TYPE_EUNIT},
		{"sdba", DISK_PORT_TYPE_EUNIT}, // the unit port of bit 1
		{"sdca", DISK_PORT_TYPE_UNKNOWN_SD},
		{"sdi", DISK_PORT_TYPE_USB},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(QUORDiskPortMapCheck(c.name), c.type);
	}
	// With /sys/class/scsi_host gone, the unit's disk list is not found, so sda falls back to its
	// eSATA port.
	fs::remove_all("/sys/class/scsi_host");
	EXPECT_EQ(QUORDiskPortMapCheck("sda"), DISK_PORT_TYPE_ESATA);
}

// ---- M.2 SATA devices ----

// Disks of every port type: sd disks on the mainboard, M.2 SATA devices on
// the mainboard (nvc1), on an MC01 card (nvc2) and on an MC03 card (nvc3).
void MakeDisks()
{
	// The adapter card defaults let MC03 carry SATA on QS-420 but not MC01. So nvc2 on the MC01
	// card is blocked, while nvc1 on the mainboard and nvc3 on the MC03 card are allowed.
	SetQuorinfo(kPorts);
	for (const char *name : {"sdc", "sda", "sdaa", "sdb", "sde", "sdr", "sdq", "sdi", "sdz", "isdb", "isda",
				 "quorboot", "sysd1", "sdea"})
		AddSataDisk(name);
	AddSataDisk("nvc1");
	const M2Card mc01 = AddM2Card(M2CARD_MC01, "/sys/devices/pci0000:00/0000:00:01.0");
	AddSataDisk("nvc2", AddPciFunction(mc01.downstream, "0000:03:00.0", "0x1b21", "0x0612"));
	const M2Card mc03 = AddM2Card(M2CARD_MC03, "/sys/devices/pci0000:00/0000:00:01.1", "0000:11:00.0");
	AddSataDisk("nvc3", AddPciFunction(mc03.downstream, "0000:13:00.0", "0x1b21", "0x0612"));
	harness::WriteText(SZF_ADAPTER_CARDS_CONF_DEFAULT, "[MC01_sup_sata]\nQS-420=no\n[MC03_sup_sata]\nQS-420=yes\n");
	harness::WriteText(SZF_HW_VERSION, "QS-420\n");
}

// A blocked device, or one under no known card, is invalid and reports the INVALID type. Allowed
// M.2 devices are cache devices, partitions included.
TEST(DiskCheckValid, CardSupport)
{
	MakeDisks();
	harness::LogCapture log("/dev/log");
	struct {
		const char *disk;
		int valid;
		DiskPortType type;
		const char *logged;
	} cases[] = {
		{"nvc1", 1, DISK_PORT_TYPE_CACHE, nullptr},
		{"/dev/nvc1p2", 1, DISK_PORT_TYPE_CACHE, nullptr},
		{"nvc2", 0, DISK_PORT_TYPE_INVALID, "The device nvc2 is blocked"},
		{"nvc3", 1, DISK_PORT_TYPE_CACHE, nullptr},
		{"/dev/.nvc1", 0, DISK_PORT_TYPE_INVALID, "/dev/.nvc1 is on unknown adapter card"},
		{"sda", 1, DISK_PORT_TYPE_INTERNAL, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		log.Clear();
		EXPECT_EQ(QUORDiskCheckValid(c.disk), c.valid);
		EXPECT_EQ(QUORExternalDiskPortCheck(c.disk), c.type);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	log.Clear();
	QUORExternalDiskPortCheck("nvc2");
	auto blocked = log.Find("The device nvc2 is blocked");
	ASSERT_TRUE(blocked);
	// The block is logged again on a plain port check, at info level.
	EXPECT_EQ(blocked->priority & 7, LOG_INFO);

	// A card this host has no answer for counts as allowed.
	harness::WriteText(SZF_ADAPTER_CARDS_CONF, "MC01_sup_sata=no\n");
	log.Clear();
	// The conf file now answers only for MC01, so the MC03 lookup fails. The validity check
	// returns -1, while the port check still treats nvc3 as a cache device.
	EXPECT_EQ(QUORDiskCheckValid("nvc3"), -1);
	EXPECT_TRUE(log.Has("failed to get MC03 adapter card conf"));
	EXPECT_EQ(QUORExternalDiskPortCheck("nvc3"), DISK_PORT_TYPE_CACHE);

	EXPECT_EQ(QUORDiskCheckValid(nullptr), -1);
	EXPECT_TRUE(log.Has("device path should not be NULL"));
}

// ---- names of one port type ----

using List = qlibc::UniqueSzList;

// Builds an owned list holding the given strings in the given order.
List NewList(std::initializer_list<const char *> items = {})
{
	SzList *l = QLIBCSzListAlloc(64); // small: pushes must move it
	for (const char *s : items)
		QLIBCSzListPush(&l, s);
	return List(l);
}

std::vector<std::string> Items(const List &l)
{
	std::vector<std::string> v;
	for (int i = 0; i < l->count; ++i)
		v.emplace_back(QLIBCSzListGet(l.get(), i));
	return v;
}

using Names = std::vector<std::string>;

// Calls an enumeration with the list's address and takes the moved list back.
template <typename F> int Call(List &l, F f)
{
	// Ownership is released for the call and taken back afterwards, because the enumeration may
	// move the list to a new address as it grows. The wrapper must hold the returned pointer, or
	// it would free a stale one.
	SzList *raw = l.release();
	int rc = f(&raw);
	l.reset(raw);
	return rc;
}

// Each enumeration appends its names to the list's existing entries and then sorts the whole list
// in byte order. So "T" comes before the lowercase names and "zz" comes last; the blocked nvc2 is
// not listed.
TEST(DiskPortEnum, NamesOfOnePortType)
{
	MakeDisks();
	struct {
		DiskPortType type;
		Names names;
	} cases[] = {
		{DISK_PORT_TYPE_INTERNAL, {"sda", "sdaa", "sdb", "sdc", "zz"}},
		{DISK_PORT_TYPE_ESATA, {"sde", "zz"}},
		{DISK_PORT_TYPE_EUNIT, {"sdea", "zz"}},
		{DISK_PORT_TYPE_USB, {"sdq", "sdr", "zz"}},
		{DISK_PORT_TYPE_QUORBOOT, {"quorboot", "zz"}},
		{DISK_PORT_TYPE_ISCSI, {"isda", "isdb", "zz"}},
		{DISK_PORT_TYPE_CACHE, {"nvc1", "nvc3", "sdi", "zz"}}, // nvc2 is blocked
		{DISK_PORT_TYPE_SYSTEM, {"sysd1", "zz"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.type);
		// "T" sorts first only in byte order.
		List l = NewList({"zz", "T"});
		EXPECT_EQ(Call(l, [&](SzList **p) { return QUORExternalDiskPortEnum(c.type, p); }), 0);
		Names want = {"T"};
		want.insert(want.end(), c.names.begin(), c.names.end());
		EXPECT_EQ(Items(l), want);
	}

	List m2 = NewList({"zz", "T"});
	// The M.2 SATA enumeration lists only the allowed nvc devices and sorts like the others.
	EXPECT_EQ(Call(m2, QUORExternalDiskPortEnumM2Sata), 0);
	EXPECT_EQ(Items(m2), (Names{"T", "nvc1", "nvc3", "zz"}));

	// The internal enumeration appends without sorting, leaving "zz" first.
	List internal = NewList({"zz"});
	EXPECT_EQ(Call(internal, QUORExternalDiskPortEnumInternal), 0);
	EXPECT_EQ(Items(internal), (Names{"zz", "sda", "sdaa", "sdb", "sdc"}));

	List empty = NewList({"zz", "a"});
	// The empty enumeration adds no names but still sorts what is there.
	EXPECT_EQ(Call(empty, QUORExternalDiskPortEnumEmpty), 0);
	EXPECT_EQ(Items(empty), (Names{"a", "zz"}));
}

TEST(DiskPortEnum, BlockedM2Sata)
{
	MakeDisks();
	// With blockm2sata set, the M.2 SATA devices are left out: the cache list holds only sdi, and
	// the M.2 list gains nothing.
	SetQuorinfo({{"usbportcfg", "0x30000"}, {"cacheportcfg", "0x100"}, {"blockm2sata", "yes"}});
	List cache = NewList();
	EXPECT_EQ(Call(cache, [](SzList **p) { return QUORExternalDiskPortEnum(DISK_PORT_TYPE_CACHE, p); }), 0);
	EXPECT_EQ(Items(cache), (Names{"sdi"}));
	List m2 = NewList({"zz"});
	EXPECT_EQ(Call(m2, QUORExternalDiskPortEnumM2Sata), 0);
	EXPECT_EQ(Items(m2), (Names{"zz"}));
}

TEST(DiskPortEnum, BadArguments)
{
	MakeDisks();
	harness::LogCapture log("/dev/log");
	List l = NewList({"zz"});
	// Each of these type values is refused with a message saying the type does not exist.
	for (DiskPortType type : {8, 9, 10, 12, -1}) {
		SCOPED_TRACE(type);
		log.Clear();
		EXPECT_EQ(Call(l, [&](SzList **p) { return QUORExternalDiskPortEnum(type, p); }), -1);
		EXPECT_TRUE(log.Has("disk port type doesn't exist"));
	}
	log.Clear();
	EXPECT_EQ(Call(l, [](SzList **p) { return QUORExternalDiskPortEnum(DISK_PORT_TYPE_UNKNOWN, p); }), -1);
	EXPECT_EQ(QUORExternalDiskPortEnum(DISK_PORT_TYPE_INTERNAL, nullptr), -1);
	SzList *none = nullptr;
	EXPECT_EQ(QUORExternalDiskPortEnum(DISK_PORT_TYPE_INTERNAL, &none), -1);
	EXPECT_EQ(QUORExternalDiskPortEnumM2Sata(nullptr), -1);
	EXPECT_EQ(QUORExternalDiskPortEnumEmpty(&none), -1);
	EXPECT_EQ(QUORExternalDiskPortEnumInternal(nullptr), -1);
	// Each of the six refused calls since the clear logs one entry, and the list keeps only its
	// original name.
	EXPECT_EQ(log.Entries().size(), 6u);
	EXPECT_TRUE(log.Has("device name list can not be NULL"));
	EXPECT_EQ(Items(l), (Names{"zz"}));
}

// Patterns are globbed in order, and each pattern's matches are appended in order after the list's
// entries, with no sort. "sd?" takes only three-letter sd names, so sdaa and sdea are missing, and
// "none*" adds nothing.
TEST(DiskPathGlobAndPortCheck, PatternsAndTypes)
{
	MakeDisks();
	List patterns = NewList({"/sys/block/sd?", "/sys/block/none*", "/sys/block/nvc*", "/sys/block/isd*"});
	// With a type list, only names of those port types are kept.
	const int usbAndInternal[] = {DISK_PORT_TYPE_USB, DISK_PORT_TYPE_INTERNAL};
	struct {
		const char *name;
		const int *types;
		int ntypes;
		Names names;
	} cases[] = {
		// Pattern by pattern, each pattern's matches in order; blocked left out.
		{"any type", nullptr, 0, {"zz", "sda", "sdb", "sdc", "sde", "sdi", "sdq", "sdr", "sdz", "nvc1", "nvc3",
					  "isda", "isdb"}},
		{"listed types", usbAndInternal, 2, {"zz", "sda", "sdb", "sdc", "sdq", "sdr"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		List l = NewList({"zz"});
		EXPECT_EQ(Call(l, [&](SzList **p) { return QUORDiskPathGlobAndPortCheck(patterns.get(), c.types, c.ntypes, p); }),
			  0);
		EXPECT_EQ(Items(l), c.names);
	}
	// Asking for the INVALID type picks out just the blocked device.
	const int blocked[] = {DISK_PORT_TYPE_INVALID};
	List l = NewList();
	EXPECT_EQ(Call(l, [&](SzList **p) { return QUORDiskPathGlobAndPortCheck(patterns.get(), blocked, 1, p); }), 0);
	EXPECT_EQ(Items(l), (Names{"nvc2"}));

	List empty = NewList();
	// An empty pattern list appends nothing and still returns 0; the call writes into l, which
	// keeps nvc2.
	EXPECT_EQ(Call(l, [&](SzList **p) { return QUORDiskPathGlobAndPortCheck(empty.get(), nullptr, 0, p); }), 0);
	EXPECT_EQ(Items(l), (Names{"nvc2"}));

	harness::LogCapture log("/dev/log");
	SzList *none = nullptr;
	SzList *raw = l.get();
	EXPECT_EQ(QUORDiskPathGlobAndPortCheck(nullptr, nullptr, 0, &raw), -1);
	EXPECT_EQ(QUORDiskPathGlobAndPortCheck(patterns.get(), nullptr, 0, nullptr), -1);
	EXPECT_EQ(QUORDiskPathGlobAndPortCheck(patterns.get(), nullptr, 0, &none), -1);
	// A type array with a zero count and a count with no array are both refused. So are a null
	// pattern list, a null list address and a pointer to a null list. In every case the list
	// pointer stays as it was and the refusal logs once.
	EXPECT_EQ(QUORDiskPathGlobAndPortCheck(patterns.get(), blocked, 0, &raw), -1);
	EXPECT_EQ(QUORDiskPathGlobAndPortCheck(patterns.get(), nullptr, 1, &raw), -1);
	EXPECT_EQ(raw, l.get());
	EXPECT_EQ(log.Entries().size(), 5u);
	EXPECT_TRUE(log.Has("Bad parameter"));
}

} // namespace
