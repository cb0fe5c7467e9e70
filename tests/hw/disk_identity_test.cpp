// Disk identity tests on a sysfs fixture, the secure-erase register and the
// privilege raise around root-only work.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/disk.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

// One SATA disk as sysfs shows it: the block directory, its device link into the
// host's tree and the host's driver name. Empty texts leave the file out.
struct Disk {
	// Base name under /sys/block; the test cases add the /dev/ prefix themselves.
	const char *name;
	// SCSI host number, used for hostH, targetH:0:0 and H:0:0:0; -1 makes no device link at all,
	// as sdd shows.
	int host;
	// Host driver text written as given, newline included or not; nullptr writes no proc_name and
	// no /sys/class/scsi_host link.
	const char *procName;
	// nullptr leaves queue/rotational out, while "" still reaches WriteFile and gives an empty
	// file (sdb).
	const char *rotational;
	const char *model;
};

// Builds the tree the library walks. For host 2 the LUN directory is
// /sys/devices/platform/sata/host2/target2:0:0/2:0:0:0, and /sys/block/<name>/device points at it,
// so device/../.. reaches host2.
void AddDisk(harness::Sandbox &box, const Disk &d)
{
	const std::string host = "host" + std::to_string(d.host);
	const std::string hostDir = "/sys/devices/platform/sata/" + host;
	const std::string id = std::to_string(d.host) + ":0:0:0";
	const std::string devDir = hostDir + "/target" + std::to_string(d.host) + ":0:0/" + id;
	box.MakeDir(devDir);
	if (d.model)
		box.WriteFile(devDir + "/model", d.model);
	if (d.procName) {
		box.WriteFile(hostDir + "/scsi_host/" + host + "/proc_name", d.procName);
		box.MakeDir("/sys/class/scsi_host");
		std::error_code ec;
		// The target is relative, so it resolves inside the sandbox; only the link's own location
		// is mapped with HostPath. The error_code overload ignores a link that could not be made.
		fs::create_directory_symlink("../../devices/platform/sata/" + host + "/scsi_host/" + host,
					     box.HostPath("/sys/class/scsi_host/" + host), ec);
	}
	const std::string block = std::string("/sys/block/") + d.name;
	box.MakeDir(block);
	// Unlike the scsi_host link, this one throws if it cannot be created.
	if (d.host >= 0)
		fs::create_directory_symlink("../../devices/platform/sata/" + host + "/target" +
						     std::to_string(d.host) + ":0:0/" + id,
					     box.HostPath(block + "/device"));
	if (d.rotational)
		box.WriteFile(block + "/queue/rotational", d.rotational);
}

// Each row feeds the tests below. sda has an SSD flag and a plain model. sdb has an empty flag and
// a blank model. sdc has no model file. sdd has only its block directory. sde has an empty model
// and a driver name longer than mvSata. sdf has a model padded with blanks and a driver name
// without a newline. sdg has no driver file of its own.
const Disk kDisks[] = {
	{"sda", 0, "mvSata\n", "0\n", "ST4000VN008-2DR1\n"},
	{"sdb", 1, "mv14xx\n", "", "   \n"},
	{"sdc", 2, "ahci\n", "1\n", nullptr},
	{"sdd", -1, nullptr, nullptr, nullptr},
	{"sde", 3, "mvSata-ext\n", nullptr, ""},
	{"sdf", 4, "mv14xx", "1\n", "  WDC WD40EFRX-68N32N0 \t\n"},
	{"sdg", 5, nullptr, "0\n", nullptr},
};

// Another process's register file: only root's, unwritable by others, counts.
void WriteRegister(const std::string &text, mode_t mode = 0644, uid_t owner = 0, gid_t group = 0)
{
	// The previous case's file, which may have another owner or mode, goes before the new text is
	// written.
	unlink(SZF_DISK_ERASING_PID);
	harness::WriteText(SZF_DISK_ERASING_PID, text, mode);
	// Owner and group default to 0. Giving the file to uid 1000 needs the test to run as root.
	ASSERT_EQ(chown(SZF_DISK_ERASING_PID, owner, group), 0);
}

// A process that runs until killed, and the id of one that has ended.
pid_t StartSleeper()
{
	// The caller must kill and reap the child, or it keeps running after the test.
	pid_t pid = fork();
	if (pid == 0) {
		// Only a signal ends pause; _exit keeps the child from running the parent's exit handlers.
		pause();
		_exit(0);
	}
	return pid;
}

