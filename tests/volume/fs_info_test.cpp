#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "log_capture.h"
#include "qlibc/szlist.h"
#include "quorsdk/fs.h"
#include "sandbox.h"

// Loop-backed ext2 and ext4 devices for the cases that mount real disk file systems.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	if (test.rfind("FSInfoExt.", 0) != 0 || !harness::LoopDevicesAvailable())
		return;
	for (const char *type : {"ext2", "ext4"}) {
		std::string image = (std::filesystem::temp_directory_path() / "fs-info-image.XXXXXX").string();
		int fd = mkstemp(image.data());
		if (fd < 0)
			continue;
		close(fd);
		// The loop device keeps the image open; its name is not needed afterwards.
		if (harness::MakeExtImage(image, type, 8))
			box.AttachImage(image, std::string("/dev/quortest-") + type);
		unlink(image.c_str());
	}
}

namespace {

constexpr unsigned long long kMiB = 1ULL << 20;

struct Layer {
	const char *source;
	const char *type;
	unsigned long flags;
	const char *data;
};

void Mount(const Layer &l, const std::string &dir)
{
	std::filesystem::create_directories(dir);
	ASSERT_EQ(mount(l.source, dir.c_str(), l.type, l.flags, l.data), 0)
		<< l.type << " at " << dir << ": " << strerror(errno);
}

void MountAll(const std::vector<Layer> &layers, const std::string &dir)
{
	std::filesystem::create_directories(dir);
	for (const auto &l : layers)
		Mount(l, dir);
}

struct Expect {
	int ret = 0;
	const char *device = nullptr;
	int fsType = -1;
	int state = 0;
	unsigned long long totalBytes = 0; // 0: not checked
};

void Check(const std::string &dir, const Expect &e)
{
	FS_INFO *info = reinterpret_cast<FS_INFO *>(1);
	ASSERT_EQ(QUORFSInfoGet(dir.c_str(), &info), e.ret);
	if (e.ret == 0) {
		EXPECT_EQ(info, nullptr);
		return;
	}
	ASSERT_NE(info, nullptr);
	EXPECT_STREQ(info->path, dir.c_str());
	EXPECT_STREQ(info->device, e.device);
	EXPECT_EQ(info->fsType, e.fsType);
	EXPECT_EQ(info->state, e.state);
	if (e.totalBytes) {
		EXPECT_EQ(info->totalBytes, e.totalBytes);
		EXPECT_LE(info->availBytes, info->totalBytes);
	}
	QUORFSInfoFree(info);
}

TEST(FSInfoGet, KindAndStateOfOneMount)
{
	struct {
		const char *dir;
		std::vector<Layer> layers; // bottom first; none: a plain directory
		Expect expect;
	} cases[] = {
		{"/tmp/m/rw", {{"rwsrc", "tmpfs", 0, "size=1m"}}, {1, "rwsrc", FS_TYPE_EXT3, FS_STATE_NORMAL, kMiB}},
		{"/tmp/m/ro", {{"rosrc", "tmpfs", MS_RDONLY, "size=2m"}}, {1, "rosrc", FS_TYPE_EXT3, FS_STATE_READ_ONLY, 2 * kMiB}},
		// proc's magic is not one the library knows: not recorded.
		{"/tmp/m/proc", {{"proc", "proc", 0, nullptr}}, {0}},
		{"/tmp/m/plain", {}, {0}},
		// The first entry decides name and state, statfs answers for the topmost mount.
		{"/tmp/m/stack",
		 {{"lower", "tmpfs", 0, "size=1m"}, {"upper", "tmpfs", MS_RDONLY, "size=3m"}},
		 {1, "lower", FS_TYPE_EXT3, FS_STATE_NORMAL, 3 * kMiB}},
		{"/tmp/m/procbelow", {{"proc", "proc", 0, nullptr}, {"over", "tmpfs", 0, "size=1m"}},
		 {1, "proc", FS_TYPE_EXT3, FS_STATE_NORMAL, kMiB}},
		// Every entry is judged by the topmost statfs: proc on top hides them all.
		{"/tmp/m/procabove", {{"under", "tmpfs", 0, "size=1m"}, {"proc", "proc", 0, nullptr}}, {0}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.dir);
		ASSERT_NO_FATAL_FAILURE(MountAll(c.layers, c.dir));
		Check(c.dir, c.expect);
	}
}

TEST(FSInfoGet, FiguresOfTheFileSystem)
{
	ASSERT_NO_FATAL_FAILURE(Mount({"figs", "tmpfs", 0, "size=4m,nr_inodes=64"}, "/tmp/figs"));
	std::string text(kMiB, 'x');
	FILE *fp = fopen("/tmp/figs/file", "w");
	ASSERT_NE(fp, nullptr);
	fwrite(text.data(), 1, text.size(), fp);
	fclose(fp);

	FS_INFO *info = nullptr;
	ASSERT_EQ(QUORFSInfoGet("/tmp/figs", &info), 1);
	EXPECT_EQ(info->totalBytes, 4 * kMiB);
	EXPECT_EQ(info->availBytes, 3 * kMiB);
	EXPECT_EQ(info->totalInodes, 64u);
	EXPECT_EQ(info->freeInodes, 62u); // the root and the file
	QUORFSInfoFree(info);
}

TEST(FSInfoGet, CorruptInOptionsMeansReadOnlyState)
{
	ASSERT_NO_FATAL_FAILURE(Mount({"work", "tmpfs", 0, nullptr}, "/tmp/ovl"));
	std::filesystem::create_directories("/tmp/corrupt-lower");
	std::filesystem::create_directories("/tmp/ovl/upper");
	std::filesystem::create_directories("/tmp/ovl/work");
	std::filesystem::create_directories("/tmp/merged");
	// An overlay echoes its directories in its options, so they can carry the word.
	if (mount("overlay", "/tmp/merged", "overlay", 0,
		  "lowerdir=/tmp/corrupt-lower,upperdir=/tmp/ovl/upper,workdir=/tmp/ovl/work") != 0)
		GTEST_SKIP() << "no overlay mounts here: " << strerror(errno);
	// The overlay's own magic is unknown, so only a mount stacked on it gives a record.
	Check("/tmp/merged", {0});
	ASSERT_NO_FATAL_FAILURE(Mount({"top", "tmpfs", 0, "size=1m"}, "/tmp/merged"));
	Check("/tmp/merged", {1, "overlay", FS_TYPE_EXT3, FS_STATE_READ_ONLY, kMiB});
}

TEST(FSInfoGetAll, SeveralPathsInListOrder)
{
	// Mounted in an order unlike the list's, so the search has to wrap.
	ASSERT_NO_FATAL_FAILURE(Mount({"c", "tmpfs", 0, "size=1m"}, "/tmp/m/c"));
	ASSERT_NO_FATAL_FAILURE(Mount({"a", "tmpfs", 0, "size=2m"}, "/tmp/m/a"));
	ASSERT_NO_FATAL_FAILURE(Mount({"b", "tmpfs", MS_RDONLY, "size=3m"}, "/tmp/m/b"));
	std::filesystem::create_directories("/tmp/m/none");

	SzList *paths = QLIBCSzListAlloc(512);
	for (const char *p : {"/tmp/m/a", "/tmp/m/none", "/tmp/m/b", "/tmp/m/c", "/tmp/m/missing"})
		ASSERT_GE(QLIBCSzListPush(&paths, p), 0);
	FS_INFO **infos = nullptr;
	ASSERT_EQ(FSInfoGetAll(paths, &infos), 3);
	ASSERT_NE(infos, nullptr);
	struct {
		const char *device = nullptr; // nullptr: slot empty
		int state = 0;
		unsigned long long total = 0;
	} want[] = {
		{"a", FS_STATE_NORMAL, 2 * kMiB}, {nullptr}, {"b", FS_STATE_READ_ONLY, 3 * kMiB},
		{"c", FS_STATE_NORMAL, kMiB},     {nullptr},
	};
	for (int i = 0; i < 5; ++i) {
		SCOPED_TRACE(QLIBCSzListGet(paths, i));
		if (!want[i].device) {
			EXPECT_EQ(infos[i], nullptr);
			continue;
		}
		ASSERT_NE(infos[i], nullptr);
		EXPECT_STREQ(infos[i]->path, QLIBCSzListGet(paths, i));
		EXPECT_STREQ(infos[i]->device, want[i].device);
		EXPECT_EQ(infos[i]->state, want[i].state);
		EXPECT_EQ(infos[i]->totalBytes, want[i].total);
		QUORFSInfoFree(infos[i]);
	}
	free(infos);
	QLIBCSzListFree(paths);
}

TEST(FSInfoGetAll, EmptyListFindsNothing)
{
	SzList *paths = QLIBCSzListAlloc(512);
	FS_INFO **infos = nullptr;
	EXPECT_EQ(FSInfoGetAll(paths, &infos), 0);
	free(infos);
	QLIBCSzListFree(paths);
}

TEST(FSInfoGetAll, NullArguments)
{
	harness::LogCapture log("/dev/log");
	SzList *paths = QLIBCSzListAlloc(512);
	QLIBCSzListPush(&paths, "/tmp");
	FS_INFO **infos = reinterpret_cast<FS_INFO **>(1);
	EXPECT_EQ(FSInfoGetAll(nullptr, &infos), -1);
	EXPECT_EQ(infos, nullptr);
	EXPECT_EQ(FSInfoGetAll(paths, nullptr), -1);
	EXPECT_TRUE(log.Has("null input found in FSInfoGetAll()"));
	QLIBCSzListFree(paths);

	log.Clear();
	FS_INFO *info = reinterpret_cast<FS_INFO *>(1);
	EXPECT_EQ(QUORFSInfoGet(nullptr, &info), -1);
	EXPECT_EQ(info, reinterpret_cast<FS_INFO *>(1));
	EXPECT_EQ(QUORFSInfoGet("/tmp", nullptr), -1);
	EXPECT_TRUE(log.Has("bad parameter"));
	EXPECT_FALSE(log.Has("null input found in FSInfoGetAll()"));
}

TEST(FSInfoGetAll, NoMountTable)
{
	harness::LogCapture log("/dev/log");
	// In a mount namespace of its own the child can lose /proc without harm.
	int status = harness::InChild([] {
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    umount2("/proc", MNT_DETACH) != 0)
			return 10;
		SzList *paths = QLIBCSzListAlloc(512);
		QLIBCSzListPush(&paths, "/tmp");
		FS_INFO **infos = reinterpret_cast<FS_INFO **>(1);
		if (FSInfoGetAll(paths, &infos) != -1 || infos)
			return 1;
		FS_INFO *info = reinterpret_cast<FS_INFO *>(1);
		if (QUORFSInfoGet("/tmp", &info) != -1 || info != reinterpret_cast<FS_INFO *>(1))
			return 2;
		return 0;
	});
	ASSERT_EQ(status, 0);
	EXPECT_TRUE(log.Has("Failed to open /proc/mounts, errno=No such file or directory"));
	EXPECT_TRUE(log.Has("FSInfoGetAll(): rgpFSInfo is NULL"));
}

