/*
 * Tests the volume list built from /run/quorstorage/volumetab, where each row gives device, mount
 * point, status, task, location and container. Volumes are real tmpfs mounts, so sizes, mounted
 * state and writability come from the kernel. The user.quor.vol.attr extended attribute and the
 * gluster settings decide which volumes the enumerators hide. Other tests cover sort order, the
 * first-only mode, the shared qlibc error state, and appending records to a caller's list through
 * QUORVolumeInfoListGet. ExpectList and Devs walk the returned linked list, and every list is
 * released with QUORVolumeMountVolInfoFree.
 */
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/xattr.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorsdk/fs.h"
#include "quorsdk/volume.h"

namespace {

// The volume table every enumerator here reads; each test writes its own rows.
constexpr const char *kTable = "/run/quorstorage/volumetab";
constexpr const char *kGlusterConf = "/var/packages/Brickward/etc/quorgluster.conf";
// 1 MiB is 1048576 bytes. The tmpfs size option takes bytes, so total_bytes is expected to equal
// the mount size exactly, for example 2 * kMiB for /volume2.
constexpr unsigned long long kMiB = 1ULL << 20;

// Creates the directory and mounts a tmpfs of the given size on it, with optional flags such as
// MS_RDONLY. It uses ASSERT, so callers wrap it in ASSERT_NO_FATAL_FAILURE to stop the test when
// the mount fails, for example without mount privileges.
void MountVolume(const std::string &dir, unsigned long long bytes, unsigned long flags = 0)
{
	std::filesystem::create_directories(dir);
	std::string data = "size=" + std::to_string(bytes);
	ASSERT_EQ(mount("vol", dir.c_str(), "tmpfs", flags, data.c_str()), 0) << dir << ": " << strerror(errno);
}

// Writes value.size() raw bytes, so a value such as "2\0" stores the digit and its NUL as two
// bytes.
void SetAttr(const std::string &dir, const std::string &value)
{
	ASSERT_EQ(setxattr(dir.c_str(), "user.quor.vol.attr", value.data(), value.size(), 0), 0)
		<< dir << ": " << strerror(errno);
}

// A volume as the tests expect it; total 0 for an unmounted one.
struct Vol {
	int num;
	int type;
	int container;
	std::string dev;
	std::string mount;
	int mounted;
	unsigned long long total;
	int writable;
};

// Walks the list and the expectations in step, then requires both to end together, so a list that
// is too long or too short fails. Mounted volumes must report ext3 and free space between 1 byte
// and the total. Unmounted ones report fs_type -1 and no free space.
void ExpectList(const VolumeInfo *list, const std::vector<Vol> &want)
{
	size_t i = 0;
	for (; list && i < want.size(); list = list->next, i++) {
		const Vol &w = want[i];
		SCOPED_TRACE(w.mount);
		EXPECT_EQ(list->vol_num, w.num);
		EXPECT_EQ(list->path_type, w.type);
		EXPECT_EQ(list->container, w.container);
		EXPECT_STREQ(list->dev_path, w.dev.c_str());
		EXPECT_STREQ(list->mount_path, w.mount.c_str());
		EXPECT_EQ(list->mounted, w.mounted);
		EXPECT_EQ(list->writable, w.writable);
		EXPECT_EQ(list->total_bytes, w.total);
		if (w.mounted) {
			EXPECT_EQ(list->fs_type, FS_TYPE_EXT3); // tmpfs counts as ext3
			EXPECT_GT(list->avail_bytes, 0u);
			EXPECT_LE(list->avail_bytes, list->total_bytes);
		} else {
			EXPECT_EQ(list->fs_type, -1);
			EXPECT_EQ(list->avail_bytes, 0u);
		}
	}
	EXPECT_EQ(list, nullptr) << "more volumes than expected";
	EXPECT_EQ(i, want.size());
}

// Device paths in list order; a null list gives an empty vector, which is how "no volumes" is
// compared.
std::vector<std::string> Devs(const VolumeInfo *list)
{
	std::vector<std::string> out;
	for (; list; list = list->next)
		out.push_back(list->dev_path);
	return out;
}

const Vol kVol1 = {1, VOLUME_PATH_INTERNAL, VOLUME_CONTAINER_INTERNAL, "/dev/md2", "/volume1", 1, 1 * kMiB, 1};
const Vol kVol2 = {2, VOLUME_PATH_INTERNAL, VOLUME_CONTAINER_INTERNAL, "/dev/md3", "/volume2", 1, 2 * kMiB, 1};
// The USB row is never mounted, so it reports no size and is not writable. Its number 1 comes from
// /volumeUSB1.
const Vol kUsb = {1, VOLUME_PATH_USB, VOLUME_CONTAINER_OTHER, "/dev/sdq1", "/volumeUSB1/usbshare", 0, 0, 0};

} // namespace

