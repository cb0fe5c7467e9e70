/*
 * Checks QUORFSPathEnum against the live mount table: the fixture mounts tmpfs volumes out of name
 * order, one read-only, plus one under /tmp and one at /vol, whose name is a prefix of /volume.
 * The filter test looks only at the fixture's own mount points, because the host table holds other
 * entries. Further tests compare the unfiltered result with the table read through setmntent,
 * check that the call appends to existing items, and check refused list arguments and a missing
 * /proc/mounts, each together with its syslog message.
 */
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <mntent.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <syslog.h>
#include <vector>

#include "child.h"
#include "log_capture.h"
#include "qlibc/szlist.h"
#include "quorsdk/fs.h"

namespace {

// Copies every item of the list, in order, into a vector.
std::vector<std::string> Items(SzList *list)
{
	std::vector<std::string> items;
	for (int i = 0; i < list->count; ++i)
		items.emplace_back(QLIBCSzListGet(list, i));
	return items;
}

// The items that begin with prefix, in list order.
std::vector<std::string> Under(const std::vector<std::string> &items, const std::string &prefix)
{
	std::vector<std::string> under;
	for (const auto &i : items)
		if (i.rfind(prefix, 0) == 0)
			under.push_back(i);
	return under;
}

// Volumes mounted out of name order, one of them read-only, and mounts outside
// the prefix: one under /tmp, one whose name only starts like it.
class PathEnum : public testing::Test {
protected:
	void SetUp() override
	{
		struct {
			const char *dir;
			unsigned long flags;
		} mounts[] = {
			{"/volume2", MS_RDONLY}, {"/volumeUSB1", 0}, {"/tmp/outside", 0}, {"/volume1", 0}, {"/vol", MS_RDONLY},
		};
		// Mount order differs from name order, and the expected lists follow mount order, so
		// enumeration keeps table order.
		for (const auto &m : mounts) {
			std::filesystem::create_directories(m.dir);
			ASSERT_EQ(mount("vol", m.dir, "tmpfs", m.flags, "size=1m"), 0) << m.dir << ": " << strerror(errno);
		}
	}
};

TEST_F(PathEnum, FilterByPrefixAndAccess)
{
	const char *volume = "/volume";
	struct {
		const char *prefix;
		int want;
		std::vector<std::string> expect; // what the list holds under "/vol" and "/tmp/outside"
	} cases[] = {
		{volume, 0, {"/volume2", "/volumeUSB1", "/volume1"}},
		{volume, FS_PATH_WANT_RW, {"/volumeUSB1", "/volume1"}},
		{volume, FS_PATH_WANT_RO, {"/volume2"}},
		{volume, FS_PATH_WANT_RW | FS_PATH_WANT_RO, {"/volume2", "/volumeUSB1", "/volume1"}},
		{nullptr, FS_PATH_WANT_RO, {"/volume2", "/vol"}},
		{nullptr, 0, {"/volume2", "/volumeUSB1", "/tmp/outside", "/volume1", "/vol"}},
		{"/tmp/", 0, {"/tmp/outside"}},
		{"/nowhere", 0, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.prefix ? c.prefix : "(none)") + " want " + std::to_string(c.want));
		SzList *list = QLIBCSzListAlloc(512);
		FSPathFilter filter = {c.prefix, c.want};
		ASSERT_EQ(QUORFSPathEnum(&filter, &list), 0);
		std::vector<std::string> got;
		for (const auto &i : Items(list))
			if (i.rfind("/vol", 0) == 0 || i == "/tmp/outside")
				got.push_back(i);
		EXPECT_EQ(got, c.expect);
		if (c.prefix) {
			// With a prefix, no item may fall outside it, including host mounts the fixture did
			// not make.
			EXPECT_EQ(Under(Items(list), c.prefix).size(), Items(list).size()) << "all items under the prefix";
		}
		QLIBCSzListFree(list);
	}
}

TEST_F(PathEnum, NoFilterListsTheWholeTableAndAppends)
{
	std::vector<std::string> table;
	FILE *fp = setmntent("/proc/mounts", "r");
	ASSERT_NE(fp, nullptr);
	for (struct mntent *e; (e = getmntent(fp));)
		table.emplace_back(e->mnt_dir);
	endmntent(fp);

	// A small list has to grow, and what it held stays first.
	SzList *list = QLIBCSzListAlloc(512);
	QLIBCSzListPush(&list, "kept");
	ASSERT_EQ(QUORFSPathEnum(nullptr, &list), 0);
	std::vector<std::string> items = Items(list);
	ASSERT_FALSE(items.empty());
	EXPECT_EQ(items.front(), "kept");
	items.erase(items.begin());
	// With no filter, the result is exactly each mnt_dir of the table, in order, after the item
	// that was already there.
	EXPECT_EQ(items, table);
	QLIBCSzListFree(list);
}

TEST(PathEnumArguments, BadList)
{
	harness::LogCapture log("/dev/log");
	FSPathFilter filter = {"/volume", FS_PATH_WANT_RW};
	SzList *none = nullptr;
	EXPECT_EQ(QUORFSPathEnum(&filter, nullptr), -1);
	// A null pointer and a pointer to a null list are both refused, and the null list is left
	// null.
	EXPECT_EQ(QUORFSPathEnum(&filter, &none), -1);
	EXPECT_EQ(none, nullptr);
	auto entry = log.Find("bad parameter");
	ASSERT_TRUE(entry.has_value());
	// The low three bits of a syslog priority are the severity; this refusal is logged at debug
	// level.
	EXPECT_EQ(entry->priority & 7, LOG_DEBUG);
}

TEST(PathEnumArguments, NoMountTable)
{
	harness::LogCapture log("/dev/log");
	int status = harness::InChild([] {
		// A private mount namespace keeps the /proc unmount out of the parent; 10 marks a failure
		// to set up, apart from the 1 for a wrong result.
		if (unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
		    umount2("/proc", MNT_DETACH) != 0)
			return 10;
		SzList *list = QLIBCSzListAlloc(512);
		int ret = QUORFSPathEnum(nullptr, &list);
		int count = list->count;
		QLIBCSzListFree(list);
		// A missing table must give -1 and leave the list empty.
		return ret == -1 && count == 0 ? 0 : 1;
	});
	ASSERT_EQ(status, 0);
	EXPECT_TRUE(log.Has("Failed to open /proc/mounts, errno=No such file or directory"));
}

} // namespace
