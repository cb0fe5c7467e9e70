#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <poll.h>
#include <regex>
#include <string>
#include <sys/mount.h>
#include <sys/sem.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "late_creator.h"
#include "log_capture.h"
#include "quorhw/boot.h"
#include "quorhw/manutil.h"
#include "sandbox.h"

namespace {

constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";

} // namespace

// Ext2 images at the device paths each case needs. The cases named
// "NeverLetsGo" wait out the lock's bound a hundred times faster under
// libfaketime.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	if (test.find("NeverLetsGo") != std::string::npos && access(kFaketime, R_OK) == 0) {
		box.SetEnv("LD_PRELOAD", kFaketime);
		box.SetEnv("FAKETIME", "+0 x100");
		const char *asan = getenv("ASAN_OPTIONS");
		std::string options = asan && *asan ? std::string(asan) + ":" : "";
		box.SetEnv("ASAN_OPTIONS", options + "verify_asan_link_order=0");
	}
	if (!harness::LoopDevicesAvailable())
		return;
	std::vector<std::string> devices;
	if (test.rfind("BootLockEdition.Boot", 0) == 0)
		devices = {"/dev/quorboot2", "/dev/sda2"};
	else if (test.rfind("BootLockEdition.Efi", 0) == 0)
		devices = {"/dev/quorboot1", "/dev/sda1"};
	else if (test.rfind("BootLock.", 0) == 0 && test.find("SemGet") == std::string::npos &&
		 test.find("NoDevice") == std::string::npos && test.find("Release") == std::string::npos)
		devices = {"/dev/quorboot2"};
	for (const auto &dev : devices) {
		std::string image = box.HostPath("/run/" + dev.substr(5) + ".img");
		if (harness::MakeExtImage(image, "ext2", 2))
			box.AttachImage(image, dev);
	}
}

namespace {

// The source mounted at dir (the path as given to mount), or "" when none.
std::string MountSource(const std::string &dir)
{
	std::string source;
	for (const auto &line : harness::SplitLines(harness::ReadText("/proc/mounts"))) {
		char src[4096], target[4096];
		if (sscanf(line.c_str(), "%4095s %4095s", src, target) == 2 && dir == target)
			source = src;
	}
	return source;
}

int SemId()
{
	return semget(QUOR_BOOT_SEM_KEY, 1, 0);
}

// The lock's semaphore value, -1 when there is no set.
int SemValue()
{
	int id = SemId();
	return id < 0 ? -1 : semctl(id, 0, GETVAL);
}

int SemWaiters()
{
	int id = SemId();
	return id < 0 ? 0 : semctl(id, 0, GETNCNT);
}

// Descriptors this process holds on files: a path that leaves one open adds to
// it. Sockets do not count (the system log connects on its first message).
int OpenDescriptors()
{
	DIR *d = opendir("/proc/self/fd");
	if (!d)
		return -1;
	int n = 0;
	while (struct dirent *e = readdir(d)) {
		char target[256] = {};
		std::string link = std::string("/proc/self/fd/") + e->d_name;
		if (readlink(link.c_str(), target, sizeof(target) - 1) > 0 && strncmp(target, "socket:", 7) != 0)
			++n;
	}
	closedir(d);
	return n;
}

// The lock's messages go out at error level with the "name(line): " prefix.
void ExpectLockMessage(harness::LogCapture &log, const std::string &text)
{
	auto entry = log.Find(text);
	ASSERT_TRUE(entry.has_value()) << text;
	EXPECT_EQ(entry->priority & 7, LOG_ERR) << text;
	EXPECT_TRUE(std::regex_search(entry->message, std::regex(R"(^[^ :(]+\(\d+\): )"))) << entry->message;
}

void SetUsbBoot(bool usb)
{
	harness::WriteText(SZF_SYS_HAS_DYN_MODULE, usb ? "1\n" : "0\n");
}

// After a wrong success the lock is held: give it back so that the next row does
// not wait for itself.
void GiveBackAfterSuccess(int rc)
{
	if (rc == 0)
		QUORBootPartitionLock();
}

// A forked helper that is killed if the test leaves early.
struct Child {
	pid_t pid = -1;
	~Child()
	{
		if (pid > 0) {
			kill(pid, SIGKILL);
			Wait();
		}
	}
	int Wait()
	{
		int status = 0;
		while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
		}
		pid = -1;
		return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
	}
};