TEST(VolumeList, InternalSortedThenExternalByMask)
{
	harness::WriteText(kTable,
			   "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
			   "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb usb\n"
			   "/dev/md2 /volume1 normal none loc-internal cnr-internal\n");
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volume1", 1 * kMiB));
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volume2", 2 * kMiB));
	// Internal volumes appear when the mask is 0 or has a bit of 0x3, sorted by number although
	// the table lists /volume2 first. 0x4 adds the USB row after them. 0x8 matches no row and,
	// like 0xC, lacks the 0x3 bits, so it lists no internal volume.
	struct {
		int mask;
		std::vector<Vol> want;
	} cases[] = {
		{0xF, {kVol1, kVol2, kUsb}},
		{0x3, {kVol1, kVol2}},
		{0x1, {kVol1, kVol2}},
		{0x0, {kVol1, kVol2}},
		{0xC, {kUsb}},
		{0x4, {kUsb}},
		{0x8, {}},
		{0x9, {kVol1, kVol2}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mask);
		// A first argument of 0 asks for every qualifying row rather than just one.
		VolumeInfo *list = QUORVolumeMountVolAllEnum(0, c.mask, 0);
		ExpectList(list, c.want);
		QUORVolumeMountVolInfoFree(list);
	}
}

TEST(VolumeList, MountedAndWritable)
{
	struct {
		const char *status;
		bool mount;
		unsigned long flags;
		int mounted;
		int writable;
	} cases[] = {
		{"normal", true, 0, 1, 1},
		{"crashed", true, 0, 1, 0},
		{"not_support", true, 0, 1, 1},
		{"normal", true, MS_RDONLY, 1, 0},
		{"crashed", false, 0, 0, 0},
		{"normal", false, 0, 0, 0},
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.status) + (c.mount ? " mounted" : "") + (c.flags ? " ro" : ""));
		// Each case mounts on a new /volumeN because earlier mounts stay in place. The same N is
		// also the expected vol_num.
		std::string dir = "/volume" + std::to_string(++n);
		if (c.mount) {
			ASSERT_NO_FATAL_FAILURE(MountVolume(dir, 3 * kMiB, c.flags));
		}
		harness::WriteText(kTable, "/dev/md9 " + dir + " " + c.status + " none loc-internal cnr-cross\n");
		VolumeInfo *list = QUORVolumeMountVolInfoEnum(0, 0);
		// Writable is expected only for a mounted volume that is neither crashed nor read-only;
		// not_support counts as writable.
		ExpectList(list, {{n, VOLUME_PATH_INTERNAL, VOLUME_CONTAINER_CROSS, "/dev/md9", dir, c.mounted,
				   c.mounted ? 3 * kMiB : 0, c.writable}});
		QUORVolumeMountVolInfoFree(list);
	}
}

