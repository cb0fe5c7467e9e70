// Device-mapper devices and the physical disks behind them, on a sysfs and
// /proc/devices fixture.
#include <chrono>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <dlfcn.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "quorhw/disk.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

// /proc/devices is a bind of this file: rewriting it in place changes what the
// process reads there.
constexpr const char *kDevicesFixture = "/fixture/devices";

const std::string kDevicesWithDm = "Character devices:\n  1 mem\n  4 tty\n 10 misc\n\n"
				   "Block devices:\n  8 sd\n  9 md\n253 device-mapper\n254 mdp\n259 blkext\n";
const std::string kDevicesWithoutDm = "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n  9 md\n";

// A block device directory with its "dev" file; slaves as links to their disks.
void AddBlock(harness::Sandbox &box, const std::string &name, const std::string &dev,
	      const std::vector<std::string> &slaves = {}, bool slavesDir = true)
{
	// The dev text is stored exactly as given, so callers can plant malformed or empty contents
	// that the major:minor parser must reject.
	box.WriteFile("/sys/block/" + name + "/dev", dev);
	// With slavesDir false there is no slaves directory at all. dm-3 uses this, and it differs
	// from dm-2's directory, which exists but is empty.
	if (!slavesDir)
		return;
	box.MakeDir("/sys/block/" + name + "/slaves");
	// Each link target "../../<disk>" resolves from /sys/block/<name>/slaves/ to
	// /sys/block/<disk>, so the entry name and the disk directory agree.
	for (const auto &s : slaves)
		fs::create_directory_symlink("../../" + s, box.HostPath("/sys/block/" + name + "/slaves/" + s));
}

// Gathers a list's strings into a set so comparisons ignore order. A null list gives an empty set,
// and duplicates collapse, which is why callers also compare list->count.
std::set<std::string> Items(SzList *list)
{
	std::set<std::string> items;
	for (int i = 0; list && i < list->count; ++i)
		items.insert(QLIBCSzListGet(list, i));
	return items;
}

// Turns multipath support on in the settings file. With it, the physical-name and physical-list
// calls resolve a dm device to its slave disks instead of returning the dm name itself.
void SupportMultipath()
{
	harness::WriteText("/etc.defaults/quorinfo.conf", "support_multipath=\"yes\"\n");
}

// Elapsed steady-clock seconds since the given point. The tests only compare it against lower
// bounds.
double Seconds(std::chrono::steady_clock::time_point since)
{
	return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

} // namespace

// While above zero: the looks at dm-2's slaves directory still to come before
// its slaves appear, both at once (a link swapped for another) while the last
// of them holds the empty directory open.
static int gLooksBeforeSlaves = 0;

// Replaces opendir for the whole test process. Every call still goes to the real function found
// through RTLD_NEXT. Only dm-2's slaves path, while the counter is armed, also swaps the
// directory.
extern "C" DIR *opendir(const char *name)
{
	// Resolved once, on the first call, through the static local's one-time initialisation.
	static auto real = reinterpret_cast<DIR *(*)(const char *)>(dlsym(RTLD_NEXT, "opendir"));
	// The real directory is opened before any swap. The look that brings the counter to zero
	// therefore still holds the old, empty directory, and only the following look sees the slaves.
	DIR *dir = real(name);
	// The decrement happens only for this exact path, trailing slash included, and only while the
	// counter is positive. For example, armed with 2: the first look leaves 1, the second leaves 0
	// and swaps, and the third finds sda and sdb.
	if (gLooksBeforeSlaves > 0 && strcmp(name, "/sys/block/dm-2/slaves/") == 0 && --gLooksBeforeSlaves == 0) {
		// symlink and rename may overwrite errno. Restoring it leaves the caller with the errno
		// the real opendir produced.
		const int saved = errno;
		// The new link is made under a spare name and renamed over the old one. rename replaces
		// the link itself, so the slaves path switches from empty to full in one step and is never
		// missing in between.
		symlink("/sys/fixture/full", "/sys/block/dm-2/slaves.new");
		rename("/sys/block/dm-2/slaves.new", "/sys/block/dm-2/slaves");
		errno = saved;
	}
	return dir;
}

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	// The fixture starts with device-mapper present. Tests rewrite the host copy to change what
	// the library reads through the bind.
	box.WriteFile(kDevicesFixture, kDevicesWithDm);
	box.BindReadOnly(box.HostPath(kDevicesFixture), SZF_PROC_DEVICES);
	for (const char *disk : {"sda", "sdb", "sdc", "sdd", "sde", "sdf"})
		AddBlock(box, disk, "8:" + std::to_string((disk[2] - 'a') * 16) + "\n");
	// dm-0 has two slaves, dm-1 three, dm-2 an empty slaves directory, dm-3 none at all, and dm-4
	// one.
	AddBlock(box, "dm-0", "253:0\n", {"sda", "sdb"});
	AddBlock(box, "dm-1", "253:1\n", {"sdc", "sdd", "sde"});
	AddBlock(box, "dm-2", "253:2\n");
	AddBlock(box, "dm-3", "253:3\n", {}, false);
	AddBlock(box, "dm-4", "253:4\n", {"sdf"});
	// md0 has block major 9, which is not device-mapper. bad0 holds non-numeric text, vd0 an empty
	// file, and nodev0 a directory where the dev file should be.
	AddBlock(box, "md0", "9:0\n");
	AddBlock(box, "bad0", "block\n");
	AddBlock(box, "vd0", "");
	box.MakeDir("/sys/block/nodev0/dev");
	// Twenty-two seconds of one-second pauses pass fifty times faster.
	if (test.find("Slaves") != std::string::npos && access(kFaketime, R_OK) == 0) {
		box.SetEnv("LD_PRELOAD", kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
		// An instrumented program refuses a library preloaded ahead of its runtime.
		std::string asan = "verify_asan_link_order=0";
		// Options already set in the environment are kept, and the new one is appended after a
		// colon.
		if (const char *v = getenv("ASAN_OPTIONS"); v && *v)
			asan = std::string(v) + ":" + asan;
		box.SetEnv("ASAN_OPTIONS", asan);
	}
}