pid_t Spawn(const std::function<int()> &fn)
{
	pid_t pid = fork();
	if (pid == 0)
		_exit(fn() & 0xff);
	return pid;
}

char ReadByte(int fd)
{
	char c = 0;
	while (read(fd, &c, 1) < 0 && errno == EINTR) {
	}
	return c;
}

void WriteByte(int fd, char c)
{
	while (write(fd, &c, 1) < 0 && errno == EINTR) {
	}
}

// A child that takes the lock and holds it until Release.
struct Holder {
	int held[2] = {-1, -1}, release[2] = {-1, -1};
	Child child;
	// True once the child holds the lock.
	bool Start()
	{
		if (pipe(held) != 0 || pipe(release) != 0)
			return false;
		child.pid = Spawn([this] {
			if (!QUORBootLockWait())
				return 1;
			WriteByte(held[1], 'h');
			ReadByte(release[0]);
			return QUORBootSemSignal() ? 0 : 2;
		});
		return child.pid > 0 && ReadByte(held[0]) == 'h';
	}
	// The child's exit status: 0 when it gave the lock back.
	int Release()
	{
		WriteByte(release[1], 'r');
		return child.Wait();
	}
};

// Until n processes wait on the lock (true) or the waiter has reported (false).
bool WaitForWaiters(int n, int reportFd)
{
	for (;;) {
		if (SemWaiters() == n)
			return true;
		struct pollfd p = {reportFd, POLLIN, 0};
		if (poll(&p, 1, 10) > 0)
			return false;
	}
}