TEST(VolumeList, AttributeHidesVolumesUnlessAsked)
{
	harness::WriteText(kTable,
			   "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
			   "/dev/md3 /volume2 normal none loc-eunit cnr-eunit\n");
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volume1", kMiB));
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volume2", kMiB));
	// A marker meaning "set no attribute", kept apart from the empty string.
	const std::string kNone = "<none>";
	struct {
		std::string attr; // of /volume2
		int flags;
		std::vector<std::string> devs;
	} cases[] = {
		{kNone, 0, {"/dev/md2", "/dev/md3"}},
		{std::string("1\0", 2), 0, {"/dev/md2", "/dev/md3"}},
		{std::string("2\0", 2), 0, {"/dev/md2"}},
		{std::string("2\0", 2), VOLUME_LIST_WITH_ATTR2, {"/dev/md2", "/dev/md3"}},
		{std::string("3\0", 2), 0, {"/dev/md2"}},
		{std::string("3\0", 2), VOLUME_LIST_WITH_ATTR2 | VOLUME_LIST_WITH_BRICK, {"/dev/md2", "/dev/md3"}},
		{std::string("4\0", 2), 0, {"/dev/md2", "/dev/md3"}},
		// The last byte is the terminator whatever it is: "12" reads as 1, "26" as 2.
		{"12", 0, {"/dev/md2", "/dev/md3"}},
		{"26", 0, {"/dev/md2"}},
		// Unreadable: left out even when attribute 2 is wanted.
		{std::string("x\0", 2), VOLUME_LIST_WITH_ATTR2, {"/dev/md2"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.attr) + " flags " + std::to_string(c.flags));
		removexattr("/volume2", "user.quor.vol.attr");
		if (c.attr != kNone) {
			ASSERT_NO_FATAL_FAILURE(SetAttr("/volume2", c.attr));
		}
		// The capture is opened per case so the log check below sees only this enumeration.
		harness::LogCapture log("/dev/log");
		VolumeInfo *list = QUORVolumeMountVolInfoEnum(0, c.flags);
		EXPECT_EQ(Devs(list), c.devs);
		QUORVolumeMountVolInfoFree(list);
		// Only the unreadable value is expected to log; the hidden values 2 and 3 are left out
		// silently.
		EXPECT_EQ(log.Has("Failed to get volume attribute over [/volume2]"), c.attr[0] == 'x');
	}
}

TEST(VolumeAttributeGet, ValuesAndRoots)
{
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volume1", kMiB));
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volumeX1", kMiB));
	std::filesystem::create_directories("/volumeUSB1/usbshare");
	std::filesystem::create_directories("/volume1/share/dir");
	// The cases read "17\n" as 17 and an empty value as 1. An unparsable value returns -1 but
	// still leaves 1 in attr. USB roots ignore the attribute, and a missing root reads as unset.
	struct {
		const char *path;
		const char *root; // where the attribute is set, or NULL
		std::string value;
		int ret;
		int attr;
	} cases[] = {
		{"/volume1/share/dir", nullptr, "", 0, 1},
		{"/volume1/share/dir", "/volume1", std::string("2\0", 2), 0, 2},
		{"/volume1", "/volume1", std::string("17\n", 3), 0, 17},
		{"/volume1", "/volume1", "", 0, 1},
		{"/volume1", "/volume1", std::string("z\0", 2), -1, 1},
		{"/volumeX1/a", "/volumeX1", std::string("6\0", 2), 0, 6},
		// Only internal and X volumes carry one.
		{"/volumeUSB1/usbshare/a", "/volumeUSB1/usbshare", std::string("2\0", 2), 0, 1},
		// A root that does not exist reads as unset.
		{"/volume7/a", nullptr, "", 0, 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.path) + " " + testing::PrintToString(c.value));
		for (const char *r : {"/volume1", "/volumeX1", "/volumeUSB1/usbshare"})
			removexattr(r, "user.quor.vol.attr");
		if (c.root) {
			ASSERT_NO_FATAL_FAILURE(SetAttr(c.root, c.value));
		}
		// -9 is a marker that shows whether the call wrote to attr at all; the /mnt/x call below
		// leaves it alone.
		int32_t attr = -9;
		EXPECT_EQ(QUORVolumeAttributeGet(c.path, &attr), c.ret);
		EXPECT_EQ(attr, c.attr);
	}
	harness::LogCapture log("/dev/log");
	int32_t attr = -9;
	EXPECT_EQ(QUORVolumeAttributeGet("/mnt/x", &attr), -1);
	EXPECT_EQ(attr, -9);
	EXPECT_TRUE(log.Entries().empty());
	// The error is cleared first so the check afterwards reflects this call only.
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QUORVolumeAttributeGet(nullptr, &attr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_TRUE(log.Has("Bad Parameter."));
	EXPECT_EQ(QUORVolumeAttributeGet("/volume1", nullptr), -1);
}

