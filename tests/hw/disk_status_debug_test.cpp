// The disk status debug file: per-disk override values of a test system, found
// by the disk's serial number (read from the disk stand-in).
#include <climits>
#include <cstring>
#include <functional>
#include <map>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "disk_fixture.h"
#include "fakedisk_client.h"
#include "files.h"
#include "qlibc/error.h"
#include "quorhw/disk_attr.h"
#include "quorhw/smart_read.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	box.MakeDir("/sys");
	fakedisk::Preload(box, {"sda", "sdb"});
}

namespace {

constexpr const char *kDebugFile = SZF_DISK_STATUS_DEBUG;

// sda's serial reads "SER 001" from the disk and names the section SER_001;
// sdb has no section of its own.
void SetUpDisks(bool feature = true)
{
	// Without support_disk_status_debug, the getters return 0 before they read the disk or the
	// file, as FeatureOffReadsNothing checks; every other test here turns the setting on.
	disk_test::SetQuorinfo(feature ? std::map<std::string, std::string>{{"support_disk_status_debug", "yes"}}
				       : std::map<std::string, std::string>{});
	disk_test::AddSataDisk("sda");
	disk_test::AddSataDisk("sdb");
	fakedisk::Disk a;
	// The serial's two leading spaces are dropped and its inner space becomes an underscore, which
	// is how "  SER 001" comes to match the [SER_001] section.
	a.identify = fakedisk::Identify("  SER 001", "FW01", "WDC WD40EFRX");
	fakedisk::SetDisk("sda", a);
	fakedisk::Disk b;
	// sdb's serial gives the section name OTHER, which no file written here contains, so every sdb
	// lookup finds nothing.
	b.identify = fakedisk::Identify("OTHER", "FW01", "WDC WD40EFRX");
	fakedisk::SetDisk("sdb", b);
}

// The debug file as root writes it, or with another owner and mode.
void WriteDebugFile(const std::string &text, mode_t mode = 0644, uid_t owner = 0, gid_t group = 0)
{
	// Removing the old entry first means a symlink or fifo left by an earlier case is replaced by
	// a new regular file, instead of being written through.
	unlink(kDebugFile);
	harness::WriteText(kDebugFile, text, mode);
	// chmod repeats the mode because file creation is filtered by the process umask: under 022,
	// 0646 would be created as 0644, and the "writable by others" case would lose the bit it
	// tests.
	ASSERT_EQ(chown(kDebugFile, owner, group), 0);
	ASSERT_EQ(chmod(kDebugFile, mode), 0);
}

void WriteSection(const std::string &key, const std::string &value)
{
	// The decoy [OTHER_DISK] section comes first and holds 9 for the same key, so a lookup that
	// ignored sections and took the first match would return 9 instead of sda's value.
	WriteDebugFile("[OTHER_DISK]\n" + key + "=9\n[SER_001]\n" + key + "=" + value + "\n");
}

using IntReader = int (*)(const char *, int *);

TEST(DiskStatusDebug, NumbersTestCodesAndAdvisory)
{
	SetUpDisks();
	// Numbers are read from their leading characters, so "45abc" gives 45 and "x97" fails. A value
	// beyond int such as 2147483648 fails, while -2147483648 fits as INT_MIN. smart_test names map
	// case-sensitively to the codes 1 to 4 and 6.
	struct {
		const char *key;
		const char *value;
		int result;
		int out; // the value or code given back; checked when result is 1
	} cases[] = {
		{"temp", "45", 1, 45},
		{"temp", "45abc", 1, 45},
		{"temp", "99999999999", 0, 0},
		{"temp", "2147483648", 0, 0},
		{"temp", "-2147483648", 1, INT_MIN},
		{"temp", "abc", 0, 0},
		{"unc", "12", 1, 12},
		{"unc", "-3", 1, -3},
		{"unc", "99999999999", 0, 0},
		{"life", "97", 1, 97},
		{"life", "x97", 0, 0},
		{"smart_test", "completed", 1, 1},
		{"smart_test", "aborted", 1, 2},
		{"smart_test", "interrupted", 1, 3},
		{"smart_test", "damage", 1, 4},
		{"smart_test", "none", 1, 6},
		{"smart_test", "Completed", 0, 0},
		{"smart_test", "passed", 0, 0},
	};
	// All four typed getters share the shape (disk path, int out), so one table of function
	// pointers lets a single loop drive each key.
	const std::map<std::string, IntReader> readers = {
		{"temp", QUORDiskStatusDebugTempGet},
		{"unc", QUORDiskStatusDebugUncGet},
		{"life", QUORDiskStatusDebugLifeGet},
		{"smart_test", QUORDiskStatusDebugSmartTestGet},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.key) + "=" + c.value);
		WriteSection(c.key, c.value);
		// 12345 is never a case's expected value, so it shows whether the getter wrote to out.
		int out = 12345;
		EXPECT_EQ(readers.at(c.key)("/dev/sda", &out), c.result);
		// Failing smart_test rows list out as 0, so comparing with c.out covers them too; every
		// other failed lookup must leave 12345 untouched.
		if (c.result == 1 || std::string(c.key) == "smart_test") {
			// An unknown test result also sets the code to 0.
			EXPECT_EQ(out, c.out);
		} else {
			EXPECT_EQ(out, 12345);
		}
		// Another disk's section is not this disk's.
		out = 12345;
		// The file holds no section for sdb's serial, so the lookup fails and out keeps its value.
		EXPECT_EQ(readers.at(c.key)("/dev/sdb", &out), 0);
		EXPECT_EQ(out, 12345);
	}

	WriteSection("adv_code", "ADV 0x1F, see log");
	char value[QUOR_DISK_STATUS_DEBUG_VALUE_LEN];
	EXPECT_EQ(QUORDiskStatusDebugGet("/dev/sda", "adv_code", value), 1);
	EXPECT_STREQ(value, "ADV 0x1F, see log");
	// WriteSection replaced the whole file, so sda's section now holds only adv_code and the temp
	// key is gone.
	EXPECT_EQ(QUORDiskStatusDebugGet("/dev/sda", "temp", value), 0);
	char buf[64];
	EXPECT_EQ(QUORDiskStatusDebugAdvCodeGet("/dev/sda", buf, sizeof(buf)), 1);
	EXPECT_STREQ(buf, "ADV 0x1F, see log");
	// With room for 4 bytes the getter copies 3 characters and the terminator, giving "ADV" while
	// still returning 1.
	EXPECT_EQ(QUORDiskStatusDebugAdvCodeGet("/dev/sda", buf, 4), 1);
	EXPECT_STREQ(buf, "ADV");
	// A value longer than the lookup's buffer is cut to 127 characters.
	WriteSection("adv_code", std::string(200, 'a'));
	EXPECT_EQ(QUORDiskStatusDebugGet("/dev/sda", "adv_code", value), 1);
	EXPECT_EQ(std::string(value), std::string(127, 'a'));
}