// A set that was never operated on and holds 0 is what a creator that died
// before giving it its unit leaves: after a short wait it is made anew. A set
// held by a semop keeps its 0.
TEST(BootLock, SemGetCreatesTheSetOrKeepsAnExistingOne)
{
	EXPECT_EQ(QUORBootSemGet(nullptr), 0);
	struct {
		const char *name;
		int preset;    // value of a set made beforehand with SETVAL, -1: none
		bool taken;    // then taken by a semop
		bool replaced; // by a new set
		int value;
	} cases[] = {
		{"no set", -1, false, false, 1},
		{"left at 0, never operated on", 0, false, true, 1},
		{"given its unit by SETVAL", 1, false, false, 1},
		{"held", 1, true, false, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		int before = -1;
		if (c.preset >= 0) {
			before = semget(QUOR_BOOT_SEM_KEY, 1, IPC_CREAT | 0666);
			ASSERT_GE(before, 0);
			ASSERT_EQ(semctl(before, 0, SETVAL, c.preset), 0);
			struct sembuf take = {0, -1, 0};
			if (c.taken) {
				ASSERT_EQ(semop(before, &take, 1), 0);
			}
		}
		int id = -1;
		ASSERT_EQ(QUORBootSemGet(&id), 1);
		if (before >= 0) {
			EXPECT_EQ(id != before, c.replaced);
			EXPECT_EQ(semctl(before, 0, GETVAL) < 0, c.replaced);
		}
		EXPECT_EQ(semctl(id, 0, GETVAL), c.value);
		struct semid_ds ds {};
		ASSERT_EQ(semctl(id, 0, IPC_STAT, &ds), 0);
		EXPECT_EQ(ds.sem_perm.mode & 0777, 0666u);
		// A second call finds the same set and leaves it alone.
		int again = -1;
		EXPECT_EQ(QUORBootSemGet(&again), 1);
		EXPECT_EQ(again, id);
		EXPECT_EQ(semctl(id, 0, GETVAL), c.value);
		semctl(id, 0, IPC_RMID);
	}
}

// A creator killed between making the set and giving it its unit, root or a
// user (the mode lets any local user make it). Two later lockers that find it
// so both get the lock in turn, and the set ends with one unit, not two. On a
// set left at 0 for good they would wait until the watchdog kills them.
TEST(BootLock, SemGetTakesOverASetItsCreatorLeftUninitialised)
{
	SetUsbBoot(false);
	struct {
		const char *name;
		uid_t creator;
	} cases[] = {{"root", 0}, {"a user", 1000}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ASSERT_EQ(harness::InChild([&] {
				  if (c.creator != 0 && setresuid(c.creator, c.creator, c.creator) != 0)
					  return 1;
				  return semget(QUOR_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666) >= 0 ? 0 : 2;
			  }),
			  0);
		int abandoned = SemId();
		ASSERT_GE(abandoned, 0);
		ASSERT_EQ(SemValue(), 0);
		int status = harness::InChildWithin(20, [] {
			auto locker = [] { return QUORBootLockWait() && QUORBootLockRelease() ? 0 : 1; };
			Child first, second;
			first.pid = Spawn(locker);
			second.pid = Spawn(locker);
			return first.Wait() | second.Wait();
		});
		EXPECT_EQ(status, 0) << "-2: still blocked on the set after 20 seconds";
		EXPECT_NE(SemId(), abandoned);
		EXPECT_EQ(SemValue(), 1);
		semctl(SemId(), 0, IPC_RMID);
	}
}

// A held set has been operated on: the short wait for an absent creator does
// not apply to it, and a locker waits for the holder (up to the lock's bound).
TEST(BootLock, SemGetLeavesAHeldSetHeld)
{
	SetUsbBoot(false);
	// Made and given its unit by another tool's SETVAL, then held.
	int id = semget(QUOR_BOOT_SEM_KEY, 1, IPC_CREAT | IPC_EXCL | 0666);
	ASSERT_GE(id, 0);
	ASSERT_EQ(semctl(id, 0, SETVAL, 1), 0);
	int report[2];
	ASSERT_EQ(pipe(report), 0);
	Holder holder;
	ASSERT_TRUE(holder.Start());
	ASSERT_EQ(SemValue(), 0);

	Child waiter;
	waiter.pid = Spawn([&] {
		int got = QUORBootLockWait();
		WriteByte(report[1], got ? '1' : '0');
		return got && QUORBootLockRelease() ? 0 : 1;
	});
	ASSERT_GT(waiter.pid, 0);
	ASSERT_TRUE(WaitForWaiters(1, report[0])) << "the held set was given a second unit";
	EXPECT_EQ(SemValue(), 0);

	EXPECT_EQ(holder.Release(), 0);
	EXPECT_EQ(ReadByte(report[0]), '1');
	EXPECT_EQ(waiter.Wait(), 0);
	EXPECT_EQ(SemValue(), 1);
}

// A creator held up between making the set and giving it its unit, long enough
// for a locker to take the set for abandoned and take the lock. Let go, its
// unit must not join the set the locker holds: it waits its turn instead, and
// the lock ends with one unit.
TEST(BootLock, ALateCreatorWaitsForTheLockerThatTookItsSetOver)
{
	SetUsbBoot(false);
	ASSERT_LT(SemId(), 0);
	int report[2], release[2];
	ASSERT_EQ(pipe(report), 0);
	ASSERT_EQ(pipe(release), 0);
	hwtest::LateCreator creator;
	ASSERT_TRUE(creator.Start([&] {
		int got = QUORBootLockWait();
		WriteByte(report[1], got ? '1' : '0');
		ReadByte(release[0]);
		return got && QUORBootLockRelease() ? 0 : 1;
	}));
	ASSERT_GE(SemId(), 0) << "the creator made no set";
	ASSERT_EQ(SemValue(), 0);

	Holder holder;
	ASSERT_TRUE(holder.Start());
	EXPECT_EQ(SemValue(), 0);
	ASSERT_TRUE(creator.Resume());
	ASSERT_TRUE(WaitForWaiters(1, report[0])) << "the late creator holds the lock beside the locker";
	EXPECT_EQ(SemValue(), 0);

	EXPECT_EQ(holder.Release(), 0);
	EXPECT_EQ(ReadByte(report[0]), '1');
	EXPECT_EQ(SemValue(), 0);
	WriteByte(release[1], 'r');
	EXPECT_EQ(creator.Wait(), 0);
	EXPECT_EQ(SemValue(), 1);
}

// The set's mode lets any local user take the lock; one who takes its unit
// without SEM_UNDO and never gives it back must not hold every locker for
// good. The wait gives up after its bound with its own lines, nothing is
// mounted, and the user's hold is left as it is: nothing was taken, so
// nothing is given back.
TEST(BootLock, UnlockGivesUpOnAUserWhoNeverLetsGo)
{
	if (!getenv("FAKETIME"))
		GTEST_SKIP() << "no libfaketime at " << kFaketime;
	SetUsbBoot(false);
	int id = -1;
	ASSERT_EQ(QUORBootSemGet(&id), 1);
	ASSERT_EQ(harness::InChild([] {
			  if (setresgid(1000, 1000, 1000) != 0 || setresuid(1000, 1000, 1000) != 0)
				  return 1;
			  struct sembuf take = {0, -1, 0};
			  return semop(semget(QUOR_BOOT_SEM_KEY, 1, 0), &take, 1) == 0 ? 0 : 2;
		  }),
		  0);
	ASSERT_EQ(SemValue(), 0);
	harness::LogCapture log("/dev/log");

	// 1: gave up too early, 2: took the lock; -2: still waiting after a minute
	// of real time, ten times the bound on the faked clock.
	int status = harness::InChildWithin(60, [] {
		struct timespec a {}, b {};
		clock_gettime(CLOCK_MONOTONIC, &a);
		int rc = QUORBootPartitionUnlock();
		clock_gettime(CLOCK_MONOTONIC, &b);
		if (rc == 0)
			return 2;
		return b.tv_sec - a.tv_sec >= QUOR_BOOT_SEM_WAIT_SECONDS - 1 ? 0 : 1;
	});
	EXPECT_EQ(status, 0);
	ExpectLockMessage(log, "semop fail semid " + std::to_string(id) + " errno " + std::to_string(EAGAIN));
	ExpectLockMessage(log, "Wait fail");
	EXPECT_FALSE(log.Has("failed to mount boot device"));
	EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");
	EXPECT_EQ(SemValue(), 0);
	EXPECT_EQ(SemWaiters(), 0);
	semctl(id, 0, IPC_RMID);
}

TEST(BootLock, UnlockMountsUnderTheLockAndLockGivesItBack)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	for (bool usb : {true, false}) {
		SCOPED_TRACE(usb ? "USB boot" : "no boot device");
		SetUsbBoot(usb);
		harness::WriteText(SZF_SYS_INSTALL_FLAG, "");
		int id = -1;
		ASSERT_EQ(QUORBootSemGet(&id), 1);
		EXPECT_EQ(SemValue(), 1);

		int fds = OpenDescriptors();
		ASSERT_EQ(QUORBootPartitionUnlock(), 0);
		EXPECT_EQ(OpenDescriptors(), fds);
		EXPECT_EQ(SemValue(), 0);
		EXPECT_EQ(harness::ReadText(SZF_SYS_INSTALL_FLAG), usb ? "1" : "");
		EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "/dev/quorboot2");
		struct stat st;
		ASSERT_EQ(lstat(QUOR_BOOT_MOUNT_POINT, &st), 0);
		EXPECT_TRUE(S_ISDIR(st.st_mode));

		EXPECT_EQ(QUORBootPartitionLock(), 0);
		EXPECT_EQ(OpenDescriptors(), fds);
		EXPECT_EQ(SemValue(), 1);
		EXPECT_EQ(harness::ReadText(SZF_SYS_INSTALL_FLAG), usb ? "0" : "");
		EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");
	}
}

