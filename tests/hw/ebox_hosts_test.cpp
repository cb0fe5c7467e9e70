// Expansion-unit hosts: the enumeration of /sys/class/scsi_host, heads with
// their cascaded units, unit numbering and names, the disk names of every unit,
// the hardware version and the SATA test.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "ebox_fixture.h"
#include "log_capture.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szlist.h"
#include "quorhw/ebox_unit.h"
#include "sandbox.h"

using namespace ebox_test;
using fakeboard::Chip;
namespace fs = std::filesystem;

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakeboard::Preload(box);
}

namespace {

using Strings = std::vector<std::string>;
using Hosts = std::vector<unsigned>;

// One host's information file; emid "0" makes a head, any other value a unit cascaded behind one.
struct HostSpec {
	unsigned host;
	const char *deviceid;
	const char *emid;
	const char *unique;
	const char *disks;
	std::string extra; // more information-file lines
};

void AddHost(const HostSpec &s)
{
	// Every host gets the same vendor id and a recovery state of "no", so the model counts are
	// never refused.
	WriteInfo(s.host, std::string("vendorid=1b4b\ndeviceid=") + s.deviceid + "\nEMID=" + s.emid +
				  "\nUnique=" + s.unique + "\nquor_device_list=" + s.disks + "\nerror_handle=no\n" +
				  s.extra);
	// The register file's family follows the identity string: 3xxx when EBoxIs3xxx accepts it,
	// otherwise 9705.
	fakeboard::AddChip(s.host, EBoxIs3xxx(s.deviceid) ? Chip::k3xxx : Chip::k9705);
}

Strings Disks(const EBoxHostInfo *r)
{
	Strings out;
	// A record without a disk list gives an empty result.
	for (int i = 0; r->disks && i < r->disks->count; ++i)
		out.push_back(QLIBCSzListGet(r->disks, i));
	return out;
}

// The hosts of the chip handles behind a record's handle.
Hosts Chain(const EBoxHostInfo *r)
{
	Hosts out;
	// It starts after the record's own unit handle, so only the chip handles are listed.
	for (EBoxHandle *h = r->handle.next; h; h = h->next)
		out.push_back(h->host);
	return out;
}

Hosts Records(const EBoxHostInfo *list)
{
	Hosts out;
	for (; list; list = list->next)
		out.push_back(list->host);
	return out;
}

// Enumerates in the constructor and frees in the destructor. count stays -2 only if the
// enumeration never set it, and copying is deleted so the list is freed exactly once.
struct List {
	EBoxHostInfo *list = nullptr;
	int count = -2;
	List() { count = QUOREBoxHostInfoEnum(&list); }
	~List() { QUOREBoxHostInfoFree(list); }
	List(const List &) = delete;
	List &operator=(const List &) = delete;
};

std::string NameOf(EBoxHostInfo *list, const char *disk, int *pos = nullptr)
{
	char buf[32];
	memset(buf, 'x', sizeof(buf));
	// The return value is the disk's place in its unit's combined list, or negative when no unit
	// lists the disk.
	int p = QUOREBoxUnitNameGet(disk, buf, sizeof(buf), list);
	if (pos)
		*pos = p;
	return p < 0 ? "" : buf;
}

// A 9705 head of model XU08 with units of EMID 2 and 1 hanging off its port
// (host 4 before host 5 in the scan, so EMID order is not scan order), a host
// that is no expansion unit and an entry that is no host.
void HeadWithTwoCascadedUnits()
{
	AddHost({2, "88SE9705", "0", "XU08", "/dev/sda,/dev/sdb,/dev/sdc", "sata_host=ata1\nport_no=1\n"});
	AddHost({4, "88SE9705", "2", "XU08", "/dev/sdg,/dev/sdh,/dev/sdi", "sata_host=ata1\nport_no=1\n"});
	AddHost({5, "88SE9705", "1", "XU08", "/dev/sdd,/dev/sde,/dev/sdf", "sata_host=ata1\nport_no=1\n"});
	// A host directory with no information file, and a directory not named hostN whose file would
	// otherwise be a head.
	fs::create_directories(SysfsDir(3));
	fs::create_directories("/sys/class/scsi_host/target4/");
	harness::WriteText("/sys/class/scsi_host/target4/quor_pm_info",
			   "deviceid=9705\nEMID=0\nUnique=XU08\nquor_device_list=/dev/sdz\n");
}

TEST(EBoxHosts, HeadListsItsCascadedUnitsInEmidOrder)
{
	HeadWithTwoCascadedUnits();
	List l;
	// Only the head counts: hosts 4 and 5 are folded into it, while host 3 and target4 are
	// skipped.
	ASSERT_EQ(l.count, 1);
	ASSERT_NE(l.list, nullptr);
	EBoxHostInfo *head = l.list;
	EXPECT_EQ(head->next, nullptr);
	EXPECT_EQ(head->host, 2u);
	EXPECT_STREQ(head->sysfs_dir, "/sys/class/scsi_host/host2/");
	EXPECT_STREQ(head->vendorid, "1b4b");
	EXPECT_STREQ(head->deviceid, "88SE9705");
	EXPECT_EQ(head->sequence, 1u);
	EXPECT_EQ(head->deep_sleep_support, 0);
	// The head's disks come first, then EMID 1's (host 5), then EMID 2's (host 4), even though
	// host 4 is scanned first.
	EXPECT_EQ(Disks(head), (Strings{"/dev/sda", "/dev/sdb", "/dev/sdc", "/dev/sdd", "/dev/sde", "/dev/sdf",
					"/dev/sdg", "/dev/sdh", "/dev/sdi"}));
	// The unit handle, then the head's chip, unit 1's (host 5), unit 2's (host 4).
	EXPECT_EQ(head->handle.UniqueGet, EBoxUnitUniqueGet);
	EXPECT_EQ(head->handle.host, 2u);
	EXPECT_EQ(Chain(head), (Hosts{2, 5, 4}));
	EXPECT_EQ(head->handle.next->UniqueGet, EBox9705UniqueGet);
	// Only the head's chip handle has fan control.
	EXPECT_EQ(head->handle.next->FanControl != nullptr, true) << "the head's chip";
	EXPECT_EQ(head->handle.next->next->FanControl, nullptr) << "a cascaded chip";

	int pos = -1;
	// /dev/sdh is at index 7 of the nine combined disks, and every disk of the cascade carries the
	// head's name.
	EXPECT_EQ(NameOf(l.list, "/dev/sdh", &pos), "XU08-1");
	EXPECT_EQ(pos, 7);
	EXPECT_EQ(NameOf(l.list, "/dev/sda", &pos), "XU08-1");
	EXPECT_EQ(pos, 0);
	// /dev/sdz is listed only by target4, which is not enumerated.
	EXPECT_EQ(NameOf(l.list, "/dev/sdz", &pos), "");
	EXPECT_EQ(pos, -1);
	EXPECT_EQ(NameOf(l.list, "sdh", &pos), "") << "only whole /dev/ paths match";
}

// The unit handle of an enumerated head works on the whole cascade.
TEST(EBoxHosts, UnitOperationsReachEveryChip)
{
	HeadWithTwoCascadedUnits();
	List l;
	ASSERT_EQ(l.count, 1);
	EBoxHandle *unit = &l.list->handle;
	// The nine disks of the head and both cascaded units taken together.
	EXPECT_EQ(unit->MaxDiskGet(unit), 9);
	char buf[QUOR_EBOX_DEVICE_LIST_SIZE] = "";
	ASSERT_EQ(unit->DiskPathGet(unit, buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "/dev/sda,/dev/sdb,/dev/sdc,/dev/sdd,/dev/sde,/dev/sdf,/dev/sdg,/dev/sdh,/dev/sdi");
	EXPECT_STREQ(unit->UniqueGet(unit), QUOR_EBOX_MODEL_PREFIX "XU08");
	EXPECT_EQ(unit->IsSupportPowerBtnDisable(unit), 1);
	int recovering = -1;
	EXPECT_EQ(unit->ErrorProcessGet(unit, &recovering), 1);
	EXPECT_EQ(recovering, 0);

	// Disk 7 of the unit is disk 1 of the unit of EMID 2 (host 4): only its
	// chip is written.
	for (unsigned h : {2u, 4u, 5u})
		fakeboard::SetRegister(h, 17, 0);
	fakeboard::ClearJournal();
	// Index 7 is past the six disks of the head and EMID 1, so it lands on disk 7 - 6 = 1 of the
	// third chip.
	EXPECT_EQ(unit->LedDiskStatusControl(unit, 4, 7), 1);
	EXPECT_TRUE(fakeboard::Words(2).empty());
	EXPECT_TRUE(fakeboard::Words(5).empty());
	EXPECT_FALSE(fakeboard::Words(4).empty());
	// The combined indexes run from 0 to 8, so 9 is refused.
	EXPECT_EQ(unit->LedDiskStatusControl(unit, 4, 9), 0);
	// Every chip's semaphore is back at 1 after the calls, including the refused one.
	for (unsigned h : {2u, 4u, 5u}) {
		SCOPED_TRACE(h);
		EXPECT_EQ(SemValue(h), 1);
	}
}

// Where a cascaded unit goes: the first head on its "sata_host", else the
// first on its "port_no", else nowhere.
TEST(EBoxHosts, CascadedUnitAttachment)
{
	struct Row {
		const char *name;
		std::string cascaded; // its sata_host and port_no lines
		int head;	      // host whose list takes /dev/sdc, 0: none
	};
	// Host 3 (EMID 1) is the cascaded unit. "sata_host first" matches host 1 on ata1 before host
	// 2's port 2 is considered; "02" does not equal "2"; a unit missing either line is never
	// attached.
	const Row rows[] = {
		{"sata_host", "sata_host=ata2\nport_no=1\n", 2},
		{"sata_host first", "sata_host=ata1\nport_no=2\n", 1},
		{"port_no", "sata_host=ata9\nport_no=2\n", 2},
		{"neither", "sata_host=ata9\nport_no=9\n", 0},
		{"no sata_host", "port_no=2\n", 0},
		{"no port_no", "sata_host=ata9\n", 0},
		{"compared as text", "sata_host=ata9\nport_no=02\n", 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		// Each row starts from an empty tree, so no earlier host's file carries over.
		fs::remove_all("/sys/class/scsi_host");
		AddHost({1, "88SE9705", "0", "XU08", "/dev/sda", "sata_host=ata1\nport_no=1\n"});
		AddHost({2, "88SE9705", "0", "XU08", "/dev/sdb", "sata_host=ata2\nport_no=2\n"});
		AddHost({3, "88SE9705", "1", "XU08", "/dev/sdc", r.cascaded});
		List l;
		// The cascaded unit never counts as a head, whether or not it is attached.
		ASSERT_EQ(l.count, 2);
		ASSERT_EQ(Records(l.list), (Hosts{1, 2}));
		EBoxHostInfo *one = l.list, *two = l.list->next;
		EXPECT_EQ(Disks(one), r.head == 1 ? (Strings{"/dev/sda", "/dev/sdc"}) : Strings{"/dev/sda"});
		EXPECT_EQ(Disks(two), r.head == 2 ? (Strings{"/dev/sdb", "/dev/sdc"}) : Strings{"/dev/sdb"});
		EXPECT_EQ(Chain(one), r.head == 1 ? (Hosts{1, 3}) : Hosts{1});
		EXPECT_EQ(Chain(two), r.head == 2 ? (Hosts{2, 3}) : Hosts{2});
	}
}

// Recreates the sequence file with the given mode, owner and group; the assertion stops the
// calling row when the ownership cannot be set.
void WriteSeq(const std::string &text, mode_t mode = 0644, uid_t owner = 0, gid_t group = 0)
{
	fs::remove("/tmp/eunitseq");
	harness::WriteText("/tmp/eunitseq", text, mode);
	ASSERT_EQ(chown("/tmp/eunitseq", owner, group), 0);
}

// Units are numbered by the entry their first disk begins with.
TEST(EBoxHosts, UnitNumbering)
{
	struct Row {
		const char *name;
		std::function<void()> setup;
		const char *first; // name of the unit whose first disk is /dev/sda
		const char *second; // of the unit whose first disk is /dev/sdk
	};
	// A unit's number is the 1-based position of the first entry its first disk's name begins
	// with; without a usable file both units are 1, and with no matching entry 0. "sdaa" is longer
	// than "sda" and matches nothing. The file is ignored when others can write it, when a group
	// other than root's can write it, when root does not own it, or when it is a link or a
	// directory.
	const Row rows[] = {
		{"no file", [] { fs::remove("/tmp/eunitseq"); }, "XU08-1", "XU14-1"},
		{"by position", [] { WriteSeq("eunitseq=sdk,sda\n"); }, "XU08-2", "XU14-1"},
		{"quoted", [] { WriteSeq("eunitseq=\"sda,sdk\"\n"); }, "XU08-1", "XU14-2"},
		{"no entry matches", [] { WriteSeq("eunitseq=sdx\n"); }, "XU08-0", "XU14-0"},
		{"an entry is a prefix", [] { WriteSeq("eunitseq=sdx,sd\n"); }, "XU08-2", "XU14-2"},
		{"entry longer than the name", [] { WriteSeq("eunitseq=sdaa,sdk\n"); }, "XU08-0", "XU14-2"},
		{"an empty entry matches every disk", [] { WriteSeq("eunitseq=,sda\n"); }, "XU08-1", "XU14-1"},
		{"empty value", [] { WriteSeq("eunitseq=\n"); }, "XU08-1", "XU14-1"},
		{"no key", [] { WriteSeq("other=sdk,sda\n"); }, "XU08-1", "XU14-1"},
		{"writable by others", [] { WriteSeq("eunitseq=sdk,sda\n", 0666); }, "XU08-1", "XU14-1"},
		// Root's own group may write; another group may not.
		{"writable by root's group", [] { WriteSeq("eunitseq=sdk,sda\n", 0664); }, "XU08-2", "XU14-1"},
		{"writable by another group", [] { WriteSeq("eunitseq=sdk,sda\n", 0664, 0, 1000); }, "XU08-1", "XU14-1"},
		{"not root's", [] { WriteSeq("eunitseq=sdk,sda\n", 0644, 1000); }, "XU08-1", "XU14-1"},
		{"a link to root's file",
		 [] {
			 fs::remove("/tmp/eunitseq");
			 harness::WriteText("/run/eunitseq.real", "eunitseq=sdk,sda\n");
			 fs::create_symlink("/run/eunitseq.real", "/tmp/eunitseq");
		 },
		 "XU08-1", "XU14-1"},
		{"a directory", [] { fs::remove("/tmp/eunitseq"); fs::create_directory("/tmp/eunitseq"); }, "XU08-1",
		 "XU14-1"},
	};
	// Two heads whose first disks are sda and sdk, so an entry can pick out either unit.
	AddHost({1, "88SE9705", "0", "XU08", "/dev/sda,/dev/sdb", "sata_host=ata1\n"});
	AddHost({7, "JMB3726", "0", "XU14", "/dev/sdk,/dev/sdl", "sata_host=ata2\n"});
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		r.setup();
		List l;
		ASSERT_EQ(l.count, 2);
		EXPECT_EQ(NameOf(l.list, "/dev/sdb"), r.first);
		EXPECT_EQ(NameOf(l.list, "/dev/sdl"), r.second);
		// remove_all, since the last row leaves a directory at this path.
		fs::remove_all("/tmp/eunitseq");
	}
}

TEST(EBoxHosts, UnknownModelNamesTheUnitUnknown)
{
	struct Row {
		const char *deviceid;
		const char *unique;
		const char *name;
	};
	// A 9705 model on a 3xxx chip is as unknown as a made-up one, because each family names only
	// its own models.
	const Row rows[] = {
		{"88SE9705", "XU99", "Unknown-1"},
		{"JMB3726", "XU03", "Unknown-1"}, // a 9705 model on a 3xxx chip
		{"JMB3726", "XU01", "XU01-1"},
		{"88SE9705", "XU20", "XU20-1"},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.unique);
		fs::remove_all("/sys/class/scsi_host");
		AddHost({3, r.deviceid, "0", r.unique, "/dev/sdc", ""});
		List l;
		ASSERT_EQ(l.count, 1);
		EXPECT_EQ(NameOf(l.list, "/dev/sdc"), r.name);
	}
}

TEST(EBoxHosts, UnitNameGetArgumentsAndBuffer)
{
	AddHost({3, "JMB3726", "0", "XU14", "/dev/sdc,/dev/sdd", ""});
	List l;
	ASSERT_EQ(l.count, 1);
	char buf[8] = "";
	// "XU14-1" is cut to four characters and a terminator; the 1 returned is /dev/sdd's place in
	// the unit's list.
	EXPECT_EQ(QUOREBoxUnitNameGet("/dev/sdd", buf, 5, l.list), 1);
	EXPECT_STREQ(buf, "XU14") << "cut to the caller's length";
	EXPECT_EQ(QUOREBoxUnitNameGet(nullptr, buf, sizeof(buf), l.list), -1);
	EXPECT_EQ(QUOREBoxUnitNameGet("/dev/sdd", nullptr, sizeof(buf), l.list), -1);
	EXPECT_EQ(QUOREBoxUnitNameGet("/dev/sdd", buf, sizeof(buf), nullptr), -1);
}

// A cascaded unit without a head is left out, and so are hosts the library
// cannot use; only heads count.
TEST(EBoxHosts, EnumerationWithoutHeads)
{
	// No unit at all: *list is set even when the caller left something there.
	fs::create_directories(SysfsDir(0));
	// Set to a non-null value first, to show the enumeration overwrites it.
	EBoxHostInfo *list = reinterpret_cast<EBoxHostInfo *>(0x1);
	// host0 has no information file, so there are no units.
	EXPECT_EQ(QUOREBoxHostInfoEnum(&list), 0);
	EXPECT_EQ(list, nullptr);
	EXPECT_EQ(QUOREBoxHostInfoEnum(nullptr), -1);

	// Only cascaded units: none is listed, the raw records stay for the caller.
	AddHost({3, "88SE9705", "1", "XU08", "/dev/sdc", ""});
	AddHost({4, "88SE9705", "2", "XU08", "/dev/sdd", ""});
	AddHost({5, "88SE9705", "1", "XU03", "/dev/sde", ""}); // no operations: not even a raw record
	list = reinterpret_cast<EBoxHostInfo *>(0x1);
	EXPECT_EQ(QUOREBoxHostInfoEnum(&list), 0);
	// The count is 0, but the cascaded records come back unlinked from any head, and the caller
	// must free them.
	EXPECT_EQ(Records(list), (Hosts{3, 4}));
	if (list) {
		// The record keeps its own disks only.
		EXPECT_EQ(list->sequence, 1u);
		EXPECT_EQ(Disks(list), Strings{"/dev/sdc"});
	}
	QUOREBoxHostInfoFree(list);
	// Freeing accepts a null list.
	QUOREBoxHostInfoFree(nullptr);

	fs::remove_all("/sys/class/scsi_host");
	list = reinterpret_cast<EBoxHostInfo *>(0x1);
	// With no scsi_host directory at all the enumeration fails, and still sets the list to null.
	EXPECT_EQ(QUOREBoxHostInfoEnum(&list), -1);
	EXPECT_EQ(list, nullptr);
}

TEST(EBoxHosts, HeadsInByteOrderOfTheirHosts)
{
	AddHost({2, "88SE9705", "0", "XU08", "/dev/sda", "deepsleep_support=yes\n"});
	AddHost({10, "88SE9705", "0", "XU09", "/dev/sdb", "deepsleep_support=YES\n"});
	AddHost({1, "JMB3726", "0", "XU12", "/dev/sdc,/dev/sdd,/dev/sde", ""});
	List l;
	ASSERT_EQ(l.count, 3);
	// Hosts are ordered by directory name: "host1", "host10", "host2".
	EXPECT_EQ(Records(l.list), (Hosts{1, 10, 2}));
	EXPECT_EQ(l.list->deep_sleep_support, 0);
	// Deep sleep is on only for the exact text "yes"; "YES" and a missing key both give 0.
	EXPECT_EQ(l.list->next->deep_sleep_support, 0) << "only \"yes\" itself";
	EXPECT_EQ(l.list->next->next->deep_sleep_support, 1);
}

// The permission asked by the enumeration's handles and by the name getter.
TEST(EBoxHosts, DiskEBoxNames)
{
	HeadWithTwoCascadedUnits();
	char buf[32] = "";
	// The result is the disk's place among the cascade's nine disks: /dev/sde is index 4 and
	// /dev/sdi index 8.
	EXPECT_EQ(QUORDiskEBoxNameGet("/dev/sde", buf, sizeof(buf)), 4);
	EXPECT_STREQ(buf, "XU08-1");
	buf[0] = '\0';
	EXPECT_EQ(QUORDiskEBoxNameLookup("/dev/sdi", buf, sizeof(buf)), 8);
	EXPECT_STREQ(buf, "XU08-1");
	EXPECT_LT(QUORDiskEBoxNameGet("/dev/sdz", buf, sizeof(buf)), 0);
	EXPECT_LT(QUORDiskEBoxNameLookup("/dev/sdz", buf, sizeof(buf)), 0);
	EXPECT_EQ(QUORDiskEBoxNameGet(nullptr, buf, sizeof(buf)), -1);
	EXPECT_EQ(QUORDiskEBoxNameGet("/dev/sde", nullptr, sizeof(buf)), -1);
	EXPECT_EQ(QUORDiskEBoxNameLookup(nullptr, buf, sizeof(buf)), -1);
}

TEST(EBoxHosts, DiskEBoxNamesWithoutPermission)
{
	HeadWithTwoCascadedUnits();
	// With the board refusing, both calls fail and the buffer is left as it was.
	fakeboard::SetPermission(3);
	char buf[32] = "";
	EXPECT_LT(QUORDiskEBoxNameGet("/dev/sde", buf, sizeof(buf)), 0);
	EXPECT_LT(QUORDiskEBoxNameLookup("/dev/sde", buf, sizeof(buf)), 0) << "no host is usable either";
	EXPECT_STREQ(buf, "");
}

// ---- Disk names of every unit ----

struct PortEnumRow {
	// The row's name.
	const char *name;
	// The hosts to create and the device list to write for each.
	std::vector<std::pair<unsigned, std::string>> lists;
	// When non-zero, only disks whose /dev file can be opened are reported.
	int check_open;
	// The buffer length passed in.
	int len;
	// The expected return value.
	int result;
	// The expected text, within len.
	std::string text;
	// The expected error code.
	int error;
};

TEST(EBoxHosts, ExternalDiskPortEnumEunit)
{
	// Hosts 10 and 2 are read in name order, so host 10's disks come first, each name without
	// /dev/ and followed by a space.
	const std::string l10 = "/dev/sdx,/dev/sdy";
	const std::string l2 = "/dev/sda";
	const std::string all = "sdx sdy sda ";
	std::string kLong = "/dev/sda";
	// Grows the list past 256 bytes, so host 2's list in the last row is too long to use.
	while (kLong.size() < 256)
		kLong += ",/dev/sdzz";
	// len counts the terminator: twelve characters fit in 13, and at 12 the names that fit stay in
	// place and the error is recorded. A list is read only up to the first entry outside the /dev/
	// plus letters form, though the letters of /dev/sdb1 still yield sdb; another separator ends
	// the list too. A 16-letter name, like an over-long list, drops its host's whole list, while
	// 15 letters is accepted. No disk found gives -1 with no error code.
	const PortEnumRow rows[] = {
		{"hosts in byte order", {{10, l10}, {2, l2}}, 0, 64, 0, all, 0},
		{"exactly fits", {{10, l10}, {2, l2}}, 0, static_cast<int>(all.size()) + 1, 0, all, 0},
		{"one byte short", {{10, l10}, {2, l2}}, 0, static_cast<int>(all.size()), -1, "sdx sdy ",
		 QLIBC_ERR_OUTPUT_TOO_LONG},
		{"first name does not fit", {{2, l2}}, 0, 4, -1, "", QLIBC_ERR_OUTPUT_TOO_LONG},
		{"only disks that open", {{10, l10}, {2, l2}}, 1, 64, 0, "sdx sda ", 0},
		{"none opens", {{10, "/dev/sdy,/dev/sdw"}}, 1, 64, -1, "", 0},
		{"no unit", {}, 0, 64, -1, "", 0},
		{"empty list", {{2, ""}}, 0, 64, -1, "", 0},
		{"stops at another form", {{2, "/dev/sda,/dev/sdb1,/dev/sdc"}, {3, "sdd,/dev/sde"}}, 0, 64, 0,
		 "sda sdb ", 0},
		{"other separator", {{2, "/dev/sda;/dev/sdb"}}, 0, 64, 0, "sda ", 0},
		{"15 letters", {{2, "/dev/" + std::string(15, 'q') + ",/dev/sdb"}}, 0, 64, 0,
		 std::string(15, 'q') + " sdb ", 0},
		{"16 letters", {{2, "/dev/" + std::string(16, 'q') + ",/dev/sdb"}, {3, "/dev/sdc"}}, 0, 64, 0, "sdc ",
		 0},
		{"list too long for 256 bytes", {{2, kLong}, {3, "/dev/sdc"}}, 0, 64, 0, "sdc ", 0},
	};
	fs::create_directories("/dev");
	harness::WriteText("/dev/sdx", "");
	// Only sdx and sda exist as files, so when opening is checked, sdy and sdw are dropped.
	harness::WriteText("/dev/sda", "");
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fs::remove_all("/sys/class/scsi_host");
		fs::create_directories("/sys/class/scsi_host/host0");
		for (const auto &[host, list] : r.lists)
			WriteInfo(host, "quor_device_list=" + list + "\n");
		// Eight more 'x' bytes past len show that nothing is written beyond the length given.
		std::vector<char> buf(static_cast<size_t>(r.len) + 8, 'x');
		ClearError();
		EXPECT_EQ(QUORExternalDiskPortEnumEunit(r.check_open, buf.data(), r.len), r.result);
		EXPECT_EQ(std::string(buf.data(), strnlen(buf.data(), static_cast<size_t>(r.len))), r.text);
		EXPECT_EQ(std::string(buf.begin() + r.len, buf.end()), std::string(8, 'x')) << "past len";
		EXPECT_EQ(QLIBCErrorGet(), r.error);
	}
	char buf[8];
	ClearError();
	// A null buffer and a zero length are argument errors; a missing scsi_host tree is a plain
	// failure.
	EXPECT_EQ(QUORExternalDiskPortEnumEunit(0, nullptr, 8), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	ClearError();
	EXPECT_EQ(QUORExternalDiskPortEnumEunit(0, buf, 0), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	fs::remove_all("/sys/class/scsi_host");
	EXPECT_EQ(QUORExternalDiskPortEnumEunit(0, buf, sizeof(buf)), -1);
}

// ---- Hardware version and the SATA test ----

TEST(EBoxHosts, HwVersionGet)
{
	struct Row {
		const char *name;
		const char *text; // nullptr: no file
		int len;
		int result;
		std::string value;
	};
	// The first line is cut at the first "-j", otherwise kept with its newline; the result is cut
	// to len - 1 characters. An empty or missing file gives -1.
	const Row rows[] = {
		{"cut at -j", "AX2-j3-r2\n", 32, 0, "AX2"},
		{"whole line", "AX2-r2\n", 32, 0, "AX2-r2\n"},
		{"first line only", "AX2\nBX3\n", 32, 0, "AX2\n"},
		{"-j first", "-jkl\n", 32, 0, ""},
		{"cut to the buffer", "ABCDEFGH\n", 5, 0, "ABCD"},
		{"empty", "", 32, -1, ""},
		{"no file", nullptr, 32, -1, ""},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fs::remove(SZF_HW_VERSION);
		if (r.text)
			harness::WriteText(SZF_HW_VERSION, r.text);
		char buf[32];
		memset(buf, 'x', sizeof(buf));
		EXPECT_EQ(QUORHwVersionGet(buf, r.len), r.result);
		// The buffer is checked only on success.
		if (r.result == 0) {
			EXPECT_EQ(std::string(buf), r.value);
		}
	}
	char buf[8];
	ClearError();
	EXPECT_EQ(QUORHwVersionGet(nullptr, 8), -1);
	EXPECT_EQ(QUORHwVersionGet(buf, 0), -1);
	// Only the zero-length call's error code is checked, since ClearError ran before both calls.
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

// The feature flags are cached per process: each row in a child of its own.
TEST(EBoxHosts, DiskIsSataDisk)
{
	struct Row {
		const char *conf;
		int result;
	};
	// A disk counts as SATA unless the configuration says supportsas=yes or names the vplata64
	// quorbios, and that entry wins over supportsas=no.
	const Row rows[] = {
		{"", 1},
		{"supportsas=no\n", 1},
		{"supportsas=yes\n", 0},
		{"quorbios=vplata64\n", 0}, // a virtual disk speaks SAS
		{"quorbios=vplata64\nsupportsas=no\n", 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.conf);
		harness::WriteText(QLIBC_SZF_QUORINFO_CONF_DEFAULT, r.conf);
		EXPECT_EQ(harness::InChild([] { return QUORDiskIsSataDisk("/dev/sda"); }), r.result);
	}
	ClearError();
	// A null disk is refused with an argument error and is never counted as SATA.
	EXPECT_EQ(QUORDiskIsSataDisk(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

} // namespace