namespace {

// A partition suffix still counts as its dm disk (dm-0p1). A name with no sysfs entry, such as
// sdz, simply gives 0. The log is checked only where a message is expected.
TEST(DiskIsDmDevice, MajorNumbers)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *device;
		int result;
		const char *logged;
	} cases[] = {
		{"/dev/dm-0", 1, nullptr},
		{"dm-4", 1, nullptr},
		{"/dev/dm-0p1", 1, nullptr},
		{"/dev/sda", 0, nullptr},
		{"/dev/md0", 0, nullptr},
		{"/dev/sdz", 0, nullptr},
		{"/dev/nodev0", 0, nullptr},
		{"/dev/bad0", 0, "content is not major:minor : block"},
		{"/dev/vd0", 0, "Failed to read from /sys/block/vd0/dev"},
		{"/dev/a-name-longer-than-thirty-two-bytes", 0,
		 "Failed to get device name of /dev/a-name-longer-than-thirty-two-bytes"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.device);
		// Cleared for each case so that Has only sees messages from the call under test.
		log.Clear();
		EXPECT_EQ(QUORDiskIsDmDevice(c.device), c.result);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	// The error is reset first, so the check that follows proves the null call itself recorded
	// BAD_PARAMETERS.
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(QUORDiskIsDmDevice(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_TRUE(log.Has("Invaild Argument (((void *)0) != szDevice)=[0]"));
}

// Relies on the fixture file being rewritten between calls to the same process.
TEST(DiskIsDmDevice, MajorLookedUpUntilFoundThenKept)
{
	harness::WriteText(kDevicesFixture, kDevicesWithoutDm);
	// With no device-mapper line, major 253 is not recognised, so dm-0 is reported as not a dm
	// device.
	EXPECT_EQ(QUORDiskIsDmDevice("/dev/dm-0"), 0);
	// Not found is not remembered: the next call reads the file again.
	harness::WriteText(kDevicesFixture, kDevicesWithDm);
	EXPECT_EQ(QUORDiskIsDmDevice("/dev/dm-0"), 1);
	// Found is: a changed file is not read again.
	harness::WriteText(kDevicesFixture, "Block devices:\n  8 sd\n252 device-mapper\n");
	EXPECT_EQ(QUORDiskIsDmDevice("/dev/dm-0"), 1);
}

// Non-dm devices, and names with no sysfs entry at all, come back as a one-item list holding their
// base disk name.
TEST(DiskDmSlavesGet, Lists)
{
	struct {
		const char *device;
		std::set<std::string> disks;
	} cases[] = {
		{"/dev/dm-0", {"sda", "sdb"}},
		{"/dev/dm-4", {"sdf"}},
		{"/dev/sdc2", {"sdc"}},
		{"md0", {"md0"}},
		// Not a block device at all: the base name all the same.
		{"/dev/sdz1", {"sdz"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.device);
		SzList *list = nullptr;
		ASSERT_EQ(QUORDiskDmSlavesGet(c.device, &list), 0);
		EXPECT_EQ(Items(list), c.disks);
		// The count is compared as well, because the set would hide a name listed twice.
		EXPECT_EQ(list->count, static_cast<int>(c.disks.size()));
		QLIBCSzListFree(list);
	}
}

TEST(DiskDmSlavesGet, Failures)
{
	harness::LogCapture log("/dev/log");
	// The sentinel is never dereferenced; it only shows that a failing call leaves the output
	// pointer untouched.
	SzList *sentinel = reinterpret_cast<SzList *>(0x1);
	SzList *list = sentinel;
	// dm-3 was built without a slaves directory.
	EXPECT_EQ(QUORDiskDmSlavesGet("/dev/dm-3", &list), -1);
	EXPECT_EQ(list, sentinel);
	EXPECT_TRUE(log.Has("slave path is not existed: /sys/block/dm-3/slaves/"));

	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(QUORDiskDmSlavesGet(nullptr, &list), -1);
	EXPECT_TRUE(log.Has("Invaild Argument ((((void *)0) != szDevice))=[0]"));
	EXPECT_EQ(QUORDiskDmSlavesGet("/dev/dm-0", nullptr), -1);
	EXPECT_TRUE(log.Has("Invaild Argument ((NULL != ppslDiskList))=[0]"));
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);

	// "/dev/" has no base name to extract.
	EXPECT_EQ(QUORDiskDmSlavesGet("/dev/", &list), -1);
	EXPECT_TRUE(log.Has("Can't get the device name /dev/"));
	EXPECT_EQ(list, sentinel);
}

TEST(DiskDmSlavesGet, SlavesAppearingLaterAreWaitedFor)
{
	// The slaves directory is there but empty for two looks; the third, two
	// pauses later, finds both.
	harness::WriteText("/sys/fixture/full/sda/.keep", "");
	harness::WriteText("/sys/fixture/full/sdb/.keep", "");
	fs::create_directories("/sys/fixture/empty");
	fs::remove("/sys/block/dm-2/slaves");
	fs::create_directory_symlink("/sys/fixture/empty", "/sys/block/dm-2/slaves");
	auto start = std::chrono::steady_clock::now();
	// Two looks at the empty directory before the swap, as traced in the hook.
	gLooksBeforeSlaves = 2;
	SzList *list = nullptr;
	int r = QUORDiskDmSlavesGet("/dev/dm-2", &list);
	double waited = Seconds(start);
	// Zero shows that both armed looks reached the hook.
	EXPECT_EQ(gLooksBeforeSlaves, 0);
	// Disarmed unconditionally so later opendir calls in this process never swap.
	gLooksBeforeSlaves = 0;
	ASSERT_EQ(r, 0);
	EXPECT_EQ(Items(list), (std::set<std::string>{"sda", "sdb"}));
	EXPECT_EQ(list->count, 2);
	QLIBCSzListFree(list);
	// Only a lower bound: the clock runs fifty times faster, so any delay of a
	// loaded machine between the looks shows fifty times longer.
	EXPECT_GE(waited, 2.0);
}

TEST(DiskDmSlavesGet, ThreeSlavesFailAfterTwentyTwoAttempts)
{
	// dm-1's slaves directory holds three links. The test expects the call to retry through all
	// its looks and then fail.
	harness::LogCapture log("/dev/log");
	auto start = std::chrono::steady_clock::now();
	SzList *list = nullptr;
	EXPECT_EQ(QUORDiskDmSlavesGet("/dev/dm-1", &list), -1);
	// Twenty-one pauses of a second between the twenty-two looks.
	double waited = Seconds(start);
	// Twenty-one simulated seconds, about 0.42 real seconds when the clock runs fifty times
	// faster.
	EXPECT_GE(waited, 21.0);
	EXPECT_EQ(list, nullptr);
	EXPECT_TRUE(log.Has("Failed to opendir /sys/block/dm-1/slaves/"));
}

TEST(DiskPhysicalNameGet, WithoutMultipath)
{
	// Buffers of 16 bytes are enough for every expected name. Partitions lose their suffix (sdc2
	// to sdc, nvme0n1p3 to nvme0n1), and without multipath a dm device keeps its own name.
	struct {
		const char *device;
		int len;
		const char *name;
	} cases[] = {
		{"/dev/sdc2", 16, "sdc"},
		{"/dev/dm-0", 16, "dm-0"},
		{"/dev/nvme0n1p3", 16, "nvme0n1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.device);
		char out[16];
		ASSERT_EQ(QUORDiskPhysicalNameGet(c.device, out, c.len), 0);
		EXPECT_STREQ(out, c.name);
	}
	harness::LogCapture log("/dev/log");
	char out[16];
	// A five-byte buffer is rejected and logged as a failure to get the device name.
	EXPECT_EQ(QUORDiskPhysicalNameGet("/dev/sdc2", out, 5), -1);
	EXPECT_TRUE(log.Has("Can't get the device name /dev/sdc2"));
	struct {
		const char *device;
		char *buf;
		int len;
		const char *condition;
	} bad[] = {
		{nullptr, out, 16, "(((void *)0) != szDevice)"},
		{"/dev/sda", nullptr, 16, "(((void *)0) != szDiskName)"},
		{"/dev/sda", out, 0, "(0 < cbDiskName)"},
	};
	for (const auto &c : bad) {
		SCOPED_TRACE(c.condition);
		// Reset for each case so that each bad argument must record BAD_PARAMETERS itself.
		QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
		EXPECT_EQ(QUORDiskPhysicalNameGet(c.device, c.buf, c.len), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		EXPECT_TRUE(log.Has(std::string("Invaild Argument (") + c.condition + ")=[0]"));
	}
}

TEST(DiskPhysicalNameGet, WithMultipath)
{
	SupportMultipath();
	harness::LogCapture log("/dev/log");
	char out[16];
	// dm-4 has a single slave, so its physical name is always sdf.
	ASSERT_EQ(QUORDiskPhysicalNameGet("/dev/dm-4", out, sizeof(out)), 0);
	EXPECT_STREQ(out, "sdf");
	ASSERT_EQ(QUORDiskPhysicalNameGet("/dev/dm-0", out, sizeof(out)), 0);
	// dm-0 has two slaves, and either may be chosen, so both are accepted.
	EXPECT_TRUE(std::string(out) == "sda" || std::string(out) == "sdb") << out;
	ASSERT_EQ(QUORDiskPhysicalNameGet("/dev/sdc2", out, sizeof(out)), 0);
	EXPECT_STREQ(out, "sdc");
	// Cut to the buffer.
	ASSERT_EQ(QUORDiskPhysicalNameGet("/dev/dm-4", out, 3), 0);
	EXPECT_STREQ(out, "sd");
	// Under multipath, a dm device with no slaves directory fails instead of falling back to its
	// own name.
	EXPECT_EQ(QUORDiskPhysicalNameGet("/dev/dm-3", out, sizeof(out)), -1);
	EXPECT_TRUE(log.Has("Failed to disk list from multipath device /dev/dm-3"));
}

TEST(DiskPhysicalListGet, WithAndWithoutMultipath)
{
	SzList *list = nullptr;
	// Without multipath, the list for a dm device is just the dm name.
	ASSERT_EQ(QUORDiskPhysicalListGet("/dev/dm-0", &list), 0);
	EXPECT_EQ(Items(list), std::set<std::string>{"dm-0"});
	QLIBCSzListFree(list);
	ASSERT_EQ(QUORDiskPhysicalListGet("/dev/sdc2", &list), 0);
	EXPECT_EQ(Items(list), std::set<std::string>{"sdc"});
	QLIBCSzListFree(list);

	harness::LogCapture log("/dev/log");
	SzList *sentinel = reinterpret_cast<SzList *>(0x1);
	list = sentinel;
	EXPECT_EQ(QUORDiskPhysicalListGet("/dev/", &list), -1);
	EXPECT_TRUE(log.Has("Can't get the device name /dev/"));
	EXPECT_EQ(QUORDiskPhysicalListGet(nullptr, &list), -1);
	EXPECT_EQ(QUORDiskPhysicalListGet("/dev/sda", nullptr), -1);
	// None of the three failing calls wrote the output pointer.
	EXPECT_EQ(list, sentinel);
}

TEST(DiskPhysicalListGet, MultipathListsTheSlaves)
{
	SupportMultipath();
	SzList *list = nullptr;
	ASSERT_EQ(QUORDiskPhysicalListGet("/dev/dm-0", &list), 0);
	EXPECT_EQ(Items(list), (std::set<std::string>{"sda", "sdb"}));
	QLIBCSzListFree(list);
	list = nullptr;
	// The failed multipath lookup leaves the list null.
	EXPECT_EQ(QUORDiskPhysicalListGet("/dev/dm-3", &list), -1);
	EXPECT_EQ(list, nullptr);
}

} // namespace