int gSignalPipe = -1;

void NoteSignal(int)
{
	char c = 's';
	(void)!write(gSignalPipe, &c, 1);
}

TEST(BootLock, UnlockWaitsForAnotherHolderThroughSignals)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	SetUsbBoot(false);
	int report[2], done[2], signalled[2];
	for (int *p : {report, done, signalled})
		ASSERT_EQ(pipe(p), 0);

	Holder holder;
	ASSERT_TRUE(holder.Start());
	EXPECT_EQ(SemValue(), 0);

	Child waiter;
	waiter.pid = Spawn([&] {
		gSignalPipe = signalled[1];
		struct sigaction sa {};
		sa.sa_handler = NoteSignal; // no SA_RESTART: the wait sees EINTR
		sigaction(SIGUSR1, &sa, nullptr);
		WriteByte(report[1], QUORBootPartitionUnlock() == 0 ? '0' : '1');
		ReadByte(done[0]);
		QUORBootPartitionLock();
		return 0;
	});
	ASSERT_GT(waiter.pid, 0);

	ASSERT_TRUE(WaitForWaiters(1, report[0])) << "the unlock did not wait for the holder";
	EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");
	kill(waiter.pid, SIGUSR1);
	ASSERT_EQ(ReadByte(signalled[0]), 's');
	ASSERT_TRUE(WaitForWaiters(1, report[0])) << "a signal ended the wait";
	EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");

	EXPECT_EQ(holder.Release(), 0);
	EXPECT_EQ(ReadByte(report[0]), '0');
	EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "/dev/quorboot2");
	EXPECT_EQ(SemValue(), 0);
	WriteByte(done[1], 'd');
	EXPECT_EQ(waiter.Wait(), 0);
	EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");
	EXPECT_EQ(SemValue(), 1);
}

