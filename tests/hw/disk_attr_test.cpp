// The storage service's per-disk attribute cache, the masked-serial state and
// its refresh, the vendor and the maker-disk test, on sysfs and cache fixtures.
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <syslog.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "../../lib/util/raii.h"
#include "disk_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/disk_attr.h"
#include "quorstorage_tool.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	box.MakeDir("/sys");
	quorstorage_tool::Add(box);
}

namespace {

using disk_test::AddSataDisk;
using disk_test::SataDiskOptions;
using disk_test::SetDiskAttr;

void ClearError()
{
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

// Descriptors this process holds. Log something first: the log socket stays
// open from the first message on.
int OpenFdCount()
{
	int n = 0;
	qlibc::UniqueDir dir(opendir("/proc/self/fd"));
	while (dir && readdir(dir.get()))
		++n;
	return n;
}

// True when nobody holds the lock file (or it does not exist).
bool LockFree(const std::string &path)
{
	qlibc::UniqueFd fd(open(path.c_str(), O_RDONLY | O_CLOEXEC));
	return !fd || flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
}

// A disk whose sysfs vendor and model are given (nullptr leaves the file out).
void AddDisk(const std::string &name, const char *vendor, const char *model, bool rotational = true)
{
	SataDiskOptions o;
	o.vendor = vendor ? std::optional<std::string>(vendor) : std::nullopt;
	o.model = model ? std::optional<std::string>(model) : std::nullopt;
	o.rotational = rotational ? "1\n" : "0\n";
	AddSataDisk(name, o);
}

TEST(DiskCacheFile, NumberAndTextReaders)
{
	SetDiskAttr("sda", "plain", "17\n");
	SetDiskAttr("sda", "padded", "  -42 and more");
	SetDiskAttr("sda", "large", "9000000000\n");
	SetDiskAttr("sda", "word", "abc\n");
	SetDiskAttr("sda", "empty", "");
	SetDiskAttr("sda", "long", std::string(300, '7'));
	harness::WriteText("/run/quorstorage/disks/sda/dir/x", "1");
	struct {
		const char *attr;
		int intResult;
		int intValue;
		int64_t int64Value; // when the 64-bit read succeeds
		int intError;       // recorded by a failed int read
		int strResult;
		const char *text;
	} cases[] = {
		{"plain", 0, 17, 17, 0, 0, "17\n"},
		{"padded", 0, -42, -42, 0, 0, "  -42 and more"},
		// Out of int range: not a number for the int reader.
		{"large", -1, 0, 9000000000LL, QLIBC_ERR_READ, 0, "9000000000\n"},
		{"word", -1, 0, -1, QLIBC_ERR_READ, 0, "abc\n"},
		{"empty", -1, 0, -1, QLIBC_ERR_READ, 0, ""},
		{"missing", -1, 0, -1, QLIBC_ERR_NOT_EXIST, -1, nullptr},
		{"dir", -1, 0, -1, QLIBC_ERR_NOT_EXIST, -1, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.attr);
		ClearError();
		int value = 99;
		EXPECT_EQ(QUORDiskCacheFileIntGet("/dev/sda", c.attr, &value), c.intResult);
		if (c.intResult == 0) {
			EXPECT_EQ(value, c.intValue);
		} else {
			EXPECT_EQ(QLIBCErrorGet(), c.intError);
			// Recorded again at the reader's own line.
			EXPECT_STREQ(QLIBCErrorGetFile(), "disk_get_cache_file_int_get.cpp");
		}
		int64_t value64 = 99;
		EXPECT_EQ(QUORDiskCacheFileInt64Get("/dev/sda", c.attr, &value64), c.int64Value == -1 ? -1 : 0);
		if (c.int64Value != -1) {
			EXPECT_EQ(value64, c.int64Value);
		}
		char text[64];
		memset(text, 'X', sizeof(text));
		EXPECT_EQ(QUORDiskCacheFileStrGet("/dev/sda", c.attr, text, sizeof(text)), c.strResult);
		if (c.text) {
			EXPECT_STREQ(text, c.text);
		}
	}

	// Cut to the caller's length; at most 255 bytes are read.
	char small[4];
	ASSERT_EQ(QUORDiskCacheFileStrGet("/dev/sda", "padded", small, sizeof(small)), 0);
	EXPECT_STREQ(small, "  -");
	char big[400];
	ASSERT_EQ(QUORDiskCacheFileStrGet("/dev/sda", "long", big, sizeof(big)), 0);
	EXPECT_EQ(std::string(big), std::string(255, '7'));

	int value = 0;
	int64_t value64 = 0;
	char text[8];
	for (int r : {QUORDiskCacheFileIntGet(nullptr, "plain", &value), QUORDiskCacheFileIntGet("/dev/sda", nullptr, &value),
		      QUORDiskCacheFileIntGet("/dev/sda", "plain", nullptr),
		      QUORDiskCacheFileInt64Get("/dev/sda", "plain", nullptr),
		      QUORDiskCacheFileStrGet("/dev/sda", "plain", nullptr, 8),
		      QUORDiskCacheFileStrGet("/dev/sda", "plain", text, 0)}) {
		EXPECT_EQ(r, -1);
	}
	ClearError();
	EXPECT_EQ(QUORDiskCacheFileInt64Get("/dev/sda", nullptr, &value64), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(DiskCacheFile, OpenTellsMissingFromUnopenable)
{
	SetDiskAttr("sda", "model", "M\n");
	ClearError();
	EXPECT_EQ(QUORDiskCacheFileOpen("/dev/sda", "serial"), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NOT_EXIST);

	// No descriptor left: the file is there but cannot be opened.
	struct rlimit old;
	ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
	harness::LogCapture log("/dev/log");
	// The log socket is connected before the descriptors run out.
	syslog(LOG_DEBUG, "taking every descriptor");
	std::vector<int> fillers;
	struct rlimit tight = {static_cast<rlim_t>(OpenFdCount() + 4), old.rlim_max};
	ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
	for (int fd; (fd = open("/dev/null", O_RDONLY)) >= 0;)
		fillers.push_back(fd);
	ClearError();
	FILE *fp = QUORDiskCacheFileOpen("/dev/sda", "model");
	int openError = QLIBCErrorGet();
	int value = 0;
	int intResult = QUORDiskCacheFileIntGet("/dev/sda", "model", &value);
	int intError = QLIBCErrorGet();
	char buf[16];
	int attrResult = QUORDiskGetAttrStrFromCache("/dev/sda", DISK_ATTR_CACHE_MODEL, buf, sizeof(buf));
	for (int fd : fillers)
		close(fd);
	setrlimit(RLIMIT_NOFILE, &old);
	EXPECT_EQ(fp, nullptr);
	EXPECT_EQ(openError, QLIBC_ERR_OPEN);
	EXPECT_EQ(intResult, -1);
	EXPECT_EQ(intError, QLIBC_ERR_OPEN);
	EXPECT_EQ(attrResult, -1);
	EXPECT_TRUE(log.Has("Failed to open model: Too many open files"));
}

TEST(DiskGetAttrStrFromCache, KindsAndFailures)
{
	SetDiskAttr("sda", "model", "WDC WD40EFRX\n");
	SetDiskAttr("sda", "serial", "WD-ABC123\n");
	SetDiskAttr("sda", "is_bundle_ssd", "yes");
	SetDiskAttr("sda", "type", "SATA\n");
	harness::LogCapture log("/dev/log");
	struct {
		const char *disk;
		DiskAttrCacheKind kind;
		int len;
		int result;
		const char *text;
		const char *logged;
	} cases[] = {
		{"/dev/sda", DISK_ATTR_CACHE_MODEL, 64, 0, "WDC WD40EFRX\n", nullptr},
		{"/dev/sda", DISK_ATTR_CACHE_SERIAL, 64, 0, "WD-ABC123\n", nullptr},
		{"/dev/sda", DISK_ATTR_CACHE_IS_BUNDLE_SSD, 64, 0, "yes", nullptr},
		{"/dev/sda", DISK_ATTR_CACHE_TYPE, 64, 0, "SATA\n", nullptr},
		{"/dev/sda", DISK_ATTR_CACHE_MODEL, 4, 0, "WDC", nullptr},
		// No cache file: buf is left empty.
		{"/dev/sdb", DISK_ATTR_CACHE_MODEL, 64, 1, "", nullptr},
		{"/dev/sda", 4, 64, -1, "", "Unknown cache file type: 4"},
		{"/dev/sda", -1, 64, -1, "", "Unknown cache file type: -1"},
		{"sda", DISK_ATTR_CACHE_MODEL, 64, -1, "", "Failed ot parse device name from sda"},
		{"/dev/", DISK_ATTR_CACHE_MODEL, 64, -1, "", "Failed ot parse device name from /dev/"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.disk) + " kind " + std::to_string(c.kind));
		log.Clear();
		char buf[64];
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(QUORDiskGetAttrStrFromCache(c.disk, c.kind, buf, c.len), c.result);
		EXPECT_STREQ(buf, c.text);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	log.Clear();
	char buf[8];
	EXPECT_EQ(QUORDiskGetAttrStrFromCache(nullptr, DISK_ATTR_CACHE_MODEL, buf, sizeof(buf)), -1);
	EXPECT_EQ(QUORDiskGetAttrStrFromCache("/dev/sda", DISK_ATTR_CACHE_MODEL, nullptr, 8), -1);
	EXPECT_TRUE(log.Has("Invalid input argument"));
}

// A name that would climb out of the cache directory never reaches it: the
// files planted around it are not read, no lock file appears, and the storage
// tool is not run.
TEST(DiskAttrNames, UnsafeNamesRefused)
{
	for (const char *dir : {"/run/quorstorage", "/run/quorstorage/disks", "/run/quorstorage/disks/sda",
				"/run/quorstorage/disks/.hidden"}) {
		harness::WriteText(std::string(dir) + "/model", "planted\n");
		harness::WriteText(std::string(dir) + "/vendor", "Quorvane\n");
		harness::WriteText(std::string(dir) + "/mask_serial", "1\n");
	}
	AddDisk("sda", "Quorvane\n", "Q1\n");
	struct {
		const char *disk;
		bool vendorRead; // the vendor reader takes the last component
	} cases[] = {
		{"/dev/..", false}, {"/dev/.hidden", false}, {"/dev/../sda", false},
		{"/dev/sda/..", false}, {"/dev/sda/../sda", false}, {"/dev/x/sda", false},
		{"sda", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		ClearError();
		EXPECT_EQ(QUORDiskCacheFileOpen(c.disk, "model"), nullptr);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		char buf[32] = {};
		EXPECT_EQ(QUORDiskGetAttrStrFromCache(c.disk, DISK_ATTR_CACHE_MODEL, buf, sizeof(buf)), -1);
		EXPECT_EQ(QUORDiskIsMaskSerial(c.disk), 0);
		ClearError();
		EXPECT_EQ(QUORDiskVendorRead(c.disk, buf, sizeof(buf)), c.vendorRead ? 0 : -1);
		if (c.vendorRead) {
			EXPECT_STREQ(buf, "Quorvane");
		} else {
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		}
	}
	EXPECT_TRUE(quorstorage_tool::Calls().empty());
	for (const char *lock : {"/run/.lock.mask_serial", "/run/quorstorage/.lock.mask_serial",
				 "/run/quorstorage/disks/.lock.mask_serial", "/run/quorstorage/disks/sda/.lock.mask_serial"})
		EXPECT_FALSE(std::filesystem::exists(lock)) << lock;
}

TEST(DiskVendor, SysfsVendorAndModelTable)
{
	struct {
		const char *name;
		const char *vendor; // sysfs vendor file; nullptr: none
		const char *model;  // sysfs model file; nullptr: none
		int len;
		int result;
		const char *text;
		int error; // recorded on failure
	} cases[] = {
		{"sda", "ATA     \n", "WDC WD40EFRX-68N32N0\n", 32, 0, "Western Digital", 0},
		{"sdb", "ATA     \n", "SAMSUNG HD103SJ\n", 32, 0, "ATA     ", 0},
		{"sdc", "ATA\n", "st4000vn008\n", 32, 0, "Seagate", 0},
		{"sdd", "ATA\n", "DTLA-307030\n", 32, 0, "IBM", 0},
		{"sde", "ATA\n", "IC35L120AVV207\n", 32, 0, "Hitachi", 0},
		{"sdf", "ATA\n", "Maxtor 6Y080M0\n", 32, 0, "Maxtor", 0},
		// Rows are tried in order: the Fujitsu row comes before "WD.+".
		{"sdg", "ATA\n", "MPWD-1\n", 32, 0, "Fujitsu", 0},
		{"sdh", "ATA\n", "XWD10EZEX\n", 32, 0, "Western Digital", 0},
		{"sdi", "ATA\n", "QUANTUM FIREBALLlct20\n", 32, 0, "Quantum", 0},
		{"sdj", "ATA\n", "TOSHIBA MG04ACA\n", 32, 0, "Toshiba", 0},
		{"sdk", "ATA\n", nullptr, 32, 0, "ATA", 0},
		{"sdl", "ATA     \n", "WDC WD40EFRX\n", 4, 0, "Wes", 0},
		// Not behind the translation layer: the text as read, without its newline.
		{"sdm", "SEAGATE \n", "ST4000NM0023\n", 32, 0, "SEAGATE ", 0},
		{"sdn", "Quorvane", "HAT5300\n", 32, 0, "Quorvane", 0},
		{"sdo", "ATA     \n", "ST4000\n", 3, 0, "AT", 0},
		{"sdp", nullptr, "ST4000\n", 32, -1, nullptr, QLIBC_ERR_NOT_EXIST},
		{"sdq", "", "ST4000\n", 32, -1, nullptr, QLIBC_ERR_READ},
		{"sdz", nullptr, nullptr, 32, -1, nullptr, QLIBC_ERR_NOT_EXIST},
	};
	for (const auto &c : cases) {
		if (std::string(c.name) != "sdz")
			AddDisk(c.name, c.vendor, c.model);
	}
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearError();
		char buf[32];
		memset(buf, 'X', sizeof(buf));
		EXPECT_EQ(QUORDiskVendorRead((std::string("/dev/") + c.name).c_str(), buf, c.len), c.result);
		if (c.text) {
			EXPECT_STREQ(buf, c.text);
		} else {
			EXPECT_EQ(QLIBCErrorGet(), c.error);
		}
	}
	char buf[8];
	for (int r : {QUORDiskVendorRead(nullptr, buf, 8), QUORDiskVendorRead("/dev/sda", nullptr, 8),
		      QUORDiskVendorRead("/dev/sda", buf, 0)})
		EXPECT_EQ(r, -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(DiskVendor, CacheBeforeSysfs)
{
	AddDisk("sda", "ATA     \n", "WDC WD40EFRX\n");
	AddDisk("sdb", "ATA     \n", "WDC WD40EFRX\n");
	SetDiskAttr("sdb", "vendor", "Quorvane\n");
	harness::LogCapture log("/dev/log");
	char buf[32];
	ASSERT_EQ(QUORDiskVendorGet("/dev/sda", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "Western Digital");
	// The cached text keeps its newline.
	ASSERT_EQ(QUORDiskVendorGet("/dev/sdb", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "Quorvane\n");

	EXPECT_EQ(QUORDiskVendorGet("/dev/sdz", buf, sizeof(buf)), -1);
	auto entry = log.Find("Fail to get disk vendor, err=[0x1792]");
	ASSERT_TRUE(entry);
	EXPECT_EQ(entry->priority & 7, LOG_DEBUG);

	EXPECT_EQ(QUORDiskVendorGet(nullptr, buf, sizeof(buf)), -1);
	EXPECT_EQ(QUORDiskVendorGet("/dev/sda", nullptr, 8), -1);
	EXPECT_TRUE(log.Has("Invalid input parameters"));
}

TEST(DiskVendor, ActionMatchAndMakerTest)
{
	AddDisk("sda", "ATA     \n", "WDC WD40EFRX\n");
	AddDisk("sdb", "ATA     \n", "WDC WD40EFRX\n");
	SetDiskAttr("sdb", "vendor", "Quorvane\n");
	AddDisk("sdc", "Quorvane Inc\n", "HAT5300\n");
	AddDisk("sdd", "QUORVANE\n", "HAT5300\n");
	harness::LogCapture log("/dev/log");
	struct {
		const char *disk;
		const char *pattern;
		int match;
	} cases[] = {
		{"/dev/sda", "Western", 1},
		{"/dev/sda", "^Digital", 0},
		{"/dev/sdb", "Quorvane", 1},
		// Matched without taking the text's end for a line's end.
		{"/dev/sdb", "Quorvane$", 0},
		{"/dev/sdc", "Inc$", 0},
		{"/dev/sdc", "^Quorvane", 1},
		{"/dev/sdd", "Quorvane", 0},
		{"/dev/sda", "", 1},
		{"/dev/sdz", "", 1},
		{"/dev/sdz", ".*", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.disk) + " " + c.pattern);
		EXPECT_EQ(QUORDiskActionVendorMatch(c.disk, c.pattern), c.match);
	}
	EXPECT_TRUE(log.Has("Fail to get disk vendor name of /dev/sdz"));
	EXPECT_EQ(QUORDiskActionVendorMatch(nullptr, "x"), 0);
	EXPECT_EQ(QUORDiskActionVendorMatch("/dev/sda", nullptr), 0);
	EXPECT_TRUE(log.Has("Invalid arguments"));

	struct {
		const char *disk;
		int maker;
	} makers[] = {{"/dev/sda", 0}, {"/dev/sdb", 1}, {"/dev/sdc", 1}, {"/dev/sdd", 0}, {"/dev/sdz", 0}};
	for (const auto &m : makers) {
		SCOPED_TRACE(m.disk);
		EXPECT_EQ(QUORDiskIsQuorvane(m.disk), m.maker);
	}
	log.Clear();
	EXPECT_EQ(QUORDiskIsQuorvane(nullptr), -1);
	EXPECT_TRUE(log.Has("Invalide input parameters"));
}

// The masked-serial state: read from the cache, refreshed by the storage tool
// under the disk's lock for rotational maker disks only.
TEST(DiskIsMaskSerial, CacheAndRefresh)
{
	struct {
		const char *name;
		const char *vendor;  // cached vendor; nullptr: none (sysfs says WDC)
		bool rotational;
		const char *cached;  // mask_serial before the call; nullptr: none
		const char *written; // what the tool writes
		int result;
		bool toolRun;
		const char *logged;
	} cases[] = {
		{"sda", "Quorvane\n", true, "1\n", "0", 1, false, nullptr},
		{"sdb", "Quorvane\n", true, "0\n", "1", 0, false, nullptr},
		{"sdc", "Quorvane\n", true, "2\n", "1", 0, false, nullptr},
		{"sdd", "Quorvane\n", true, nullptr, "1", 1, true, "Failed to get mask_serial status of /dev/sdd, retry it"},
		{"sde", "Quorvane\n", true, nullptr, "0", 0, true, "Failed to get mask_serial status of /dev/sde, retry it"},
		{"sdf", "Quorvane\n", true, nullptr, "none", 0, true, "Failed to re-get mask_serial status of /dev/sdf"},
		{"sdg", "Quorvane\n", false, nullptr, "1", 0, false, nullptr},
		{"sdh", nullptr, true, nullptr, "1", 0, false, nullptr},
		// A cached text that is no number counts as missing.
		{"sdi", "Quorvane\n", true, "yes\n", "1", 1, true, nullptr},
	};
	for (const auto &c : cases) {
		AddDisk(c.name, "ATA     \n", "WDC WD40EFRX\n", c.rotational);
		SetDiskAttr(c.name, "model", "WDC WD40EFRX\n");
		if (c.vendor)
			SetDiskAttr(c.name, "vendor", c.vendor);
		if (c.cached)
			SetDiskAttr(c.name, "mask_serial", c.cached);
	}
	harness::LogCapture log("/dev/log");
	syslog(LOG_DEBUG, "counting descriptors");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		unlink(quorstorage_tool::kCallLog);
		quorstorage_tool::SetMaskValue(c.written);
		const std::string disk = std::string("/dev/") + c.name;
		const std::string lock = std::string("/run/quorstorage/disks/") + c.name + "/.lock.mask_serial";
		int fds = OpenFdCount();
		EXPECT_EQ(QUORDiskIsMaskSerial(disk.c_str()), c.result);
		if (c.toolRun) {
			// Run once, while this process held the disk's lock.
			EXPECT_EQ(quorstorage_tool::Calls(),
				  std::vector<std::string>{std::string("--reset-disk-attr ") + c.name + " serial-mask held"});
		} else {
			EXPECT_TRUE(quorstorage_tool::Calls().empty());
		}
		EXPECT_TRUE(LockFree(lock));
		EXPECT_EQ(OpenFdCount(), fds);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	EXPECT_EQ(QUORDiskIsMaskSerial(nullptr), 0);
}

// Another process refreshing the same disk holds the lock: this one runs no
// tool and reads the attribute once more when the wait ends.
TEST(DiskIsMaskSerial, HeldLockReadsOnceMore)
{
	AddDisk("sda", "ATA     \n", "WDC WD40EFRX\n");
	SetDiskAttr("sda", "vendor", "Quorvane\n");
	const std::string lock = "/run/quorstorage/disks/sda/.lock.mask_serial";
	harness::WriteText(lock, "");
	qlibc::UniqueFd holder(open(lock.c_str(), O_RDWR | O_CLOEXEC));
	ASSERT_TRUE(holder);
	ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
	harness::LogCapture log("/dev/log");
	syslog(LOG_DEBUG, "counting descriptors");

	// Nobody writes the state: 0.
	int fds = OpenFdCount();
	EXPECT_EQ(QUORDiskIsMaskSerial("/dev/sda"), 0);
	EXPECT_TRUE(log.Has("Failed to re-get mask_serial status of /dev/sda"));
	EXPECT_EQ(OpenFdCount(), fds);

	// The holder writes it once this process has come for the lock: the read
	// after the wait finds it.
	qlibc::UniqueFd watch(inotify_init1(IN_CLOEXEC));
	ASSERT_TRUE(watch);
	ASSERT_GE(inotify_add_watch(watch.get(), lock.c_str(), IN_OPEN), 0);
	std::thread other([&] {
		char event[sizeof(struct inotify_event) + 256];
		if (read(watch.get(), event, sizeof(event)) > 0)
			harness::WriteText("/run/quorstorage/disks/sda/mask_serial", "1\n");
	});
	log.Clear();
	EXPECT_EQ(QUORDiskIsMaskSerial("/dev/sda"), 1);
	other.join();
	EXPECT_FALSE(log.Has("Failed to re-get mask_serial status of /dev/sda"));
	EXPECT_TRUE(quorstorage_tool::Calls().empty());
	EXPECT_EQ(OpenFdCount(), fds + 1); // the watch
}

// The other process finishes its refresh and lets the lock go while this one
// waits: the read under the lock finds the state and runs no tool.
TEST(DiskIsMaskSerial, RefreshedWhileWaitingRunsNoTool)
{
	AddDisk("sda", "ATA     \n", "WDC WD40EFRX\n");
	SetDiskAttr("sda", "vendor", "Quorvane\n");
	const std::string lock = "/run/quorstorage/disks/sda/.lock.mask_serial";
	harness::WriteText(lock, "");
	qlibc::UniqueFd holder(open(lock.c_str(), O_RDWR | O_CLOEXEC));
	ASSERT_TRUE(holder);
	ASSERT_EQ(flock(holder.get(), LOCK_EX), 0);
	qlibc::UniqueFd watch(inotify_init1(IN_CLOEXEC));
	ASSERT_TRUE(watch);
	ASSERT_GE(inotify_add_watch(watch.get(), lock.c_str(), IN_OPEN), 0);
	std::thread other([&] {
		char event[sizeof(struct inotify_event) + 256];
		if (read(watch.get(), event, sizeof(event)) > 0)
			harness::WriteText("/run/quorstorage/disks/sda/mask_serial", "1\n");
		flock(holder.get(), LOCK_UN);
	});
	EXPECT_EQ(QUORDiskIsMaskSerial("/dev/sda"), 1);
	other.join();
	EXPECT_TRUE(quorstorage_tool::Calls().empty());
	EXPECT_TRUE(LockFree(lock));
}

} // namespace