TEST(FSInfoExt, DiskFileSystems)
{
	if (access("/dev/quortest-ext2", F_OK) != 0 || access("/dev/quortest-ext4", F_OK) != 0)
		GTEST_SKIP() << "no loop devices for the ext2 and ext4 images";
	struct {
		const char *dir;
		std::vector<Layer> layers;
		Expect expect;
	} cases[] = {
		// ext2 shares ext3's magic and has no name rule of its own.
		{"/tmp/e2", {{"/dev/quortest-ext2", "ext2", 0, nullptr}}, {1, "/dev/quortest-ext2", FS_TYPE_EXT3, FS_STATE_NORMAL}},
		{"/tmp/e4", {{"/dev/quortest-ext4", "ext4", MS_RDONLY, nullptr}},
		 {1, "/dev/quortest-ext4", FS_TYPE_EXT4, FS_STATE_READ_ONLY}},
		// The ext4 entry names the kind even with a tmpfs above it.
		{"/tmp/e4stack", {{"/dev/quortest-ext4", "ext4", MS_RDONLY, nullptr}, {"top", "tmpfs", 0, "size=2m"}},
		 {1, "/dev/quortest-ext4", FS_TYPE_EXT4, FS_STATE_READ_ONLY, 2 * kMiB}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.dir);
		ASSERT_NO_FATAL_FAILURE(MountAll(c.layers, c.dir));
		Check(c.dir, c.expect);
	}
}

TEST(FSInfoExt, AvailableLeavesOutReservedBlocks)
{
	if (access("/dev/quortest-ext2", F_OK) != 0)
		GTEST_SKIP() << "no loop device for the ext2 image";
	ASSERT_NO_FATAL_FAILURE(Mount({"/dev/quortest-ext2", "ext2", 0, nullptr}, "/tmp/e2"));
	struct statvfs vfs;
	ASSERT_EQ(statvfs("/tmp/e2", &vfs), 0);
	uint64_t freeBytes = static_cast<uint64_t>(vfs.f_bfree) * vfs.f_frsize;
	FS_INFO *info = nullptr;
	ASSERT_EQ(QUORFSInfoGet("/tmp/e2", &info), 1);
	// mke2fs keeps blocks for root: what others may use is less than what is free.
	EXPECT_LT(info->availBytes, freeBytes);
	EXPECT_EQ(info->availBytes, static_cast<uint64_t>(vfs.f_bavail) * vfs.f_frsize);
	EXPECT_EQ(QUORFSGetFSAvailSize("/tmp/e2"), info->availBytes);
	EXPECT_EQ(QUORFSGetFSAvailSize("/tmp/e2/lost+found"), info->availBytes);
	QUORFSInfoFree(info);
}

} // namespace