TEST(BootLock, BusyDeviceFailsQuietlyAndFreesTheLock)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	SetUsbBoot(false);
	harness::LogCapture log("/dev/log");
	mkdir("/run/elsewhere", 0755);
	static int holder = -1;
	struct {
		const char *name;
		std::function<bool()> occupy;
		std::function<void()> free;
	} cases[] = {
		{"mounted read-only elsewhere",
		 [] { return mount("/dev/quorboot2", "/run/elsewhere", "ext2", MS_RDONLY, nullptr) == 0; },
		 [] { umount("/run/elsewhere"); }},
		{"held open exclusively",
		 [] { return (holder = open("/dev/quorboot2", O_RDONLY | O_EXCL)) >= 0; }, [] { close(holder); }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		ASSERT_TRUE(c.occupy());
		int rc = QUORBootPartitionUnlock();
		EXPECT_EQ(rc, -1);
		EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");
		EXPECT_EQ(SemValue(), 1);
		EXPECT_TRUE(log.Entries().empty()) << log.Entries()[0].message;
		GiveBackAfterSuccess(rc);
		c.free();
	}
}

TEST(BootLock, NoDeviceIsLoggedAndFreesTheLock)
{
	SetUsbBoot(false);
	// The last try is FAT: without vfat in the kernel that is ENODEV (19), with it
	// the missing device (ENOENT).
	mkdir("/run/probe", 0755);
	int vfatErrno = mount("/dev/quorboot-none", "/run/probe", "vfat", MS_SILENT, nullptr) == 0 ? 0 : errno;
	ASSERT_NE(vfatErrno, 0);
	harness::LogCapture log("/dev/log");
	struct {
		std::function<int()> mountIt;
		std::string message;
	} cases[] = {
		{[] { return QUORBootPartitionUnlock(); },
		 "failed to mount boot device /dev/quorboot2 /tmp/bootmnt (errno:" + std::to_string(vfatErrno) + ")"},
		{[] { return QUORBootEfiPartitionMount(QUOR_BOOT_OP_MOUNT); },
		 "failed to mount boot device /dev/quorboot1 /boot/efi (errno:" + std::to_string(vfatErrno) + ")"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		log.Clear();
		EXPECT_EQ(c.mountIt(), -1);
		ExpectLockMessage(log, c.message);
		EXPECT_EQ(SemValue(), 1);
	}
}

TEST(BootLock, MountPointThatIsNotARootDirectoryIsRefused)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	SetUsbBoot(false);
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		std::function<void()> plant;
		const char *message;
	} cases[] = {
		{"link to a directory",
		 [] {
			 mkdir("/run/target", 0755);
			 ASSERT_EQ(symlink("/run/target", QUOR_BOOT_MOUNT_POINT), 0);
		 },
		 "/tmp/bootmnt is not a directory owned by root."},
		{"directory of another user",
		 [] {
			 ASSERT_EQ(mkdir(QUOR_BOOT_MOUNT_POINT, 0755), 0);
			 ASSERT_EQ(chown(QUOR_BOOT_MOUNT_POINT, 1000, 1000), 0);
		 },
		 "/tmp/bootmnt is not a directory owned by root."},
		{"directory others may write",
		 [] {
			 ASSERT_EQ(mkdir(QUOR_BOOT_MOUNT_POINT, 0755), 0);
			 ASSERT_EQ(chmod(QUOR_BOOT_MOUNT_POINT, 0777), 0);
		 },
		 "/tmp/bootmnt is not a directory owned by root."},
		// Root's own group may write; another group may not.
		{"directory another group may write",
		 [] {
			 ASSERT_EQ(mkdir(QUOR_BOOT_MOUNT_POINT, 0755), 0);
			 ASSERT_EQ(chown(QUOR_BOOT_MOUNT_POINT, 0, 1000), 0);
			 ASSERT_EQ(chmod(QUOR_BOOT_MOUNT_POINT, 0775), 0);
		 },
		 "/tmp/bootmnt is not a directory owned by root."},
		{"regular file", [] { harness::WriteText(QUOR_BOOT_MOUNT_POINT, "x"); }, "failed to mkdir."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		c.plant();
		int rc = QUORBootPartitionUnlock();
		EXPECT_EQ(rc, -1);
		ExpectLockMessage(log, c.message);
		EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");
		EXPECT_EQ(MountSource("/run/target"), "");
		EXPECT_EQ(SemValue(), 1);
		GiveBackAfterSuccess(rc);
		umount("/run/target");
		if (unlink(QUOR_BOOT_MOUNT_POINT) != 0)
			rmdir(QUOR_BOOT_MOUNT_POINT);
	}
}

