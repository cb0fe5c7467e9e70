// Serial numbers: the kernel's two serials, the cluster's while it runs, the
// container file and the chassis file in /tmp.
#include <cstring>
#include <dirent.h>
#include <gtest/gtest.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "qlibc/error.h"
#include "quorsdk/serial.h"
#include "sandbox.h"

namespace {

constexpr const char *kPlain = "/proc/sys/kernel/quor_serial";
constexpr const char *kCustom = "/proc/sys/kernel/quor_custom_serial";
constexpr const char *kChassis = "/tmp/quor-chassis-serial-number";
constexpr const char *kContainerTest = "SerialFile.ReadsTheContainerEditionsFile";

} // namespace

// Fills the sandbox's kernel serial files and a cluster configuration, and binds the
// container-edition serial file only when the test name equals kContainerTest, so every other test
// sees it missing.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	box.SetKernel("quor_serial", "KSN000000001\n");
	box.SetKernel("quor_custom_serial", "KCUSTOM00001\n");
	// The cluster configuration, read only when the cluster runs.
	box.WriteFile("/fixtures/ha.conf", "ha_sn=\"HASN0001\"\nha_sn_custom=\"HACUSTOM01\"\n");
	box.BindReadOnly(box.HostPath("/fixtures/ha.conf"), "/usr/quor/etc/packages/Pairguard/ha.conf");
	if (test == kContainerTest) {
		box.WriteFile("/fixtures/serial", "DZMS0000042\n");
		box.BindReadOnly(box.HostPath("/fixtures/serial"), "/usr/quor/etc/quordzms/serial");
	}
}