// The expected text of the four string fields that one smart_info entry fills, in list order.
struct Node {
	std::string f2, f3, f4, f6;
};

TEST(DiskStatusDebug, SmartInfoEntries)
{
	SetUpDisks();
	const std::string f40(40, 'x');
	// Entries are split at ';' and empty ones are skipped. Each begins with '#' and holds up to
	// four comma-separated fields, with the space after a comma dropped, so ";;#a, b, c, d;"
	// yields a single node.
	struct {
		const char *value;
		std::vector<Node> nodes;
	} cases[] = {
		{";;#a, b, c, d;", {{"a", "b", "c", "d"}}},
		{"#1, Raw_Read_Error_Rate, 100, 0;#5, Reallocated, 200, 8", {{"1", "Raw_Read_Error_Rate", "100", "0"}, {"5", "Reallocated", "200", "8"}}},
		{"#a,b,c,d", {{"a", "b", "c", "d"}}},
		// Missing fields are empty; an entry without "#" yields empty fields.
		{"#only;x", {{"only", "", "", ""}, {"", "", "", ""}}},
		{";", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.value);
		WriteSection("smart_info", c.value);
		// A non-null garbage pointer proves the call writes the head: for ";" the walk below runs
		// zero times only because list was set to null, and the old value would crash it.
		SmartInfoDebug *list = reinterpret_cast<SmartInfoDebug *>(1);
		ASSERT_EQ(QUORDiskStatusDebugSmartInfoGet("/dev/sda", &list), 1);
		size_t i = 0;
		for (SmartInfoDebug *n = list; n; n = n->next, ++i) {
			ASSERT_LT(i, c.nodes.size());
			// Only fields 2, 3, 4 and 6 come from the text; field 1, field 5 and value stay empty
			// in every node.
			EXPECT_EQ(n->szField1, nullptr);
			EXPECT_EQ(n->szField5, nullptr);
			EXPECT_EQ(n->value, 0);
			ASSERT_TRUE(n->szField2 && n->szField3 && n->szField4 && n->szField6);
			EXPECT_EQ(n->szField2, c.nodes[i].f2);
			EXPECT_EQ(n->szField3, c.nodes[i].f3);
			EXPECT_EQ(n->szField4, c.nodes[i].f4);
			EXPECT_EQ(n->szField6, c.nodes[i].f6);
		}
		EXPECT_EQ(i, c.nodes.size());
		// This also runs with the null list that the ";" case yields.
		SmartInfoDebugListFree(list);
	}

	// A field over 31 characters is cut there, never written past its buffer.
	WriteSection("smart_info", "#" + f40 + ", b, c, d");
	SmartInfoDebug *list = nullptr;
	ASSERT_EQ(QUORDiskStatusDebugSmartInfoGet("/dev/sda", &list), 1);
	ASSERT_NE(list, nullptr);
	EXPECT_EQ(std::string(list->szField2), std::string(31, 'x'));
	SmartInfoDebugListFree(list);

	list = nullptr;
	// sdb has no section, so the call returns 0 and list is still null.
	EXPECT_EQ(QUORDiskStatusDebugSmartInfoGet("/dev/sdb", &list), 0);
	EXPECT_EQ(list, nullptr);
}