// Makes the install reference count unusable as the row says.
void BreakInstallFlag(bool missing)
{
	remove(SZF_SYS_INSTALL_FLAG);
	if (!missing) {
		ASSERT_EQ(symlink("/dev/full", SZF_SYS_INSTALL_FLAG), 0);
	}
}

TEST(BootLock, UsbBootWithoutAReferenceCountGivesTheLockBack)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	SetUsbBoot(true);
	harness::LogCapture log("/dev/log");
	struct {
		bool missing;
		const char *message;
	} cases[] = {
		{true, "failed to open /proc/sys/kernel/quor_install_flag"},
		{false, "failed to inc refcnt on /proc/sys/kernel/quor_install_flag"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		log.Clear();
		BreakInstallFlag(c.missing);
		int fds = OpenDescriptors();
		int waited = QUORBootLockWait();
		EXPECT_EQ(waited, 0);
		EXPECT_EQ(OpenDescriptors(), fds);
		ExpectLockMessage(log, c.message);
		EXPECT_EQ(SemValue(), 1);
		if (waited)
			QUORBootSemSignal();
		int rc = QUORBootPartitionUnlock();
		EXPECT_EQ(rc, -1);
		EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), "");
		EXPECT_EQ(SemValue(), 1);
		GiveBackAfterSuccess(rc);
	}
}

