// Disk enumeration: the live list by port type and filter, the cache file's
// bytes, the cached read while brelmd runs (and when the file is not to be
// believed), and the install order of system disks.
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <string>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "disk_fixture.h"
#include "disk_scsi_tools.h"
#include "ebox_fixture.h"
#include "fakeboard_client.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/szlist.h"
#include "quorhw/disk.h"
#include "qlibc/feature.h"
#include "quorhw/disk_info.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	scsi_tools::AddTools(box);
	if (test == "DiskInfoEnumCacheSave.SleepingDisksAreNotAsked")
		fakeboard::Preload(box);
}

namespace {

namespace fs = std::filesystem;
using namespace disk_test;
using Strings = std::vector<std::string>;

// sda-sdd and sdaa internal, sde eSATA, sdq and sdr USB, sdi a cache port.
const std::map<std::string, std::string> kPlainAppliance = {
	{"usbportcfg", "0x30000"}, {"esataportcfg", "0x10"}, {"internalportcfg", "0x400000f"}, {"cacheportcfg", "0x100"}};

std::map<std::string, std::string> With(std::map<std::string, std::string> keys,
					const std::map<std::string, std::string> &more)
{
	for (const auto &[k, v] : more)
		keys[k] = v;
	return keys;
}

// A disk whose temperature the SCT status gives; offline (temperature < 0):
// the disk is not asked at all.
void AddDisk(const std::string &name, int temperature = -1)
{
	SataDiskOptions o;
	o.state = temperature < 0 ? "offline\n" : "running\n";
	o.model = "Model " + name + "\n";
	AddSataDisk(name, o);
	if (temperature >= 0) {
		SetDiskAttr(name, "sct_cmd_support", "1\n");
		scsi_tools::SetSctStatus(name, scsi_tools::SctStatus(static_cast<unsigned char>(temperature)));
	}
}

// "name container temperature" per record, in list order.
Strings Summary(const DiskInfoList *l)
{
	Strings out;
	for (; l; l = l->next)
		out.push_back(std::string(l->info->name) + " " + std::to_string(l->info->path_info.container) + " " +
			      std::to_string(l->info->temperature));
	return out;
}

struct Enumerated {
	int count = -2;
	DiskInfoList *list = reinterpret_cast<DiskInfoList *>(8); // untouched marker
	~Enumerated()
	{
		if (list != reinterpret_cast<DiskInfoList *>(8))
			QUORDiskInfoListFree(list);
	}
	bool Untouched() const { return list == reinterpret_cast<DiskInfoList *>(8); }
};

const DiskEnumFilter *Filter(const uint32_t *mask)
{
	static DiskEnumFilter f;
	f.mask = mask;
	return &f;
}

TEST(DiskInfoEnum, PortTypesInOrderAndByMask)
{
	SetQuorinfo(kPlainAppliance);
	AddDisk("sdb", 41);
	AddDisk("sda", 40);
	AddDisk("sdaa");
	AddDisk("sde");
	AddDisk("sdq", 35); // USB: never asked, though it runs
	AddDisk("sdi");
	AddDisk("sysd1");

	struct Row {
		const char *name;
		bool filter;
		uint32_t mask;
		Strings disks;
	} rows[] = {
		{"all", false, 0, {"sda 1 40", "sdaa 1 -1", "sdb 1 41", "sdi 32 -1", "sdq 4 0", "sde 8 -1", "sysd1 128 -1"}},
		{"null mask", true, 0, {"sda 1 40", "sdaa 1 -1", "sdb 1 41", "sdi 32 -1", "sdq 4 0", "sde 8 -1", "sysd1 128 -1"}},
		{"internal", true, 0x01, {"sda 1 40", "sdaa 1 -1", "sdb 1 41"}},
		{"eSATA and removable", true, 0x0c, {"sdq 4 0", "sde 8 -1"}},
		{"system and M.2", true, 0xa0, {"sdi 32 -1", "sysd1 128 -1"}},
		{"bits that select nothing", true, 0x50, {}},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		Enumerated e;
		const uint32_t *mask = r.mask ? &r.mask : nullptr;
		e.count = DiskInfoEnum(r.filter ? Filter(mask) : nullptr, &e.list);
		EXPECT_EQ(e.count, static_cast<int>(r.disks.size()));
		EXPECT_EQ(Summary(e.list), r.disks);
	}
	// Only the running, non-removable disks were asked.
	EXPECT_EQ(scsi_tools::Calls("sg_raw").size(), 2u * 3);
}

TEST(DiskInfoEnum, RecordsFromSysfs)
{
	SetQuorinfo(kPlainAppliance);
	AddDisk("sdb", 41);
	Enumerated e;
	e.count = DiskInfoEnum(nullptr, &e.list);
	ASSERT_EQ(e.count, 1);
	const DiskInfo *d = e.list->info;
	EXPECT_STREQ(d->path, "/dev/sdb");
	EXPECT_STREQ(d->model, "Model sdb");
	EXPECT_EQ(d->size, 7814037168ull * 512);
	EXPECT_EQ(d->logical_block_size, 512);
	EXPECT_EQ(d->path_info.index, 2);
	EXPECT_EQ(d->path_info.slot, -1);
	EXPECT_EQ(d->temperature, 41);
}

// A disk whose record cannot be built is left out; the rest goes on.
TEST(DiskInfoEnum, BrokenDiskLeftOut)
{
	SetQuorinfo(kPlainAppliance);
	AddDisk("sda");
	SataDiskOptions broken;
	broken.size = std::nullopt;
	AddSataDisk("sdb", broken);
	AddDisk("sdc");
	harness::LogCapture log("/dev/log");
	Enumerated e;
	e.count = DiskInfoEnum(nullptr, &e.list);
	EXPECT_EQ(e.count, 2);
	EXPECT_EQ(Summary(e.list), (Strings{"sda 1 -1", "sdc 1 -1"}));
	EXPECT_TRUE(log.Has("Failed to get disk information sdb"));

	EXPECT_EQ(DiskInfoEnum(nullptr, nullptr), -1);
	EXPECT_TRUE(log.Has("bad parameters"));
}

// Without internal disks a plain appliance fails; the kinds that boot from
// elsewhere count none. The answers are cached per process: one child each.
// The kinds after the failed one are still listed (their disks are asked).
TEST(DiskInfoEnum, NoInternalDisk)
{
	struct Row {
		const char *name;
		std::map<std::string, std::string> more;
		int count;
	} rows[] = {
		{"plain", {}, -1},
		{"root on an isolated disk", {{"root_on_isolated_disk", "yes"}}, 2},
		{"USB appliance", {{"usbtorv", "yes"}}, 2},
		{"dual head", {{"support_dual_head", "yes"}}, 2},
	};
	AddDisk("sdq");
	AddDisk("sde", 30);
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		SetQuorinfo(With(kPlainAppliance, r.more));
		// The dual-head answer is also remembered in /tmp (only its markers go:
		// the build tree may be bound below /tmp).
		fs::remove(QLIBC_SZF_DUALHEAD_MARKER);
		fs::remove(QLIBC_SZF_NOT_DUALHEAD_MARKER);
		int status = harness::InChild([] {
			Enumerated all;
			all.count = DiskInfoEnum(nullptr, &all.list);
			Enumerated internal;
			const uint32_t mask = 0x01;
			internal.count = DiskInfoEnum(Filter(&mask), &internal.list);
			// Either both fail and leave the list alone, or internal is empty.
			if (all.count == -1 && all.Untouched() && internal.count == -1 && internal.Untouched())
				return 0;
			if (all.count == 2 && internal.count == 0 && internal.list == nullptr)
				return 1;
			return 99;
		});
		EXPECT_EQ(status, r.count == -1 ? 0 : 1);
		// Once per row: the eSATA disk of the whole enumeration.
		EXPECT_EQ(scsi_tools::Calls("sg_raw").size(), static_cast<size_t>(&r - rows + 1));
	}
}