pid_t EndedPid()
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(0);
	// The child is reaped here, so the returned id names no process, even a zombie.
	waitpid(pid, nullptr, 0);
	return pid;
}

// The system's log socket takes every user's messages; the capture's must too,
// since the children log as an ordinary user.
void OpenLogToAll(harness::LogCapture &log)
{
	// The children drop to uid 1000 before logging, so the capture socket must accept writes from
	// anyone.
	chmod(log.Path().c_str(), 0666);
}

// Priorities come as facility ORed with level; the critical-section messages use the auth-private
// facility.
constexpr int kAuthInfo = LOG_AUTHPRIV | LOG_INFO;
constexpr int kAuthError = LOG_AUTHPRIV | LOG_ERR;

} // namespace

// The rows of kDisks are laid out first; the entries below then overwrite or add to sde and sdg.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	for (const auto &d : kDisks)
		AddDisk(box, d);
	// A rotational flag that cannot be read, and a host whose first driver file
	// is a dangling link.
	box.MakeDir("/sys/block/sde/queue/rotational");
	// sdg's device/../../scsi_host/host* pattern matches host5, whose proc_name is the dangling
	// link made below, and host6, which reads mvSata. The host5 failure is logged and skipped, so
	// sdg counts as the SoC driver.
	box.WriteFile("/sys/devices/platform/sata/host5/scsi_host/host6/proc_name", "mvSata\n");
	box.MakeDir("/sys/devices/platform/sata/host5/scsi_host/host5");
	fs::create_symlink("/nowhere", box.HostPath("/sys/devices/platform/sata/host5/scsi_host/host5/proc_name"));
}