TEST(BootLock, ReleaseGivesTheLockBackWhenTheReferenceCountFails)
{
	SetUsbBoot(true);
	harness::LogCapture log("/dev/log");
	struct {
		bool missing;
		const char *message;
	} cases[] = {
		{true, "failed to open /proc/sys/kernel/quor_install_flag"},
		{false, "failed to dec refcnt on /proc/sys/kernel/quor_install_flag"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		log.Clear();
		remove(SZF_SYS_INSTALL_FLAG);
		harness::WriteText(SZF_SYS_INSTALL_FLAG, "");
		ASSERT_EQ(QUORBootLockWait(), 1);
		EXPECT_EQ(harness::ReadText(SZF_SYS_INSTALL_FLAG), "1");
		EXPECT_EQ(SemValue(), 0);
		BreakInstallFlag(c.missing);
		int fds = OpenDescriptors();
		EXPECT_EQ(QUORBootLockRelease(), 0);
		EXPECT_EQ(OpenDescriptors(), fds);
		ExpectLockMessage(log, c.message);
		EXPECT_FALSE(log.Has("Signal fail"));
		EXPECT_EQ(SemValue(), 1);
		if (SemValue() == 0)
			QUORBootSemSignal();
	}
}

// The lock always reports 0 and gives the lock back, whatever fails on the way.
TEST(BootLock, LockReturnsZeroWhenUnmountOrCountFails)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	harness::LogCapture log("/dev/log");
	static int busy = -1;
	struct {
		const char *name;
		bool usb;
		std::function<void()> take;
		bool mountedAfter;
		const char *message; // nullptr: none
	} cases[] = {
		{"nothing mounted", false, [] { ASSERT_EQ(QUORBootLockWait(), 1); }, false, nullptr},
		{"mount point busy", false,
		 [] {
			 ASSERT_EQ(QUORBootPartitionUnlock(), 0);
			 busy = open(QUOR_BOOT_MOUNT_POINT, O_RDONLY | O_DIRECTORY);
			 ASSERT_GE(busy, 0);
		 },
		 true, nullptr},
		{"reference count gone", true,
		 [] {
			 harness::WriteText(SZF_SYS_INSTALL_FLAG, "");
			 ASSERT_EQ(QUORBootPartitionUnlock(), 0);
			 BreakInstallFlag(true);
		 },
		 false, "failed to open /proc/sys/kernel/quor_install_flag"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUsbBoot(c.usb);
		log.Clear();
		c.take();
		ASSERT_EQ(SemValue(), 0);
		EXPECT_EQ(QUORBootPartitionLock(), 0);
		EXPECT_EQ(SemValue(), 1);
		EXPECT_EQ(MountSource(QUOR_BOOT_MOUNT_POINT), c.mountedAfter ? "/dev/quorboot2" : "");
		if (c.message)
			ExpectLockMessage(log, c.message);
		else
			EXPECT_TRUE(log.Entries().empty()) << log.Entries()[0].message;
		if (busy >= 0) {
			close(busy);
			busy = -1;
		}
		umount(QUOR_BOOT_MOUNT_POINT);
	}
}

// Each row in a child of its own: the edition setting is read once per process.
struct EditionRow {
	const char *oruZms; // nullptr: not set
	std::function<int()> mountIt, unmountIt;
	const char *dir, *source;
};

void RunEditionRows(const std::vector<EditionRow> &rows)
{
	for (const auto &r : rows) {
		SCOPED_TRACE(std::string(r.oruZms ? r.oruZms : "(unset)") + " " + r.source);
		if (r.oruZms)
			harness::WriteText("/etc.defaults/quorinfo.conf", std::string("oru_zms=\"") + r.oruZms + "\"\n");
		else
			remove("/etc.defaults/quorinfo.conf");
		remove("/run/source");
		int rc = harness::InChild([&] {
			int mounted = r.mountIt();
			harness::WriteText("/run/source", MountSource(r.dir));
			r.unmountIt();
			return mounted == 0 && MountSource(r.dir).empty() ? 0 : 1;
		});
		EXPECT_EQ(rc, 0);
		EXPECT_EQ(harness::ReadText("/run/source"), r.source);
		EXPECT_EQ(SemValue(), 1);
	}
}

TEST(BootLockEdition, BootPartitionByEdition)
{
	HARNESS_NEED_DEVICE("/dev/quorboot2");
	HARNESS_NEED_DEVICE("/dev/sda2");
	SetUsbBoot(false);
	auto unlock = [] { return QUORBootPartitionUnlock(); };
	auto lock = [] { return QUORBootPartitionLock(); };
	auto nullMount = [] { return QUORBootPartitionMount(nullptr, QUOR_BOOT_OP_MOUNT); };
	auto nullUnmount = [] { return QUORBootPartitionMount(nullptr, 0); };
	RunEditionRows({
		{nullptr, unlock, lock, QUOR_BOOT_MOUNT_POINT, "/dev/quorboot2"},
		{"no", unlock, lock, QUOR_BOOT_MOUNT_POINT, "/dev/quorboot2"},
		{"YES", unlock, lock, QUOR_BOOT_MOUNT_POINT, "/dev/quorboot2"},
		{"yes", unlock, lock, QUOR_BOOT_MOUNT_POINT, "/dev/sda2"},
		{"yes", nullMount, nullUnmount, QUOR_BOOT_MOUNT_POINT, "/dev/quorboot2"},
		{nullptr, nullMount, nullUnmount, QUOR_BOOT_MOUNT_POINT, "/dev/quorboot2"},
	});
}

TEST(BootLockEdition, EfiPartitionByEdition)
{
	HARNESS_NEED_DEVICE("/dev/quorboot1");
	HARNESS_NEED_DEVICE("/dev/sda1");
	SetUsbBoot(false);
	auto mountEfi = [] { return QUORBootEfiPartitionMount(QUOR_BOOT_OP_MOUNT); };
	auto unmountEfi = [] { return QUORBootEfiPartitionMount(0); };
	RunEditionRows({
		{nullptr, mountEfi, unmountEfi, QUOR_BOOT_EFI_MOUNT_POINT, "/dev/quorboot1"},
		{"yes", mountEfi, unmountEfi, QUOR_BOOT_EFI_MOUNT_POINT, "/dev/sda1"},
	});
}

} // namespace