// No override unless the file is root's own regular file that nobody else may
// write, and the disk's section holds the key.
TEST(DiskStatusDebug, AbsentOrUntrustedFile)
{
	SetUpDisks();
	const std::string text = "[SER_001]\ntemp=45\n";
	struct {
		const char *what;
		std::function<void()> make;
		int result;
	} cases[] = {
		{"trusted", [&] { WriteDebugFile(text); }, 1},
		{"read-only for all", [&] { WriteDebugFile(text, 0444); }, 1},
		{"no file", [] { unlink(kDebugFile); }, 0},
		// Root's own group may write; another group may not.
		{"writable by root's group", [&] { WriteDebugFile(text, 0664); }, 1},
		{"writable by another group", [&] { WriteDebugFile(text, 0664, 0, 1000); }, 0},
		{"writable by others", [&] { WriteDebugFile(text, 0646); }, 0},
		{"another owner", [&] { WriteDebugFile(text, 0644, 65534); }, 0},
		{"second name",
		 [&] {
			 // A second hard link raises the file's link count to 2, and the file is refused even
			 // though its owner and mode are unchanged.
			 WriteDebugFile(text);
			 unlink("/tmp/debug-too");
			 ASSERT_EQ(link(kDebugFile, "/tmp/debug-too"), 0);
		 },
		 0},
		{"link to a trusted file",
		 [&] {
			 // kDebugFile becomes a symlink to a regular file holding the same text; the link is
			 // refused.
			 unlink(kDebugFile);
			 harness::WriteText("/run/debug", text);
			 ASSERT_EQ(symlink("/run/debug", kDebugFile), 0);
		 },
		 0},
		{"directory",
		 [] {
			 unlink(kDebugFile);
			 ASSERT_EQ(mkdir(kDebugFile, 0755), 0);
		 },
		 0},
		{"fifo",
		 [] {
			 // The previous case left a directory at the path, which unlink cannot remove, so
			 // rmdir clears it before the fifo is made; these cases must stay in this order.
			 rmdir(kDebugFile);
			 ASSERT_EQ(mkfifo(kDebugFile, 0644), 0);
		 },
		 0},
		{"no section", [] { WriteDebugFile("[SER_002]\ntemp=45\n"); }, 0},
		{"no key", [] { WriteDebugFile("[SER_001]\nunc=45\n"); }, 0},
		{"empty", [] { WriteDebugFile(""); }, 0},
	};
	// Cases run in table order on one path, and each make step starts from whatever the case
	// before left there.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		c.make();
		int temp = 12345;
		EXPECT_EQ(QUORDiskStatusDebugTempGet("/dev/sda", &temp), c.result);
		EXPECT_EQ(temp, c.result == 1 ? 45 : 12345);
	}
}