// A virtual machine's disks are not asked for a temperature.
TEST(DiskInfoEnum, VirtualMachineReadsNoTemperature)
{
	SetQuorinfo(With(kPlainAppliance, {{"quorbios", "vplata64"}}));
	AddDisk("sda", 40);
	Enumerated e;
	e.count = DiskInfoEnum(nullptr, &e.list);
	EXPECT_EQ(e.count, 1);
	EXPECT_EQ(Summary(e.list), Strings{"sda 1 0"});
	EXPECT_EQ(scsi_tools::Calls("sg_raw"), Strings{});
}

// ---- the cache file ----

// One record as the file holds it, built field by field.
struct Rec {
	int32_t index = 0;
	int32_t slot = -1;
	uint32_t container = 1;
	int32_t unit = 0;
	int32_t partition = 0;
	std::string name, path, model;
	uint64_t size = 0;
	int32_t temperature = 0;
	int32_t lbs = 512;
};

void PutLe(std::string &b, size_t off, uint64_t v, int bytes)
{
	for (int i = 0; i < bytes; ++i)
		b[off + i] = static_cast<char>(v >> (8 * i));
}

std::string Bytes(const Rec &r)
{
	std::string b(312, '\0');
	PutLe(b, 0, static_cast<uint32_t>(r.index), 4);
	PutLe(b, 4, static_cast<uint32_t>(r.slot), 4);
	PutLe(b, 8, r.container, 4);
	PutLe(b, 12, static_cast<uint32_t>(r.unit), 4);
	PutLe(b, 16, static_cast<uint32_t>(r.partition), 4);
	b.replace(20, r.name.size(), r.name);
	b.replace(36, r.path.size(), r.path);
	b.replace(164, r.model.size(), r.model);
	PutLe(b, 296, r.size, 8);
	PutLe(b, 304, static_cast<uint32_t>(r.temperature), 4);
	PutLe(b, 308, static_cast<uint32_t>(r.lbs), 4);
	return b;
}

