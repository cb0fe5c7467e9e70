// Kinds, states and filters read from a mount table written by the test: a
// tmpfs over /proc carries the table's lines, so entries of types this kernel
// cannot mount (fuse kinds, aufs) can stand over real tmpfs and proc mounts.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <vector>

#include "files.h"
#include "qlibc/szlist.h"
#include "quorsdk/fs.h"

namespace {

constexpr const char *kA = "/tmp/n/a"; // tmpfs
constexpr const char *kB = "/tmp/n/b"; // tmpfs
constexpr const char *kP = "/tmp/n/p"; // proc: a statfs magic the library does not know

// The test fixture mounts two tmpfs and one proc at fixed paths, then hides /proc under a tmpfs so
// that /proc/mounts becomes a plain file that Table fills; TearDown removes that cover.
class MountTable : public testing::Test {
protected:
	void SetUp() override
	{
		for (const char *dir : {kA, kB})
			ASSERT_NO_FATAL_FAILURE(Mount("real", dir, "tmpfs", "size=1m"));
		ASSERT_NO_FATAL_FAILURE(Mount("proc", kP, "proc", nullptr));
		// The cover is mounted last. From here on, /proc/mounts holds only what the test writes,
		// while statfs on kA, kB and kP still sees their real file systems.
		ASSERT_EQ(mount("fake", "/proc", "tmpfs", 0, nullptr), 0) << strerror(errno);
		// Set only after the cover is in place, so a SetUp that fails earlier does not detach the
		// real /proc in TearDown.
		covered_ = true;
	}
	void TearDown() override
	{
		if (covered_)
			umount2("/proc", MNT_DETACH);
	}

	static void Mount(const char *source, const char *dir, const char *type, const char *data)
	{
		std::filesystem::create_directories(dir);
		// A fatal assertion in a helper ends only the helper; callers wrap it in
		// ASSERT_NO_FATAL_FAILURE so that SetUp stops too.
		ASSERT_EQ(mount(source, dir, type, 0, data), 0) << dir << ": " << strerror(errno);
	}