namespace {

void ClearError()
{
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

// The kernel files are bound into the sandbox: take the bind away before unlinking.
void RemoveKernelFile(const char *path)
{
	// A bind-mount target cannot be unlinked while mounted, so the bind is removed first.
	umount2(path, MNT_DETACH);
	unlink(path);
}

// Counts the entries in /proc/self/fd, including "." and ".." and the directory's own descriptor;
// only differences between calls matter, so those extras cancel out.
int OpenFds()
{
	int n = 0;
	if (DIR *d = opendir("/proc/self/fd")) {
		while (readdir(d))
			++n;
		closedir(d);
	}
	return n;
}

TEST(KernelSerial, LengthRuleAndKinds)
{
	const std::string s35(35, 'S');
	struct {
		const char *name;
		std::string text; // in quor_serial (kind 0) or quor_custom_serial (kind 1)
		int len;
		int kind;
		int result;
		std::string want; // the buffer's first len bytes, as a string up to its NUL
		bool zeroed;      // the whole buffer zeroed, QLIBC_ERR_BAD_PARAMETERS left behind
	} cases[] = {
		{"twelve and a newline", "ABCDEFGHIJKL\n", 36, 0, 0, "ABCDEFGHIJKL", false},
		{"no newline", "ABCDEFGHIJKL", 36, 0, 0, "ABCDEFGHIJKL", false},
		{"35 into 36", s35, 36, 0, 0, s35, false},
		{"35 and a newline into 36", s35 + "\n", 36, 0, 0, s35, false},
		{"35 into 35", s35, 35, 0, 0, "", true},
		{"12 into 12", "ABCDEFGHIJKL\n", 12, 0, 0, "", true},
		{"12 into 13", "ABCDEFGHIJKL\n", 13, 0, 0, "ABCDEFGHIJKL", false},
		{"longer than 35: its first 35", s35 + "TAIL\n", 36, 0, 0, s35, false},
		{"empty", "", 36, 0, 0, "", false},
		{"only a newline", "\n", 36, 0, 0, "", false},
		{"one newline only is dropped", "AB\n\n", 36, 0, 0, "AB\n", false},
		{"custom kind", "CUSTOM-7\n", 36, 1, 0, "CUSTOM-7", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(c.kind == 0 ? kPlain : kCustom, c.text);
		// The other kind's file holds OTHER, so reading the wrong file shows up as a mismatch.
		harness::WriteText(c.kind == 0 ? kCustom : kPlain, "OTHER\n");
		char buf[40];
		// buf is 40 bytes and len is at most 36, so buf[c.len] is inside the array and must still
		// be 'x'.
		memset(buf, 'x', sizeof(buf));
		ClearError();
		EXPECT_EQ(QUORKernelSerialNumberGet(buf, c.len, c.kind), c.result);
		if (c.zeroed) {
			EXPECT_EQ(std::string(buf, c.len), std::string(c.len, '\0'));
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		} else {
			// strnlen is bounded by len, so an unterminated buffer is never read past what the
			// call may write.
			EXPECT_EQ(std::string(buf, strnlen(buf, c.len)), c.want);
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE);
		}
		EXPECT_EQ(buf[c.len], 'x') << "nothing past len";
	}
}

TEST(KernelSerial, RefusalsAndMissingFiles)
{
	char buf[36];
	struct {
		const char *name;
		char *buf;
		int len;
		int kind;
		int recorded;
	} cases[] = {
		{"NULL buffer", nullptr, 36, 0, QLIBC_ERR_BAD_PARAMETERS},
		{"length 0", buf, 0, 0, QLIBC_ERR_BAD_PARAMETERS},
		{"negative length", buf, -1, 1, QLIBC_ERR_BAD_PARAMETERS},
		{"kind 2", buf, 36, 2, QLIBC_ERR_NONE},
		{"kind -1", buf, 36, -1, QLIBC_ERR_NONE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClearError();
		EXPECT_EQ(QUORKernelSerialNumberGet(c.buf, c.len, c.kind), -1);
		EXPECT_EQ(QLIBCErrorGet(), c.recorded);
	}
	// Without the custom file, both custom getters fail, while the plain local getter still reads
	// quor_serial.
	RemoveKernelFile(kCustom);
	EXPECT_EQ(QUORKernelSerialNumberGet(buf, 36, 1), -1);
	EXPECT_EQ(QUORCustomSerialNumberGetLocal(buf, 36), -1);
	EXPECT_EQ(QUORSerialNumberGetLocal(buf, 36), 0);
	EXPECT_STREQ(buf, "KSN000000001");
	RemoveKernelFile(kPlain);
	EXPECT_EQ(QUORSerialNumberGetLocal(buf, 36), -1);
}

TEST(ClusterAwareSerial, TheSourceFollowsClusterAndDualHead)
{
	struct {
		bool cluster;
		bool dualHead;
		const char *plain;  // QUORSerialNumberGet; nullptr: -1
		const char *custom; // QUORCustomSerialNumberGet; nullptr: -1
	} cases[] = {
		{false, false, "KSN000000001", "KCUSTOM00001"},
		{false, true, nullptr, nullptr},
		{true, false, "HASN0001", "HACUSTOM01"},
		{true, true, "HASN0001", "HACUSTOM01"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.cluster ? "cluster" : "no cluster") + (c.dualHead ? ", dual head" : ""));
		// Removes every marker from earlier rows, so that only this row's cluster file counts.
		for (const char *f : {"/tmp/.ha.running", "/tmp/.ha.not.running", "/tmp/.ha.conf", "/tmp/.dualhead",
				      "/tmp/.not.dualhead"})
			unlink(f);
		if (c.cluster)
			harness::WriteText("/tmp/.ha.running", "");
		// Rows trace: a running cluster takes ha_sn and ha_sn_custom from the bound ha.conf;
		// without a cluster, dual head "yes" makes both getters fail, and "no" gives the kernel
		// serials.
		harness::WriteText("/etc.defaults/quorinfo.conf",
				   std::string("support_dual_head=\"") + (c.dualHead ? "yes" : "no") + "\"\n");
		// Each case in a process of its own: the dual-head answer is kept per process.
		int r = harness::InChild([&] {
			char buf[36];
			int bad = 0;
			memset(buf, 'x', sizeof(buf));
			int got = QUORSerialNumberGet(buf, sizeof(buf));
			// Each failing getter sets its own bit in the child's exit status, so the message at
			// the check can name the one that failed.
			bad |= c.plain ? (got != 0 || strcmp(buf, c.plain) != 0) << 0 : (got != -1) << 0;
			memset(buf, 'x', sizeof(buf));
			got = QUORCustomSerialNumberGet(buf, sizeof(buf));
			bad |= c.custom ? (got != 0 || strcmp(buf, c.custom) != 0) << 1 : (got != -1) << 1;
			// The local getters read the kernel whatever the platform.
			bad |= (QUORSerialNumberGetLocal(buf, sizeof(buf)) != 0 || strcmp(buf, "KSN000000001") != 0) << 2;
			bad |= (QUORCustomSerialNumberGetLocal(buf, sizeof(buf)) != 0 ||
				strcmp(buf, "KCUSTOM00001") != 0)
			       << 3;
			return bad;
		});
		EXPECT_EQ(r, 0) << "bits: 1 plain, 2 custom, 4 local, 8 custom local";
	}
}

TEST(SerialFile, NotTheContainerEdition)
{
	// The container serial file is not bound for this test, so the file getter fails to open it.
	EXPECT_EQ(QUORSerialIsFromFile(), 0);
	char buf[36];
	ClearError();
	EXPECT_EQ(QUORFileSerialNumberGet(buf, sizeof(buf)), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
}

TEST(SerialFile, ReadsTheContainerEditionsFile)
{
	char buf[36];
	EXPECT_EQ(QUORFileSerialNumberGet(buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "DZMS0000042");
	ClearError();
	// The eleven-character serial fills an 11-byte buffer with no room for the NUL: the buffer is
	// zeroed and BAD_PARAMETERS recorded, though the call returns 0.
	EXPECT_EQ(QUORFileSerialNumberGet(buf, 11), 0);
	EXPECT_EQ(std::string(buf, 11), std::string(11, '\0'));
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(SerialFile, BadArgumentsAreLogged)
{
	char buf[36];
	struct {
		char *buf;
		int len;
		const char *logged;
	} cases[] = {
		{nullptr, 36, "Invaild Argument (((void *)0) != szSerial)=[0]"},
		{buf, 0, "Invaild Argument (0 < cbSize)=[0]"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.logged);
		harness::LogCapture log("/dev/log");
		ClearError();
		EXPECT_EQ(QUORFileSerialNumberGet(c.buf, c.len), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		auto e = log.Find(c.logged, false);
		ASSERT_TRUE(e.has_value());
		// These refusals are logged at error level, unlike the debug level used for a bad list in
		// the path enumeration tests.
		EXPECT_EQ(e->priority & 7, LOG_ERR);
	}
}

// What stands at the chassis file's path; a link or second name is of /tmp/good-serial.
using ChassisKind = harness::Planted;
constexpr ChassisKind kRegular = ChassisKind::File, kAbsent = ChassisKind::Nothing, kSymlink = ChassisKind::Link,
		      kFifo = ChassisKind::Fifo, kDirectory = ChassisKind::Directory,
		      kSecondName = ChassisKind::SecondName;

// Rows trace the acceptance rule: only a regular file with a single name, owned by root, not
// writable by others and group-writable only for group 0 is read; links, fifos and directories are
// refused with QLIBC_ERR_OPEN.
TEST(ChassisSerial, OnlyATrustedFileCounts)
{
	struct {
		const char *name;
		ChassisKind kind;
		std::string text;
		mode_t mode;
		uid_t owner;
		int len;
		int result;
		const char *want; // when result is 0
		int recorded;     // when result is -1
		gid_t group = 0;  // of a regular file
	} cases[] = {
		{"blanks and quotes go", kRegular, "  \"CH-123\"\t\nsecond line\n", 0644, 0, 36, 0, "CH-123", 0},
		{"first line only", kRegular, "CH-1\nCH-2\n", 0600, 0, 36, 0, "CH-1", 0},
		{"no newline", kRegular, "CH-9", 0444, 0, 36, 0, "CH-9", 0},
		{"cut to len-1", kRegular, "CH-123\n", 0644, 0, 4, 0, "CH-", 0},
		{"a long line gives its first 35", kRegular, std::string(35, 'L').append("MORE\n"), 0644, 0, 64, 0,
		 "LLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLLL", 0},
		{"blank first line", kRegular, "   \n", 0644, 0, 36, 0, "", 0},
		{"empty", kRegular, "", 0644, 0, 36, -1, nullptr, QLIBC_ERR_READ},
		{"absent", kAbsent, "", 0, 0, 36, -1, nullptr, QLIBC_ERR_OPEN},
		{"others may write", kRegular, "CH-123\n", 0646, 0, 36, -1, nullptr, QLIBC_ERR_OPEN},
		// Root's group may write under umask 002; another group may not.
		{"root's group may write", kRegular, "CH-123\n", 0664, 0, 36, 0, "CH-123", 0},
		{"another group may write", kRegular, "CH-123\n", 0664, 0, 36, -1, nullptr, QLIBC_ERR_OPEN, 1000},
		{"not root's", kRegular, "CH-123\n", 0644, 65534, 36, -1, nullptr, QLIBC_ERR_OPEN},
		{"a link to a good file", kSymlink, "CH-123\n", 0644, 0, 36, -1, nullptr, QLIBC_ERR_OPEN},
		{"a second name of a good file", kSecondName, "CH-123\n", 0644, 0, 36, -1, nullptr, QLIBC_ERR_OPEN},
		{"a fifo", kFifo, "", 0644, 0, 36, -1, nullptr, QLIBC_ERR_OPEN},
		{"a directory", kDirectory, "", 0755, 0, 36, -1, nullptr, QLIBC_ERR_OPEN},
		{"NULL buffer", kRegular, "CH-123\n", 0644, 0, -2, -1, nullptr, QLIBC_ERR_BAD_PARAMETERS},
		{"length 0", kRegular, "CH-123\n", 0644, 0, 0, -1, nullptr, QLIBC_ERR_BAD_PARAMETERS},
	};
	// Counted once before the loop; every row must end with the same count, so no path through the
	// getter leaves the file open.
	int fds = OpenFds();
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(kChassis);
		rmdir(kChassis);
		constexpr const char *kGood = "/tmp/good-serial";
		// The link and second-name kinds refer to kGood, so it is rewritten with the row's text
		// and mode first.
		if (c.kind == kSymlink || c.kind == kSecondName) {
			unlink(kGood);
			harness::WriteText(kGood, c.text, c.mode);
		}
		ASSERT_NO_FATAL_FAILURE(harness::Plant(
			kChassis, c.kind, {.other = kGood, .mode = c.mode, .owner = c.owner, .text = c.text}));
		if (c.group) {
			// Only the row with a group changes it; passing c.owner keeps the owner as planted.
			ASSERT_EQ(chown(kChassis, c.owner, c.group), 0);
		}
		char buf[64];
		memset(buf, 'x', sizeof(buf));
		ClearError();
		// len -2 marks the row that passes a null buffer with a real length of 36.
		int r = c.len == -2 ? QUORChassisSerialNumberGet(nullptr, 36) : QUORChassisSerialNumberGet(buf, c.len);
		EXPECT_EQ(r, c.result);
		if (c.result == 0)
			EXPECT_STREQ(buf, c.want);
		else
			EXPECT_EQ(QLIBCErrorGet(), c.recorded);
		EXPECT_EQ(OpenFds(), fds) << "the file is closed on every path";
	}
}

} // namespace