TEST(DiskStatusDebug, FeatureOffReadsNothing)
{
	SetUpDisks(false);
	WriteDebugFile("[SER_001]\ntemp=45\nsmart_test=none\n");
	// The journal is cleared after setup has written the disks, so only calls made by the two
	// getters would show.
	fakedisk::ClearJournal();
	int v = 12345;
	EXPECT_EQ(QUORDiskStatusDebugTempGet("/dev/sda", &v), 0);
	EXPECT_EQ(QUORDiskStatusDebugSmartTestGet("/dev/sda", &v), 0);
	EXPECT_EQ(v, 12345);
	// Not even the serial is read.
	EXPECT_TRUE(fakedisk::Calls().empty());
}

TEST(DiskStatusDebug, Failures)
{
	SetUpDisks();
	WriteDebugFile("[SER_001]\ntemp=45\nadv_code=A\nsmart_info=#a, b, c, d\n");
	int v = 0;
	char buf[8];
	char value[QUOR_DISK_STATUS_DEBUG_VALUE_LEN];
	SmartInfoDebug *list = nullptr;
	const std::vector<std::pair<const char *, std::function<int()>>> badArgs = {
		{"get disk", [&] { return QUORDiskStatusDebugGet(nullptr, "temp", value); }},
		{"get key", [&] { return QUORDiskStatusDebugGet("/dev/sda", nullptr, value); }},
		{"get value", [&] { return QUORDiskStatusDebugGet("/dev/sda", "temp", nullptr); }},
		{"info disk", [&] { return QUORDiskStatusDebugSmartInfoGet(nullptr, &list); }},
		{"info out", [&] { return QUORDiskStatusDebugSmartInfoGet("/dev/sda", nullptr); }},
		{"test", [&] { return QUORDiskStatusDebugSmartTestGet("/dev/sda", nullptr); }},
		{"adv buf", [&] { return QUORDiskStatusDebugAdvCodeGet("/dev/sda", nullptr, 8); }},
		{"adv len", [&] { return QUORDiskStatusDebugAdvCodeGet("/dev/sda", buf, 0); }},
		{"unc", [&] { return QUORDiskStatusDebugUncGet(nullptr, &v); }},
		{"life", [&] { return QUORDiskStatusDebugLifeGet("/dev/sda", nullptr); }},
		{"temp", [&] { return QUORDiskStatusDebugTempGet(nullptr, &v); }},
	};
	for (const auto &[what, call] : badArgs) {
		SCOPED_TRACE(what);
		// The error is cleared before each call so the check sees the code this call set, not one
		// left by the previous row.
		QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
		EXPECT_EQ(call(), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}

	// The serial cannot be read: no node, no override, an error.
	const std::vector<std::pair<const char *, const char *>> unreadable = {
		{"/dev/sdz", ""},                      // no such disk
		{"/dev/sda", "ioctl /dev/sda * EIO"},
	};
	for (const auto &[disk, faults] : unreadable) {
		SCOPED_TRACE(disk);
		fakedisk::SetFaults(faults);
		QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
		v = 12345;
		EXPECT_EQ(QUORDiskStatusDebugTempGet(disk, &v), -1);
		// A serial that cannot be read is reported as QLIBC_ERR_EXEC, distinct from the
		// bad-parameter code above, and the getters return -1 rather than 0.
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_EXEC);
		EXPECT_EQ(v, 12345);
		// The marker pointer must survive, because a failed call leaves the caller's list pointer
		// as it was.
		list = reinterpret_cast<SmartInfoDebug *>(1);
		EXPECT_EQ(QUORDiskStatusDebugSmartInfoGet(disk, &list), -1);
		EXPECT_EQ(list, reinterpret_cast<SmartInfoDebug *>(1));
	}
}

} // namespace