TEST(VolumeList, BricksOnAJoinedStorageNode)
{
	harness::WriteText(kTable,
			   "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
			   "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
			   "/dev/md4 /volumeX3 normal none loc-internal cnr-internal\n"
			   "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb usb\n");
	std::filesystem::create_directories("/volume2/@brick");
	std::filesystem::create_directories("/volumeX3/@brick");
	std::filesystem::create_directories("/volumeUSB1/usbshare/@brick");
	const std::vector<std::string> all = {"/dev/md2", "/dev/md3", "/dev/md4", "/dev/sdq1"};
	const std::vector<std::string> noBrick = {"/dev/md2", "/dev/md4", "/dev/sdq1"};
	struct {
		const char *name;
		const char *joined;  // /etc/quorinfo.conf
		const char *gluster; // package settings, NULL: not installed
		const char *brickFile; // a file instead of the directory, or NULL
		int flags;
		std::vector<std::string> devs;
	} cases[] = {
		{"storage node", "join_zms_tvn=yes\n", "role=1\ngluster_id=g1\n", nullptr, 0, noBrick},
		{"bricks wanted", "join_zms_tvn=yes\n", "role=1\ngluster_id=g1\n", nullptr, VOLUME_LIST_WITH_BRICK, all},
		{"role with the storage bit", "join_zms_tvn=yes\n", "role=5\ngluster_id=g1\n", nullptr, 0, noBrick},
		{"brick as a file", "join_zms_tvn=yes\n", "role=1\ngluster_id=g1\n", "vol@brick.meta", 0, noBrick},
		{"not joined", "join_zms_tvn=no\n", "role=1\ngluster_id=g1\n", nullptr, 0, all},
		{"no cluster id", "join_zms_tvn=yes\n", "role=1\n", nullptr, 0, all},
		{"not a storage node", "join_zms_tvn=yes\n", "role=2\ngluster_id=g1\n", nullptr, 0, all},
		{"no package", "join_zms_tvn=yes\n", nullptr, nullptr, 0, all},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText("/etc/quorinfo.conf", c.joined);
		std::filesystem::remove(kGlusterConf);
		if (c.gluster)
			harness::WriteText(kGlusterConf, c.gluster);
		// /volume2 is rebuilt each case so it holds only this case's brick entry, whether that is
		// a file or a directory.
		std::filesystem::remove_all("/volume2");
		if (c.brickFile)
			harness::WriteText(std::string("/volume2/") + c.brickFile, "");
		else
			std::filesystem::create_directories("/volume2/@brick");
		// Mask 0xF brings in the USB row so the cases show it is never treated as a brick volume.
		VolumeInfo *list = QUORVolumeMountVolAllEnum(0, 0xF, c.flags);
		EXPECT_EQ(Devs(list), c.devs);
		QUORVolumeMountVolInfoFree(list);
	}
}

TEST(VolumeList, EqualNumbersKeepTheExchangeOrder)
{
	harness::WriteText(kTable,
			   "/dev/2a /volume2 normal none loc-internal cnr-internal\n"
			   "/dev/2b /volume2 normal none loc-internal cnr-internal\n"
			   "/dev/1a /volume1 normal none loc-internal cnr-internal\n");
	// The table reader returns rows reversed and the info list reverses them back, so the sort
	// receives 2a, 2b, 1a. That is the same input as the sort test case, and both expect 1a, 2b,
	// 2a.
	VolumeInfo *list = QUORVolumeMountVolInfoEnum(0, 0);
	EXPECT_EQ(Devs(list), (std::vector<std::string>{"/dev/1a", "/dev/2b", "/dev/2a"}));
	QUORVolumeMountVolInfoFree(list);
}

TEST(VolumeMountVolInfoSort, Orders)
{
	struct {
		std::vector<std::pair<int, const char *>> in;
		std::vector<std::string> out;
	} cases[] = {
		{{}, {}},
		{{{5, "5"}}, {"5"}},
		{{{2, "2"}, {1, "1"}}, {"1", "2"}},
		{{{3, "3"}, {2, "2"}, {1, "1"}}, {"1", "2", "3"}},
		{{{1, "1"}, {2, "2"}, {3, "3"}}, {"1", "2", "3"}},
		{{{2, "2a"}, {2, "2b"}, {1, "1a"}}, {"1a", "2b", "2a"}},
		{{{3, "3a"}, {1, "1a"}, {3, "3b"}, {1, "1b"}, {2, "2"}}, {"1a", "1b", "2", "3a", "3b"}},
		{{{4, "4"}, {9, "9"}, {1, "1"}, {7, "7"}, {0, "0"}, {-2, "-2"}}, {"-2", "0", "1", "4", "7", "9"}},
		{{{1, "1a"}, {1, "1b"}, {1, "1c"}}, {"1a", "1b", "1c"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.out));
		// The nodes live in the vector and are linked back to front, so head is nodes[0] and the
		// list follows c.in. The sort only relinks them, and nothing is freed.
		std::vector<VolumeInfo> nodes(c.in.size());
		VolumeInfo *head = nullptr;
		for (size_t i = c.in.size(); i-- > 0;) {
			nodes[i] = {};
			nodes[i].vol_num = c.in[i].first;
			strcpy(nodes[i].dev_path, c.in[i].second);
			nodes[i].next = head;
			head = &nodes[i];
		}
		// The returned head replaces the old one because the smallest number may sit anywhere in
		// the input.
		head = QUORVolumeMountVolInfoSort(head);
		EXPECT_EQ(Devs(head), c.out);
	}
}