namespace {

// "0" means SSD (1) and "1" means not (0); sdb's empty file also gives 1. Only names starting with
// /dev/ are parsed.
TEST(DiskIsSsd, RotationalFlag)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *disk;
		int result;
		const char *logged;
	} cases[] = {
		{"/dev/sda", 1, nullptr},
		{"/dev/sdb", 1, nullptr}, // empty file
		{"/dev/sdc", 0, nullptr},
		{"/dev/sdf", 0, nullptr},
		{"/dev/sdd", -1, "Can't open file /sys/block/sdd/queue/rotational"},
		{"/dev/sde", -1, "Can't read file /sys/block/sde/queue/rotational"},
		{"sda", -1, "Can't parse Node name from sda"},
		{"/dev/", -1, "Can't parse Node name from /dev/"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		log.Clear();
		EXPECT_EQ(QUORDiskIsSsd(c.disk), c.result);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	// The error is cleared first, so the BAD_PARAMETERS read below can only come from the null
	// call.
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(QUORDiskIsSsd(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

// sdd starts with no flag file; the answer follows each write, so the flag is read again on every
// call.
TEST(DiskIsSsd, FlagAppearingAndChanging)
{
	EXPECT_EQ(QUORDiskIsSsd("/dev/sdd"), -1);
	harness::WriteText("/sys/block/sdd/queue/rotational", "1\n");
	EXPECT_EQ(QUORDiskIsSsd("/dev/sdd"), 0);
	harness::WriteText("/sys/block/sdd/queue/rotational", "0\n");
	EXPECT_EQ(QUORDiskIsSsd("/dev/sdd"), 1);
}

// Here a bare "sda" is accepted as well. With len 5 only four characters fit before the
// terminator: "ST4000..." gives "ST40". A blank model trims to "" and still returns 0.
TEST(LnxDiskModelGet, TrimmedModel)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *disk;
		int len;
		int result;
		const char *model;
		const char *logged;
	} cases[] = {
		{"/dev/sda", 64, 0, "ST4000VN008-2DR1", nullptr},
		{"sda", 64, 0, "ST4000VN008-2DR1", nullptr},
		{"/dev/sdf", 64, 0, "WDC WD40EFRX-68N32N0", nullptr},
		{"/dev/sda", 5, 0, "ST40", nullptr},
		{"/dev/sdb", 64, 0, "", "Failed to trim model ."},
		{"/dev/sdc", 64, -1, nullptr, "Failed to open /sys/block/sdc/device/model"},
		{"/dev/sdd", 64, -1, nullptr, "Failed to open /sys/block/sdd/device/model"},
		{"/dev/sde", 64, -1, nullptr, "Failed get disk model"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.disk) + " len " + std::to_string(c.len));
		log.Clear();
		char out[64];
		// The 'X' fill makes a result that lacks its terminator fail the string comparison.
		memset(out, 'X', sizeof(out));
		EXPECT_EQ(QUORLnxDiskModelGet(c.disk, out, c.len), c.result);
		if (c.model) {
			EXPECT_STREQ(out, c.model);
		}
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	log.Clear();
	// Each of a null disk, a null buffer and a zero length is refused with -1 on its own.
	char out[8];
	EXPECT_EQ(QUORLnxDiskModelGet(nullptr, out, 8), -1);
	EXPECT_EQ(QUORLnxDiskModelGet("/dev/sda", nullptr, 8), -1);
	EXPECT_EQ(QUORLnxDiskModelGet("/dev/sda", out, 0), -1);
	EXPECT_TRUE(log.Has("Bad parameters."));
}

// Column soc expects mvSata and column mv1475 expects mv14xx; ahci (sdc) matches neither.
TEST(DiskDriver, HostDriverNames)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *disk;
		int soc;
		int mv1475;
	} cases[] = {
		{"/dev/sda", 1, 0},
		{"sda", 1, 0},
		{"/dev/sdb", 0, 1},
		{"/dev/sdc", 0, 0},
		// Compared over the line's own length: a longer name is another driver,
		// a name without its newline still matches.
		{"/dev/sde", 0, 0},
		{"/dev/sdf", 0, 1},
		// The dangling first file is passed over.
		{"/dev/sdg", 1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		EXPECT_EQ(QUORDiskIsMvSocDriver(c.disk), c.soc);
		EXPECT_EQ(QUORDiskIsMv1475Driver(c.disk), c.mv1475);
	}
	EXPECT_TRUE(log.Has("can't open /sys/block/sdg/device/../../scsi_host/host5/proc_name"));

	log.Clear();
	// sdd has no device link, so the glob matches nothing and the check fails with -1 rather than
	// 0.
	EXPECT_EQ(QUORDiskIsMvSocDriver("/dev/sdd"), -1);
	EXPECT_TRUE(log.Has("Can't get sata chip name from pattern "
			    "/sys/block/sdd/device/../../scsi_host/host*/proc_name"));
	EXPECT_EQ(QUORDiskIsMv1475Driver("/dev/sdz"), -1);
	EXPECT_EQ(QUORDiskIsMvSocDriver(nullptr), -1);
	EXPECT_EQ(QUORDiskIsMv1475Driver(nullptr), -1);
	// The assertion on bad's prefix ties the message to the SoC check, not the mv1475 one, since
	// it names disk_is_mv_soc_driver.cpp.
	auto bad = log.Find("Bad parameter");
	ASSERT_TRUE(bad);
	// Each operation's messages name its own source file.
	EXPECT_EQ(bad->message.rfind("disk_is_mv_soc_driver.cpp:", 0), 0u) << bad->message;
}

TEST(DiskIsSecureErasing, RegisterAndProcesses)
{
	pid_t live = StartSleeper();
	ASSERT_GT(live, 0);
	pid_t dead = EndedPid();
	// sdb's pid has ended, sdc's is not a number and sdd's is empty. sde wraps the live pid in
	// blanks and quotes, and it still counts.
	const std::string text = "/dev/sda=" + std::to_string(live) + "\n/dev/sdb=" + std::to_string(dead) +
				 "\n/dev/sdc=abc\n/dev/sdd=\n/dev/sde = \"" + std::to_string(live) + "\"\n";
	struct {
		const char *disk;
		int result;
	} cases[] = {
		{"/dev/sda", 1}, {"/dev/sdb", 0}, {"/dev/sdc", 0}, {"/dev/sdd", 0},
		{"/dev/sde", 1}, {"/dev/sdf", 0}, {"sda", 0},
	};
	WriteRegister(text);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		EXPECT_EQ(QUORDiskIsSecureErasing(c.disk), c.result);
	}
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	// A null disk answers 0, not -1, yet it still sets the error.
	EXPECT_EQ(QUORDiskIsSecureErasing(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);

	// The erase ends: the same register no longer counts.
	kill(live, SIGKILL);
	// Reaped so that no process is left with that pid; the next call sees the erase as over.
	waitpid(live, nullptr, 0);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0);
}