Rec Fixture(const std::string &name, int32_t index, uint32_t container, int32_t temperature)
{
	Rec r;
	r.index = index;
	r.container = container;
	r.name = name;
	r.path = "/dev/" + name;
	r.model = "Model " + name;
	r.size = 7814037168ull * 512;
	r.temperature = temperature;
	return r;
}

// The cache as root leaves it.
void WriteCache(const std::string &bytes, mode_t mode = 0644, uid_t owner = 0, gid_t group = 0)
{
	fs::remove_all(SZF_ENUM_DETAIL_LIST);
	harness::WriteText(SZF_ENUM_DETAIL_LIST, bytes, mode);
	ASSERT_EQ(chown(SZF_ENUM_DETAIL_LIST, owner, group), 0);
}

// Temporaries of the cache left in /tmp.
Strings Leftovers()
{
	Strings out;
	for (const auto &e : fs::directory_iterator("/tmp")) {
		std::string n = e.path().filename();
		if (n.rfind("enumlist_det.", 0) == 0)
			out.push_back(n);
	}
	return out;
}

TEST(DiskInfoEnumCacheSave, FileBytes)
{
	SetQuorinfo(kPlainAppliance);
	AddDisk("sde");
	AddDisk("sdq", 35);
	AddDisk("sysd1");
	AddDisk("sdi");
	AddDisk("sda", 40);
	WriteCache("old");
	ASSERT_EQ(QUORDiskInfoEnumCacheSave(nullptr), 0);

	// Internal, M.2, system disk, removable, eSATA: its own order.
	Rec sda = Fixture("sda", 1, 1, 40);
	Rec sdi = Fixture("sdi", 9, 0x20, -1);
	Rec sysd1 = Fixture("sysd1", 1, 0x80, -1);
	Rec sdq = Fixture("sdq", 17, 0x04, 0);
	Rec sde = Fixture("sde", 5, 0x08, -1);
	const std::string expected = Bytes(sda) + Bytes(sdi) + Bytes(sysd1) + Bytes(sdq) + Bytes(sde);
	const std::string got = harness::ReadText(SZF_ENUM_DETAIL_LIST);
	ASSERT_EQ(got.size(), 5u * 312);
	for (size_t i = 0; i < 5; ++i) {
		SCOPED_TRACE(i);
		EXPECT_EQ(got.substr(i * 312, 312), expected.substr(i * 312, 312));
	}
	struct stat st;
	ASSERT_EQ(lstat(SZF_ENUM_DETAIL_LIST, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(Leftovers(), Strings{});
}

TEST(DiskInfoEnumCacheSave, FailuresKeepTheOldFile)
{
	SetQuorinfo(kPlainAppliance);
	harness::LogCapture log("/dev/log");
	const std::string old = Bytes(Fixture("sdz", 26, 1, 30));

	// No internal disk: no list, nothing written.
	WriteCache(old);
	EXPECT_EQ(QUORDiskInfoEnumCacheSave(nullptr), -1);
	EXPECT_EQ(harness::ReadText(SZF_ENUM_DETAIL_LIST), old);

	// A write cut short (the file size limit) leaves the old file and no
	// temporary; the disks found are reported. Two records stay in the
	// stream's buffer until the close; sixteen overflow it in a write.
	struct Row {
		Strings add;
		int disks;
		const char *message;
	} rows[] = {
		{{"sda", "sdb"}, 2, "Failed to close /tmp/enumlist_det."},
		{{"sysd1", "sysd2", "sysd3", "sysd4", "sysd5", "sysd6", "sysd7", "sysd8", "sysd9", "sysd10", "sysd11",
		  "sysd12", "sysd13", "sysd14"},
		 16, "Failed to write /tmp/enumlist_det."},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.message);
		for (const auto &n : r.add)
			AddDisk(n);
		log.Clear();
		int rc = harness::InChild([] {
			signal(SIGXFSZ, SIG_IGN);
			struct rlimit lim = {400, 400};
			setrlimit(RLIMIT_FSIZE, &lim);
			return QUORDiskInfoEnumCacheSave(nullptr);
		});
		EXPECT_EQ(rc, r.disks);
		EXPECT_EQ(harness::ReadText(SZF_ENUM_DETAIL_LIST), old);
		EXPECT_EQ(Leftovers(), Strings{});
		EXPECT_TRUE(log.HasPrefix(r.message));
	}

	// The cache cannot be replaced: a warning, no temporary left.
	fs::remove(SZF_ENUM_DETAIL_LIST);
	fs::create_directories(std::string(SZF_ENUM_DETAIL_LIST) + "/busy");
	EXPECT_EQ(QUORDiskInfoEnumCacheSave(nullptr), 0);
	auto warning = log.Find("Failed to rename /tmp/enumlist_det.", false);
	ASSERT_TRUE(warning.has_value());
	EXPECT_EQ(warning->priority & 7, LOG_WARNING);
	EXPECT_EQ(Leftovers(), Strings{});
}

DiskEnumSleepNode *SleepNode(const char *path, DiskEnumSleepNode *next)
{
	auto *n = static_cast<DiskEnumSleepNode *>(calloc(1, sizeof(DiskEnumSleepNode) + strlen(path) + 1));
	n->next = next;
	strcpy(n->path, path);
	return n;
}

// Sleeping disks keep sleeping: a unit's listed disks and, with all_sleeping,
// every disk go without a temperature.
TEST(DiskInfoEnumCacheSave, SleepingDisksAreNotAsked)
{
	// Port a carries the unit; sda itself is left out (the unit disks' names
	// contain its name).
	SetQuorinfo({{"usbportcfg", "0x30000"}, {"esataportcfg", "0x1"}, {"internalportcfg", "0x6"}});
	ebox_test::WriteInfo(7, "vendorid=1b4b\ndeviceid=88SE9705\nEMID=0\nUnique=XU05\n"
				"quor_device_list=/dev/sdaa,/dev/sdab\nerror_handle=no\n");
	fakeboard::AddChip(7, fakeboard::Chip::k9705);
	AddDisk("sdb", 40);
	AddDisk("sdaa", 30);
	AddDisk("sdab", 31);
	DiskEnumSleepNode *units = SleepNode("/dev/sdab", SleepNode("/dev/sdzz", nullptr));
	DiskEnumSleepInfo sleep = {0, units, nullptr};

	auto temperatures = [] {
		Strings out;
		const std::string b = harness::ReadText(SZF_ENUM_DETAIL_LIST);
		for (size_t off = 0; off + 312 <= b.size(); off += 312) {
			int32_t t;
			memcpy(&t, b.data() + off + 304, 4);
			out.push_back(std::string(b.data() + off + 20) + " " + std::to_string(t) + " unit " +
				      std::to_string(static_cast<unsigned char>(b[off + 12])));
		}
		return out;
	};
	ASSERT_EQ(QUORDiskInfoEnumCacheSave(&sleep), 0);
	EXPECT_EQ(temperatures(), (Strings{"sdb 40 unit 0", "sdaa 30 unit 1", "sdab 0 unit 1"}));
	sleep.all_sleeping = 1;
	ASSERT_EQ(QUORDiskInfoEnumCacheSave(&sleep), 0);
	EXPECT_EQ(temperatures(), (Strings{"sdb 0 unit 0", "sdaa 0 unit 1", "sdab 0 unit 1"}));
	free(units->next);
	free(units);
}

// A process named like the hardware-control daemon, until the object goes.
class FakeDaemon {
public:
	FakeDaemon()
	{
		int fds[2];
		if (pipe(fds) != 0)
			return;
		pid_ = fork();
		if (pid_ == 0) {
			prctl(PR_SET_NAME, "brelmd");
			char c = 1;
			(void)!write(fds[1], &c, 1);
			pause();
			_exit(0);
		}
		char c;
		(void)!read(fds[0], &c, 1);
		close(fds[0]);
		close(fds[1]);
	}
	~FakeDaemon()
	{
		if (pid_ > 0) {
			kill(pid_, SIGKILL);
			waitpid(pid_, nullptr, 0);
		}
	}
	pid_t Pid() const { return pid_; }

private:
	pid_t pid_ = -1;
};

// "name container erasing" per record.
Strings Cached(const DiskEnumFilter *filter, int *count)
{
	Enumerated e;
	e.count = QUORDiskInfoEnumCached(filter, &e.list);
	*count = e.count;
	Strings out;
	if (e.count >= 0 && e.Untouched())
		out.push_back("list not set");
	for (const DiskInfoList *l = e.Untouched() ? nullptr : e.list; l; l = l->next)
		out.push_back(std::string(l->info->name) + " " + std::to_string(l->info->path_info.container) + " " +
			      std::to_string(l->info->secure_erasing));
	return out;
}

// Live, the appliance has sda alone; the cache names sdb (internal) and sdq
// (USB), so every answer shows where it came from.
TEST(DiskInfoEnumCached, CacheOrLiveList)
{
	SetQuorinfo(kPlainAppliance);
	AddDisk("sda");
	const Rec sdb = Fixture("sdb", 2, 0x01, 38);
	const Rec sdq = Fixture("sdq", 17, 0x04, 0);
	const std::string good = Bytes(sdb) + Bytes(sdq);
	const Strings live = {"sda 1 0"};
	const Strings cached = {"sdb 1 0", "sdq 4 0"};
	const uint32_t internal = 0x01, removable = 0x04, none = 0x10;

	struct Row {
		const char *name;
		bool daemon;
		std::function<void()> setUp;
		const uint32_t *mask;
		int count;
		Strings disks;
	} rows[] = {
		{"daemon not running", false, [&] { WriteCache(good); }, nullptr, 1, live},
		{"cache", true, [&] { WriteCache(good); }, nullptr, 2, cached},
		{"trailing partial record", true, [&] { WriteCache(good + std::string(311, 'x')); }, nullptr, 2, cached},
		{"masked", true, [&] { WriteCache(good); }, &removable, 1, {"sdq 4 0"}},
		{"no filter keeps a record without a container bit", true,
		 [&] { WriteCache(Bytes(Fixture("sdb", 2, 0, 38))); }, nullptr, 1, {"sdb 0 0"}},
		{"no wanted kind cached", true, [&] { WriteCache(Bytes(sdq)); }, &internal, 1, live},
		{"mask selecting nothing", true, [&] { WriteCache(good); }, &none, 0, {}},
		{"311 bytes", true, [&] { WriteCache(good.substr(0, 311)); }, nullptr, 1, live},
		{"empty", true, [&] { WriteCache(""); }, nullptr, 1, live},
		{"missing", true, [] { fs::remove(SZF_ENUM_DETAIL_LIST); }, nullptr, 1, live},
		{"another owner", true, [&] { WriteCache(good, 0644, 1000); }, nullptr, 1, live},
		// Root's own group may write; another group may not.
		{"writable by root's group", true, [&] { WriteCache(good, 0664); }, nullptr, 2, cached},
		{"writable by another group", true, [&] { WriteCache(good, 0664, 0, 1000); }, nullptr, 1, live},
		{"world-writable", true, [&] { WriteCache(good, 0646); }, nullptr, 1, live},
		{"link to a good cache", true,
		 [&] {
			 WriteCache(good);
			 fs::rename(SZF_ENUM_DETAIL_LIST, "/tmp/elsewhere");
			 fs::create_symlink("/tmp/elsewhere", SZF_ENUM_DETAIL_LIST);
		 },
		 nullptr, 1, live},
		{"directory", true, [] { fs::remove_all(SZF_ENUM_DETAIL_LIST); fs::create_directory(SZF_ENUM_DETAIL_LIST); },
		 nullptr, 1, live},
		{"second name of a good cache", true,
		 [&] {
			 WriteCache(good);
			 fs::create_hard_link(SZF_ENUM_DETAIL_LIST, "/tmp/elsewhere");
		 },
		 nullptr, 1, live},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		fs::remove_all(SZF_ENUM_DETAIL_LIST);
		r.setUp();
		std::unique_ptr<FakeDaemon> daemon(r.daemon ? new FakeDaemon : nullptr);
		int count = -2;
		const Strings got = Cached(r.mask ? Filter(r.mask) : nullptr, &count);
		EXPECT_EQ(count, r.count);
		EXPECT_EQ(got, r.disks);
		fs::remove("/tmp/elsewhere");
	}
}

// Every stored field comes back; secure_erasing is what holds now.
TEST(DiskInfoEnumCached, RecordsAsStoredErasingAfresh)
{
	SetQuorinfo(kPlainAppliance);
	Rec sdb = Fixture("sdb", 2, 0x01, 38);
	sdb.partition = 0;
	sdb.slot = -1;
	sdb.lbs = 4096;
	Rec nvc = Fixture("nvc1", 3, 0x20, -1);
	nvc.slot = 2;
	nvc.model = std::string(128, 'M'); // no terminator in the file
	Rec sdab = Fixture("sdab", 2, 0x02, 31);
	sdab.unit = 1;
	WriteCache(Bytes(sdb) + Bytes(nvc) + Bytes(sdab));
	FakeDaemon daemon;
	// The erase of sdb started after the file was written.
	harness::WriteText(SZF_DISK_ERASING_PID, "/dev/sdb=" + std::to_string(daemon.Pid()) + "\n");
	ASSERT_EQ(chown(SZF_DISK_ERASING_PID, 0, 0), 0);

	Enumerated e;
	e.count = QUORDiskInfoEnumCached(nullptr, &e.list);
	ASSERT_EQ(e.count, 3);
	const DiskInfo *a = e.list->info;
	const DiskInfo *b = e.list->next->info;
	const DiskInfo *c = e.list->next->next->info;
	EXPECT_EQ(a->path_info.index, 2);
	EXPECT_EQ(a->path_info.container, 1);
	EXPECT_STREQ(a->path, "/dev/sdb");
	EXPECT_STREQ(a->model, "Model sdb");
	EXPECT_EQ(a->size, 7814037168ull * 512);
	EXPECT_EQ(a->temperature, 38);
	EXPECT_EQ(a->logical_block_size, 4096);
	EXPECT_EQ(a->secure_erasing, 1);
	EXPECT_EQ(b->path_info.slot, 2);
	EXPECT_EQ(b->path_info.index, 3);
	EXPECT_EQ(b->temperature, -1);
	EXPECT_EQ(b->secure_erasing, 0);
	EXPECT_EQ(std::string(b->model), std::string(127, 'M'));
	EXPECT_EQ(c->path_info.unit, 1);
	EXPECT_EQ(c->path_info.container, 2);
	EXPECT_EQ(e.list->next->next->next, nullptr);
}

// The saved file is what the cached read returns.
TEST(DiskInfoEnumCached, ReadsWhatWasSaved)
{
	SetQuorinfo(kPlainAppliance);
	AddDisk("sda", 40);
	AddDisk("sdq");
	ASSERT_EQ(QUORDiskInfoEnumCacheSave(nullptr), 0);
	// The disks go; the file stays.
	fs::remove("/sys/block/sdq");
	FakeDaemon daemon;
	int count = 0;
	EXPECT_EQ(Cached(nullptr, &count), (Strings{"sda 1 0", "sdq 4 0"}));
	EXPECT_EQ(count, 2);
}

TEST(DiskInfoEnumCached, LiveFallbackFailures)
{
	SetQuorinfo(kPlainAppliance);
	harness::LogCapture log("/dev/log");
	int count = 0;
	EXPECT_EQ(Cached(nullptr, &count), Strings{});
	EXPECT_EQ(count, -1);
	EXPECT_TRUE(log.Has("DiskInfoEnum failed"));

	FakeDaemon daemon;
	EXPECT_EQ(Cached(nullptr, &count), Strings{});
	EXPECT_EQ(count, -1);
	EXPECT_TRUE(log.Has("can't find enumlist_det, try to diskInfoEnum failed"));

	WriteCache(std::string(311, '\0'));
	EXPECT_EQ(Cached(nullptr, &count), Strings{});
	EXPECT_EQ(count, -1);
	EXPECT_TRUE(log.Has("SZF_ENUM_DETAIL_LIST disk count is 0, and try to diskInfoEnum failed"));

	WriteCache(Bytes(Fixture("sdb", 2, 1, 0)), 0666);
	EXPECT_EQ(Cached(nullptr, &count), Strings{});
	EXPECT_EQ(count, -1);
	EXPECT_TRUE(log.Has("/tmp/enumlist_det is not a trusted file, ignored"));

	EXPECT_EQ(QUORDiskInfoEnumCached(nullptr, nullptr), -1);
	EXPECT_TRUE(log.Has("Bad parameters"));
}

// ---- disks a system may be installed on ----

Strings Names(SzList *l)
{
	Strings out;
	for (int i = 0; l && i < l->count; ++i)
		out.push_back(QLIBCSzListGet(l, i));
	return out;
}

TEST(ExternalDiskPortEnumSystemInstall, IndexOrderNotByteOrder)
{
	SetQuorinfo(kPlainAppliance);
	for (const char *n : {"sdaa", "sdc", "sdq", "sdb", "sda"})
		AddDisk(n);
	SzList *names = QLIBCSzListAlloc(1024);
	ASSERT_EQ(QUORExternalDiskPortEnumSystemInstall(&names), 0);
	EXPECT_EQ(Names(names), (Strings{"sda", "sdb", "sdc", "sdaa"}));

	// Names already there are not pushed again.
	QLIBCSzListFree(names);
	names = QLIBCSzListAlloc(1024);
	QLIBCSzListPush(&names, "sdb");
	ASSERT_EQ(QUORExternalDiskPortEnumSystemInstall(&names), 0);
	EXPECT_EQ(Names(names), (Strings{"sdb", "sda", "sdc", "sdaa"}));
	QLIBCSzListFree(names);

	harness::LogCapture log("/dev/log");
	EXPECT_EQ(QUORExternalDiskPortEnumSystemInstall(nullptr), -1);
	EXPECT_TRUE(log.Has("device name list can not be NULL"));
	SzList *gone = nullptr;
	EXPECT_EQ(QUORExternalDiskPortEnumSystemInstall(&gone), -1);
	EXPECT_TRUE(log.Has("Fail to sort system disks"));
}

TEST(ExternalDiskPortEnumSystemInstall, SystemDisksWithRootOnIsolatedDisk)
{
	SetQuorinfo(With(kPlainAppliance, {{"root_on_isolated_disk", "yes"}}));
	for (const char *n : {"sysd10", "sysd2", "sysd1", "sda"})
		AddDisk(n);
	SzList *names = QLIBCSzListAlloc(1024);
	ASSERT_EQ(QUORExternalDiskPortEnumSystemInstall(&names), 0);
	EXPECT_EQ(Names(names), (Strings{"sysd1", "sysd2", "sysd10"}));
	QLIBCSzListFree(names);
}

} // namespace