TEST(VolumeList, FirstOnlyTakesTheLastQualifyingLine)
{
	harness::WriteText(kTable,
			   "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
			   "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb usb\n"
			   "/dev/md3 /volume2 normal none loc-internal cnr-internal\n"
			   "/dev/md4 /volume3 normal none loc-internal cnr-internal\n"
			   "/dev/sdr1 /volumeUSB2/usbshare normal none loc-usb usb\n");
	std::filesystem::create_directories("/volume3");
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volume3", kMiB));
	struct {
		bool hide3;
		int mask;
		std::vector<std::string> devs;
	} cases[] = {
		{false, 0xF, {"/dev/md4", "/dev/sdr1"}},
		{false, 0x3, {"/dev/md4"}},
		{false, 0xC, {"/dev/sdr1"}},
		{true, 0xF, {"/dev/md3", "/dev/sdr1"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.devs));
		removexattr("/volume3", "user.quor.vol.attr");
		if (c.hide3) {
			ASSERT_NO_FATAL_FAILURE(SetAttr("/volume3", std::string("2\0", 2)));
		}
		// With a first argument of 1, one internal and one external row are expected, each from
		// the last qualifying line of the file. The table reader yields the last line first. When
		// /volume3 is hidden by attribute 2, the previous internal line (md3) is taken, although
		// /volume2 is not mounted.
		VolumeInfo *list = QUORVolumeMountVolAllEnum(1, c.mask, 0);
		EXPECT_EQ(Devs(list), c.devs);
		QUORVolumeMountVolInfoFree(list);
	}
}