	// Lines "source dir type options"; the dump and pass fields are added.
	static void Table(const std::vector<std::string> &lines)
	{
		// For example, "d /tmp/n/a ext4 rw" becomes the line "d /tmp/n/a ext4 rw 0 0".
		std::string text;
		for (const auto &l : lines)
			text += l + " 0 0\n";
		harness::WriteText("/proc/mounts", text);
	}

private:
	bool covered_ = false;
};

// The expected FS_INFO for one requested path, by index; a null device means that slot must be
// null.
struct Slot {
	const char *device; // nullptr: not found
	int fsType;
	int state;
};

TEST_F(MountTable, InfoByEntryTypeOptionsAndOrder)
{
	const std::string a = kA, b = kB, p = kP;
	struct {
		const char *name;
		std::vector<std::string> lines;
		std::vector<const char *> paths;
		int found;
		std::vector<Slot> slots;
	} cases[] = {
		{"ext4 by name", {"d " + a + " ext4 rw"}, {kA}, 1, {{"d", FS_TYPE_EXT4, FS_STATE_NORMAL}}},
		{"glusterfs", {"d " + a + " fuse.glusterfs rw"}, {kA}, 1, {{"d", FS_TYPE_GLUSTERFS, FS_STATE_NORMAL}}},
		{"gvfs", {"d " + a + " fuse.gvfsd-fuse rw"}, {kA}, 1, {{"d", FS_TYPE_GVFS, FS_STATE_NORMAL}}},
		{"rbkzvfs", {"d " + a + " fuse.quorrbkzvfs rw"}, {kA}, 1, {{"d", FS_TYPE_RBKZVFS, FS_STATE_NORMAL}}},
		{"fuseblk ntfs", {"d " + a + " fuseblk.ntfs rw"}, {kA}, 1, {{"d", FS_TYPE_NTFS, FS_STATE_NORMAL}}},
		{"fuse ntfs", {"d " + a + " fuse.ntfs rw"}, {kA}, 1, {{"d", FS_TYPE_NTFS, FS_STATE_NORMAL}}},
		{"dedup", {"d " + a + " fuse.quordedup-fused rw"}, {kA}, 1, {{"d", FS_TYPE_DEDUP, FS_STATE_NORMAL}}},
		// Names outside the rules fall to the magic (tmpfs: 1); the rules are exact.
		{"ext3 by magic", {"d " + a + " ext3 rw"}, {kA}, 1, {{"d", FS_TYPE_EXT3, FS_STATE_NORMAL}}},
		{"names compare exactly", {"d " + a + " EXT4 rw"}, {kA}, 1, {{"d", FS_TYPE_EXT3, FS_STATE_NORMAL}}},
		{"glusterfs without fuse", {"d " + a + " glusterfs rw"}, {kA}, 1, {{"d", FS_TYPE_EXT3, FS_STATE_NORMAL}}},
		{"unlisted fuse, unknown magic", {"d " + p + " fuse.other rw"}, {kP}, 0, {{nullptr, 0, 0}}},
		{"listed name, unknown magic", {"d " + p + " ext4 rw"}, {kP}, 1, {{"d", FS_TYPE_EXT4, FS_STATE_NORMAL}}},
		{"corrupt anywhere", {"d " + a + " tmpfs rw,errors=corrupt"}, {kA}, 1, {{"d", FS_TYPE_EXT3, FS_STATE_READ_ONLY}}},
		{"ro first", {"d " + a + " tmpfs ro,relatime"}, {kA}, 1, {{"d", FS_TYPE_EXT3, FS_STATE_READ_ONLY}}},
		{"ro only at the start", {"d " + a + " tmpfs rw,noro"}, {kA}, 1, {{"d", FS_TYPE_EXT3, FS_STATE_NORMAL}}},
		{"aufs passed over", {"u " + a + " aufs ro", "d " + a + " tmpfs rw"}, {kA}, 1,
		 {{"d", FS_TYPE_EXT3, FS_STATE_NORMAL}}},
		{"aufs alone", {"u " + a + " aufs rw"}, {kA}, 0, {{nullptr, 0, 0}}},
		{"first entry decides", {"one " + a + " ext4 rw", "two " + a + " tmpfs ro"}, {kA}, 1,
		 {{"one", FS_TYPE_EXT4, FS_STATE_NORMAL}}},
		// The second wanted path listed first with its own kind: nothing carries over.
		{"each path its own kind", {"g " + b + " fuse.gvfsd-fuse rw", "t " + a + " tmpfs rw"}, {kA, kB}, 2,
		 {{"t", FS_TYPE_EXT3, FS_STATE_NORMAL}, {"g", FS_TYPE_GVFS, FS_STATE_NORMAL}}},
		{"one kind does not pass to the next", {"x " + a + " ext4 rw", "y " + b + " tmpfs rw"}, {kA, kB}, 2,
		 {{"x", FS_TYPE_EXT4, FS_STATE_NORMAL}, {"y", FS_TYPE_EXT3, FS_STATE_NORMAL}}},
		{"a path asked twice takes two entries", {"one " + a + " tmpfs rw", "two " + a + " tmpfs ro"}, {kA, kA}, 2,
		 {{"one", FS_TYPE_EXT3, FS_STATE_NORMAL}, {"two", FS_TYPE_EXT3, FS_STATE_READ_ONLY}}},
		{"a path asked twice, one entry", {"one " + a + " tmpfs rw"}, {kA, kA}, 1,
		 {{"one", FS_TYPE_EXT3, FS_STATE_NORMAL}, {nullptr, 0, 0}}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Table(c.lines);
		SzList *paths = QLIBCSzListAlloc(512);
		for (const char *path : c.paths)
			ASSERT_GE(QLIBCSzListPush(&paths, path), 0);
		FS_INFO **infos = nullptr;
		// The return value counts the paths found, while infos holds one slot per requested path,
		// in request order, with null where nothing matched.
		EXPECT_EQ(FSInfoGetAll(paths, &infos), c.found);
		ASSERT_NE(infos, nullptr);
		for (size_t i = 0; i < c.slots.size(); ++i) {
			SCOPED_TRACE(i);
			const Slot &want = c.slots[i];
			if (!want.device) {
				EXPECT_EQ(infos[i], nullptr);
				continue;
			}
			ASSERT_NE(infos[i], nullptr);
			EXPECT_STREQ(infos[i]->path, c.paths[i]);
			EXPECT_STREQ(infos[i]->device, want.device);
			EXPECT_EQ(infos[i]->fsType, want.fsType);
			EXPECT_EQ(infos[i]->state, want.state);
		}
		// Every requested slot is released, including the null ones, and then the array itself.
		for (size_t i = 0; i < c.paths.size(); ++i)
			QUORFSInfoFree(infos[i]);
		free(infos);
		QLIBCSzListFree(paths);
	}
}

TEST_F(MountTable, PathEnumFiltersEntries)
{
	// /volume2 is aufs and /volume4 has "defaults" as its options, which starts with neither rw
	// nor ro.
	Table({
		"v /volume1 ext4 rw,relatime",
		"u /volume2 aufs rw",
		"v /volume3 ext4 ro",
		"v /volumeUSB1 vfat rw",
		"v /volume4 tmpfs defaults",
		"v /other ext4 rw",
	});
	struct {
		const char *prefix; // nullptr with want -1: no filter at all
		int want;
		std::vector<std::string> expect;
	} cases[] = {
		{nullptr, -1, {"/volume1", "/volume3", "/volumeUSB1", "/volume4", "/other"}},
		{"/volume", 0, {"/volume1", "/volume3", "/volumeUSB1", "/volume4"}},
		{"/volume", FS_PATH_WANT_RW, {"/volume1", "/volumeUSB1"}},
		{"/volume", FS_PATH_WANT_RO, {"/volume3"}},
		{"/volume", FS_PATH_WANT_RW | FS_PATH_WANT_RO, {"/volume1", "/volume3", "/volumeUSB1"}},
		{"/volume", 4, {}},
		{nullptr, FS_PATH_WANT_RW, {"/volume1", "/volumeUSB1", "/other"}},
		{"/volume1", 0, {"/volume1"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.prefix ? c.prefix : "(none)") + " want " + std::to_string(c.want));
		SzList *list = QLIBCSzListAlloc(512);
		FSPathFilter filter = {c.prefix, c.want};
		// A negative want stands for calling with no filter struct at all.
		ASSERT_EQ(QUORFSPathEnum(c.want < 0 ? nullptr : &filter, &list), 0);
		std::vector<std::string> got;
		for (int i = 0; i < list->count; ++i)
			got.emplace_back(QLIBCSzListGet(list, i));
		EXPECT_EQ(got, c.expect);
		QLIBCSzListFree(list);
	}
}

} // namespace