TEST(DiskIsSecureErasing, OnlyRootsOwnRegisterCounts)
{
	pid_t live = StartSleeper();
	ASSERT_GT(live, 0);
	const std::string text = "/dev/sda=" + std::to_string(live) + "\n";
	WriteRegister(text);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 1);

	// Only root's file that no group or user other than root can write counts. A second hard link,
	// a symbolic link, a FIFO or no file all give 0.
	WriteRegister(text, 0644, 1000);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0) << "another user's file";
	WriteRegister(text, 0664);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 1) << "writable by root's group";
	WriteRegister(text, 0664, 0, 1000);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0) << "writable by another group";
	WriteRegister(text, 0646);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0) << "writable by others";
	WriteRegister(text);
	ASSERT_EQ(link(SZF_DISK_ERASING_PID, "/tmp/erasing-too"), 0);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0) << "a second name";
	unlink("/tmp/erasing-too");

	// A link to a good register is not followed.
	unlink(SZF_DISK_ERASING_PID);
	harness::WriteText("/run/erasing", text);
	ASSERT_EQ(symlink("/run/erasing", SZF_DISK_ERASING_PID), 0);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0) << "a link";
	unlink(SZF_DISK_ERASING_PID);
	ASSERT_EQ(mkfifo(SZF_DISK_ERASING_PID, 0600), 0);
	// The FIFO has no writer, so a blocking open would hang; the case passes only if the call
	// returns.
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0) << "a FIFO (and no hang)";
	unlink(SZF_DISK_ERASING_PID);
	EXPECT_EQ(QUORDiskIsSecureErasing("/dev/sda"), 0) << "missing";

	kill(live, SIGKILL);
	waitpid(live, nullptr, 0);
}

TEST(ScsiProtocolGet, VirtualMachineIsSas)
{
	// The quorbios value alone picks the protocol: vplata64 gives SAS and armada gives the
	// default.
	harness::WriteText("/etc.defaults/quorinfo.conf", "quorbios=\"vplata64\"\n");
	EXPECT_EQ(QUORDiskScsiProtocolGet("/dev/sda"), QUOR_DISK_PROTOCOL_SAS);
	EXPECT_EQ(QUORDiskScsiProtocolGet(nullptr), 0);
}