TEST(VolumeList, ErrorStateOfTheInternalList)
{
	struct {
		const char *name;
		const char *table; // NULL: none
		int code;
		std::vector<std::string> logs;
	} cases[] = {
		{"no table", nullptr, QLIBC_ERR_NONE, {}},
		{"one volume", "/dev/md2 /volume1 normal none loc-internal cnr-internal\n", QLIBC_ERR_NONE, {}},
		// A bad location leaves its mark in the table reader; the list clears it.
		{"bad location", "/dev/md2 /volume1 normal none loc-foo cnr-internal\n", QLIBC_ERR_NONE, {}},
		// An internal row is checked for its attribute before its path is parsed:
		// without a volume root the row is left out ...
		{"no volume root", "/dev/md5 /mnt/x normal none loc-internal cnr-internal\n", QLIBC_ERR_NONE,
		 {"Failed to get volume attribute over [/mnt/x]"}},
		// ... and a root with an unparsable path fails the whole list.
		{"not a volume path",
		 "/dev/md2 /volume1 normal none loc-internal cnr-internal\n/dev/md5 /volume1a/x normal none loc-internal cnr-internal\n",
		 QLIBC_ERR_VOLUME_INFO,
		 {"Failed to parse volume path: /volume1a/x", "Fail to get vol info list by vol tab list"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		std::filesystem::remove(kTable);
		if (c.table)
			harness::WriteText(kTable, c.table);
		harness::LogCapture log("/dev/log");
		// A stale error from elsewhere is set beforehand; the expected codes show that the
		// enumeration clears it or replaces it with its own.
		QLIBCErrorSet(QLIBC_ERR_OPEN, "elsewhere", 1);
		VolumeInfo *list = QUORVolumeMountVolInfoEnum(0, 0);
		EXPECT_EQ(QLIBCErrorGet(), c.code);
		// The list is expected to be null whenever no row survives, such as no table, a skipped
		// bad-location row or a left-out /mnt/x row, and whenever the call fails.
		if (c.code != QLIBC_ERR_NONE || !c.table || strstr(c.table, "loc-foo") || strstr(c.table, "/mnt/x")) {
			EXPECT_EQ(list, nullptr);
		} else {
			EXPECT_NE(list, nullptr);
		}
		QUORVolumeMountVolInfoFree(list);
		for (const auto &l : c.logs)
			EXPECT_TRUE(log.Has(l)) << l;
	}
}

TEST(VolumeList, BadExternalRowKeepsTheInternalList)
{
	harness::WriteText(kTable,
			   "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
			   "/dev/sdq1 /mnt/usb normal none loc-usb usb\n");
	harness::LogCapture log("/dev/log");
	// A bad external row fails only the external part; the internal list is still returned and the
	// three messages record the failure.
	VolumeInfo *list = QUORVolumeMountVolAllEnum(0, 0xF, 0);
	EXPECT_EQ(Devs(list), std::vector<std::string>{"/dev/md2"});
	QUORVolumeMountVolInfoFree(list);
	EXPECT_TRUE(log.Has("Failed to parse volume path: /mnt/usb"));
	EXPECT_TRUE(log.Has("Fail to get vol info list by vol tab list"));
	EXPECT_TRUE(log.Has("Fail to enum external volume"));
}

TEST(VolumeInfoListGet, AppendsToTheCallersList)
{
	ASSERT_NO_FATAL_FAILURE(MountVolume("/volume1", kMiB));
	// The device path is 45 characters long and is expected back cut to its first 31 characters.
	const std::string longDev = "/dev/" + std::string(40, 'q');
	VolumeTableRow rows[2] = {};
	strcpy(rows[0].dev_path, longDev.c_str());
	strcpy(rows[0].mount_point, "/volume1");
	rows[0].status = VOLUME_STATUS_NORMAL;
	rows[0].location = VOLUME_LOCATION_INTERNAL;
	rows[0].container = VOLUME_CONTAINER_INTERNAL;
	rows[0].next = &rows[1];
	strcpy(rows[1].dev_path, "/dev/sdq1");
	strcpy(rows[1].mount_point, "/volumeUSB3/usbshare1-2/longer-than-thirty-one-characters");
	rows[1].status = VOLUME_STATUS_NORMAL;
	rows[1].location = VOLUME_LOCATION_USB;
	rows[1].container = VOLUME_CONTAINER_OTHER;

	// Allocated with calloc because QUORVolumeMountVolInfoFree below releases the whole list, this
	// node included.
	VolumeInfo *existing = static_cast<VolumeInfo *>(calloc(1, sizeof(VolumeInfo)));
	strcpy(existing->dev_path, "/dev/old");
	VolumeInfo *list = existing;
	ASSERT_EQ(QUORVolumeInfoListGet(&list, rows, 0, 0), 0);
	ASSERT_EQ(list, existing);
	// Table rows come reversed; this call's records reverse them again.
	EXPECT_EQ(Devs(list), (std::vector<std::string>{"/dev/old", "/dev/sdq1", longDev.substr(0, 31)}));
	ASSERT_NE(existing->next, nullptr);
	EXPECT_STREQ(existing->next->mount_path, std::string(rows[1].mount_point).substr(0, 31).c_str());
	// The number 3 is parsed from /volumeUSB3 even though the stored mount path is cut short.
	EXPECT_EQ(existing->next->vol_num, 3);

	// A row that is no volume path fails the call and leaves the list as it was.
	VolumeTableRow bad = rows[1];
	strcpy(bad.mount_point, "/mnt/usb");
	VolumeTableRow good = rows[0];
	good.next = &bad;
	VolumeInfo *before = list;
	// The good row comes first, yet nothing from this call is appended once the bad row fails, so
	// the list still has its three nodes.
	EXPECT_EQ(QUORVolumeInfoListGet(&list, &good, 0, 0), -1);
	EXPECT_EQ(list, before);
	EXPECT_EQ(Devs(list).size(), 3u);
	QUORVolumeMountVolInfoFree(list);

	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QUORVolumeInfoListGet(nullptr, rows, 0, 0), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	VolumeInfo *empty = nullptr;
	// An empty row list succeeds and leaves a null list null.
	EXPECT_EQ(QUORVolumeInfoListGet(&empty, nullptr, 0, 0), 0);
	EXPECT_EQ(empty, nullptr);
}