TEST(ScsiProtocolGet, ApplianceIsDefault)
{
	harness::WriteText("/etc.defaults/quorinfo.conf", "quorbios=\"armada\"\n");
	EXPECT_EQ(QUORDiskScsiProtocolGet("/dev/sda"), QUOR_DISK_PROTOCOL_DEFAULT);
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(QUORDiskScsiProtocolGet(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(BiosOpen, ReadWriteDescriptor)
{
	unlink(SZF_QUOR_BIOS);
	// A missing file gives -1; an existing one opens read-write with close-on-exec set.
	EXPECT_EQ(QUORBiosOpen(), -1);
	harness::WriteText(SZF_QUOR_BIOS, "", 0600);
	int fd = QUORBiosOpen();
	ASSERT_GE(fd, 0);
	EXPECT_EQ(fcntl(fd, F_GETFL) & O_ACCMODE, O_RDWR);
	EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);
	close(fd);
	unlink(SZF_QUOR_BIOS);
}

// Result bits of the children below.
enum : int {
	// The children return an OR of these bits, and each test compares the whole set; a failed
	// setup returns 0, which lacks every bit.
	kRaised = 1,	 // euid and egid 0 inside
	kRemembered = 2, // the ids before the raise came back in the out-arguments
	kEnterErrno0 = 4,
	kRestored = 8, // the ids before the raise are back after LEAVE
	kLeaveErrno0 = 16,
	kEnterErrno1 = 32,
};

TEST(CriticalSection, RaiseFromAnOrdinaryUserAndBack)
{
	harness::LogCapture log("/dev/log");
	OpenLogToAll(log);
	int r = harness::InChild([] {
		// An ordinary user's effective ids, root kept as the saved ones.
		if (setresgid(-1, 1000, -1) != 0 || setresuid(-1, 1000, -1) != 0)
			return 0;
		uid_t uid = 12345;
		gid_t gid = 12345;
		// errno is set to 99 first, so reading 0 afterwards shows that ENTER cleared it.
		errno = 99;
		QUOR_ENTER_CRITICAL_SECTION(uid, gid);
		int bits = 0;
		if (errno == 0)
			bits |= kEnterErrno0;
		if (geteuid() == 0 && getegid() == 0)
			bits |= kRaised;
		if (uid == 1000 && gid == 1000)
			bits |= kRemembered;
		errno = 99;
		QUOR_LEAVE_CRITICAL_SECTION(uid, gid);
		if (errno == 0)
			bits |= kLeaveErrno0;
		if (geteuid() == 1000 && getegid() == 1000)
			bits |= kRestored;
		return bits;
	});
	// Raising from uid 1000 logs a WARNING at auth-private info level for both the group and the
	// user change.
	EXPECT_EQ(r, kRaised | kRemembered | kEnterErrno0 | kRestored | kLeaveErrno0);
	for (const char *text : {"WARNING: setresgid(-1, 0, -1)", "WARNING: setresuid(-1, 0, -1)"}) {
		SCOPED_TRACE(text);
		auto entry = log.Find(text);
		ASSERT_TRUE(entry);
		EXPECT_EQ(entry->priority, kAuthInfo);
		// The place named is the caller's.
		EXPECT_EQ(entry->message.rfind("disk_identity_test.cpp:", 0), 0u) << entry->message;
	}
	// Giving up root is not noted.
	EXPECT_FALSE(log.HasPrefix("WARNING: setresuid(-1, 1000"));
	EXPECT_FALSE(log.HasPrefix("ERROR"));
}

// Already root: the out-arguments become 0, the ids stay 0, errno ends at 0 and nothing is logged.
TEST(CriticalSection, RootStaysRootWithoutMessages)
{
	harness::LogCapture log("/dev/log");
	OpenLogToAll(log);
	int r = harness::InChild([] {
		uid_t uid = 1;
		gid_t gid = 1;
		errno = 99;
		QUOR_ENTER_CRITICAL_SECTION(uid, gid);
		int bits = errno == 0 ? kEnterErrno0 : 0;
		if (uid == 0 && gid == 0)
			bits |= kRemembered;
		errno = 99;
		QUOR_LEAVE_CRITICAL_SECTION(uid, gid);
		if (errno == 0)
			bits |= kLeaveErrno0;
		if (geteuid() == 0 && getegid() == 0)
			bits |= kRestored;
		return bits;
	});
	EXPECT_EQ(r, kEnterErrno0 | kRemembered | kLeaveErrno0 | kRestored);
	EXPECT_TRUE(log.Entries().empty());
}

TEST(CriticalSection, RaiseRefusedWithoutRootIds)
{
	harness::LogCapture log("/dev/log");
	OpenLogToAll(log);
	// Real, effective and saved ids are all 1000, so setresgid to 0 fails with EPERM (1). The
	// out-arguments still receive 1000 and the ids stay unchanged.
	int r = harness::InChild([] {
		// No root left among the ids: the raise must fail.
		if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0)
			return 0;
		uid_t uid = 0;
		gid_t gid = 0;
		QUOR_ENTER_CRITICAL_SECTION(uid, gid);
		int bits = errno == 1 ? kEnterErrno1 : 0;
		if (uid == 1000 && gid == 1000)
			bits |= kRemembered;
		if (geteuid() == 1000 && getegid() == 1000)
			bits |= kRestored;
		return bits;
	});
	EXPECT_EQ(r, kEnterErrno1 | kRemembered | kRestored);
	for (const char *text : {"ERROR: setresgid(-1, 0, -1) [Operation not permitted]", "ERROR: ENTERCriticalSection"}) {
		SCOPED_TRACE(text);
		auto entry = log.Find(text);
		ASSERT_TRUE(entry);
		EXPECT_EQ(entry->priority, kAuthError);
	}
	// The group failed: the user id is not tried.
	EXPECT_FALSE(log.HasPrefix("ERROR: setresuid"));
	EXPECT_FALSE(log.HasPrefix("WARNING"));
}

TEST(CriticalSection, RestoreRefused)
{
	harness::LogCapture log("/dev/log");
	OpenLogToAll(log);
	// LEAVE is called directly with a file and line to show where they appear in its message. From
	// 2000, restoring 1000 first needs a raise of the user id, which fails: errno is 1, euid stays
	// 2000, and no group change is attempted.
	int r = harness::InChild([] {
		if (setresgid(2000, 2000, 2000) != 0 || setresuid(2000, 2000, 2000) != 0)
			return 0;
		errno = 0;
		LEAVECriticalSection(1000, 1000, "caller.c", 7);
		return errno == 1 && geteuid() == 2000 ? 1 : 0;
	});
	EXPECT_EQ(r, 1);
	auto first = log.Find("ERROR: setresuid(-1, 0, -1) [Operation not permitted]");
	ASSERT_TRUE(first);
	EXPECT_EQ(first->message.rfind("caller.c:7 ", 0), 0u) << first->message;
	EXPECT_TRUE(log.Has("ERROR: LEAVECriticalSection"));
	EXPECT_FALSE(log.HasPrefix("ERROR: setresgid"));
}

} // namespace
