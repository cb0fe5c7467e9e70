// The cluster log, the bounded formatting functions and the resource locks.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <regex>
#include <string>
#include <filesystem>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <syslog.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "../../lib/cluster/ha_internal.h"
#include "child.h"
#include "files.h"
#include "ha_test_util.h"
#include "log_capture.h"
#include "quorha/ha_log.h"

namespace {

// The lock file for each lock type, indexed by the type's value. All of them sit in /tmp/ha.
const char *const kLockPaths[HA_RESOURCE_LOCK_COUNT] = {
	"/tmp/ha/.ha.space.lock",
	"/tmp/ha/.ha.hdinfoset.lock",
	"/tmp/ha/.ha.mdinfoset.lock",
	"/tmp/ha/.ha.ifinfoset.lock",
	"/tmp/ha/.ha.nodeinfoset.lock",
	"/tmp/ha/.ha.upgrade.lock",
	"/tmp/ha/.ha.quorlog.send.lock",
	"/tmp/ha/.ha.space.check.task.lock",
	"/tmp/ha/.ha.load_overview.lock",
	"/tmp/ha/.ha.load_space.lock",
	"/tmp/ha/.ha.crm_operation.lock",
	"/tmp/ha/.ha.disk_info.lock",
	"/tmp/ha/.ha.hb_operation.lock",
	"/tmp/ha/.ha.user_action_impact_conf.lock",
	"/tmp/ha/.ha.hotspare_conf.lock",
	"/tmp/ha/.ha.switchover.check.lock",
};

// 1 when another open file description can take path's flock now, 0 when not.
int CanLockElsewhere(const char *path)
{
	// A fresh open gives a separate open file description, and flock conflicts between
	// descriptions even inside one process. The function returns -1 when the file cannot be
	// opened.
	int fd = open(path, O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return -1;
	// LOCK_NB keeps the probe from blocking. close releases any lock the probe itself took.
	int ok = flock(fd, LOCK_EX | LOCK_NB) == 0;
	close(fd);
	return ok;
}

// Each level maps to its syslog priority under LOG_USER. The message has the form "[HA-LEVEL]
// unit:line: text", and the line number is matched as any digits.
TEST(HALog, EachLevelAtItsPriorityWithThePrefix)
{
	harness::LogCapture log("/dev/log");
	HA_LOG(ERROR, "conf", "e %d", 1);
	HA_LOG(WARN, "ha", "w %s", "x");
	HA_LOG(NOTICE, "node", "n");
	HA_LOG(INFO, "util", "i");
	HA_LOG(DEBUG, "libcrm", "d");
	struct {
		const char *level, *unit, *text;
		int priority;
	} want[] = {
		{"ERROR", "conf", "e 1", LOG_ERR},  {"WARN", "ha", "w x", LOG_WARNING},
		{"NOTICE", "node", "n", LOG_NOTICE}, {"INFO", "util", "i", LOG_INFO},
		{"DEBUG", "libcrm", "d", LOG_DEBUG},
	};
	auto entries = log.Entries();
	ASSERT_EQ(entries.size(), std::size(want));
	for (size_t i = 0; i < entries.size(); ++i) {
		SCOPED_TRACE(want[i].level);
		EXPECT_EQ(entries[i].priority, LOG_USER | want[i].priority);
		std::regex form(std::string("\\[HA-") + want[i].level + "\\] " + want[i].unit + ":[0-9]+: " +
				want[i].text);
		EXPECT_TRUE(std::regex_match(entries[i].message, form)) << entries[i].message;
	}
}

TEST(HALog, PercentMShowsTheCallersErrno)
{
	harness::LogCapture log("/dev/log");
	errno = ENOENT;
	HA_LOG(ERROR, "ha", "open failed, errno=%m");
	// errno survives the call, so the caller's error code is not lost.
	EXPECT_EQ(errno, ENOENT);
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "open failed, errno=No such file or directory"));
}

TEST(HALog, PrintSendsTheCallersTextAsItIs)
{
	harness::LogCapture log("/dev/log");
	// HALogPrint formats its arguments but adds no "[HA-...]" prefix.
	HALogPrint(LOG_NOTICE, "plain %d text", 7);
	auto entries = log.Entries();
	ASSERT_EQ(entries.size(), 1u);
	EXPECT_EQ(entries[0].priority, LOG_USER | LOG_NOTICE);
	EXPECT_EQ(entries[0].message, "plain 7 text");
}

// The raw datagrams sent to /dev/log while it lives: the tag and pid that
// LogCapture strips are kept.
class RawLog {
public:
	RawLog()
	{
		// The socket bound here replaces whatever was at /dev/log, and closelog forces the next
		// syslog call to connect to it afresh.
		unlink("/dev/log");
		// The socket is non-blocking, so Next returns empty instead of hanging when nothing was
		// sent.
		fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
		sockaddr_un addr{};
		addr.sun_family = AF_UNIX;
		strcpy(addr.sun_path, "/dev/log");
		ok_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof(addr)) == 0;
		closelog();
	}
	~RawLog()
	{
		// closelog drops the connection to this socket before the socket goes away, so later
		// logging reconnects elsewhere.
		closelog();
		close(fd_);
		unlink("/dev/log");
	}
	bool ok() const { return ok_; }
	// The next datagram already queued, empty when none.
	std::string Next()
	{
		char buf[4096];
		ssize_t n = recv(fd_, buf, sizeof(buf), 0);
		// A receive error or an empty queue both give an empty string.
		return n > 0 ? std::string(buf, static_cast<size_t>(n)) : std::string();
	}

private:
	int fd_ = -1;
	bool ok_ = false;
};

// Whatever the process set up before, each call opens the log afresh: user
// facility, pid in the tag.
TEST(HALog, EveryCallOpensTheLogWithUserFacilityAndPid)
{
	RawLog raw;
	ASSERT_TRUE(raw.ok()) << strerror(errno);
	openlog("elsewhere", 0, LOG_LOCAL3);
	syslog(LOG_INFO, "before");
	std::string before = raw.Next();
	// The priority prefix is facility plus level: LOG_LOCAL3 (152) plus LOG_INFO (6) gives
	// "<158>".
	ASSERT_EQ(before.rfind("<" + std::to_string(LOG_LOCAL3 | LOG_INFO) + ">", 0), 0u) << before;
	HALogPrint(LOG_ERR, "after %d", 1);
	std::string after = raw.Next();
	// HALogPrint reopens the log with LOG_USER, so LOG_USER (8) plus LOG_ERR (3) gives "<11>", not
	// a LOCAL3 value.
	EXPECT_EQ(after.rfind("<" + std::to_string(LOG_USER | LOG_ERR) + ">", 0), 0u) << after;
	EXPECT_NE(after.find("[" + std::to_string(getpid()) + "]: after 1"), std::string::npos) << after;
}

TEST(HASnprintf, CutsAndReports)
{
	// The result is the length written, or -1 when the text was cut or len is 0 or less. With len
	// 4, "abcd" needs five bytes, so "abc" is kept and -1 is returned. With len 1, only the
	// terminator fits. With len 0 or below, the buffer is left as it was.
	struct {
		int len;
		const char *text;
		int result;
		const char *buf; // what buf holds afterwards
	} cases[] = {
		{4, "abc", 3, "abc"}, {4, "abcd", -1, "abc"}, {4, "", 0, ""},     {1, "a", -1, ""},
		{2, "a", 1, "a"},     {0, "abc", -1, "####"}, {-1, "abc", -1, "####"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.len) + " " + c.text);
		// "####" stays visible when the call writes nothing.
		char buf[8] = "####";
		EXPECT_EQ(HASnprintf(buf, c.len, "%s", c.text), c.result);
		EXPECT_STREQ(buf, c.buf);
	}
	char buf[16];
	EXPECT_EQ(HASnprintf(buf, sizeof(buf), "%s-%d", "ab", 42), 5);
	EXPECT_STREQ(buf, "ab-42");
}

TEST(HAStringPrintf, CutsAt4095Characters)
{
	EXPECT_EQ(HAStringPrintf("%s=%d", "key", 3), "key=3");
	std::string big(5000, 'x');
	std::string s = HAStringPrintf("%s", big.c_str());
	// 5000 characters come back as the first 4095.
	EXPECT_EQ(s, std::string(4095, 'x'));
	EXPECT_EQ(HAStringPrintf("%s", ""), "");
}

TEST(HAResourceLockIndex, EveryTypeAndNoOther)
{
	for (int t = 0; t < HA_RESOURCE_LOCK_COUNT; ++t)
		EXPECT_EQ(HAResourceLockIndex(static_cast<HAResourceLockType>(t)), t);
	// 16 is one past the last type, so it and the other out-of-range values give -1.
	for (int t : {-1, 16, 100})
		EXPECT_EQ(HAResourceLockIndex(static_cast<HAResourceLockType>(t)), -1) << t;
}

TEST(HAResourceLock, EachTypeLocksItsFile)
{
	for (int t = 0; t < HA_RESOURCE_LOCK_COUNT; ++t) {
		SCOPED_TRACE(kLockPaths[t]);
		FILE *h = nullptr;
		// Each type locks its own file, created as a root file with mode 0644. Unlock sets the
		// handle to null and frees the flock for others.
		ASSERT_EQ(HAResourceLock(&h, static_cast<HAResourceLockType>(t), 0), 0);
		ASSERT_NE(h, nullptr);
		EXPECT_TRUE(hatest::IsRootFile(kLockPaths[t], 0644));
		EXPECT_EQ(CanLockElsewhere(kLockPaths[t]), 0);
		EXPECT_EQ(HAResourceUnlock(&h), 0);
		EXPECT_EQ(h, nullptr);
		EXPECT_EQ(CanLockElsewhere(kLockPaths[t]), 1);
	}
}

TEST(HAResourceLock, CreatesTheDirectory0755WhateverTheUmask)
{
	ASSERT_FALSE(hatest::LExists("/tmp/ha"));
	// Under umask 077 a plain mkdir would give 0700; the 0755 result shows the mode is set
	// regardless of the umask.
	mode_t old = umask(077);
	FILE *h = nullptr;
	EXPECT_EQ(HAResourceLock(&h, HA_RESOURCE_LOCK_CRM_OPERATION, 0), 0);
	umask(old);
	struct stat st;
	ASSERT_EQ(lstat("/tmp/ha", &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_EQ(st.st_mode & 07777, 0755u);
	EXPECT_TRUE(hatest::IsRootFile("/tmp/ha/.ha.crm_operation.lock", 0644));
	EXPECT_EQ(HAResourceUnlock(&h), 0);
}

TEST(HAResourceLock, KeepsWhatTheLockFileHolds)
{
	harness::WriteText("/tmp/ha/.ha.upgrade.lock", "data", 0600);
	// The directory is set to 0755 because a directory writable by others is refused, as the
	// untrusted-directory test below shows.
	chmod("/tmp/ha", 0755);
	FILE *h = nullptr;
	ASSERT_EQ(HAResourceLock(&h, HA_RESOURCE_LOCK_UPGRADE, 0), 0);
	EXPECT_EQ(HAResourceUnlock(&h), 0);
	// The lock file is not truncated, and its 0600 mode comes back as 0644.
	EXPECT_EQ(harness::ReadText("/tmp/ha/.ha.upgrade.lock"), "data");
	EXPECT_TRUE(hatest::IsRootFile("/tmp/ha/.ha.upgrade.lock", 0644));
}

TEST(HAResourceLock, HeldByAnotherProcess)
{
	hatest::LockHolder holder([] {
		FILE *h = nullptr;
		return HAResourceLock(&h, HA_RESOURCE_LOCK_SPACE, 0) == 0;
	});
	ASSERT_TRUE(holder.Held());
	for (int retries : {0, 1}) {
		SCOPED_TRACE(retries);
		// 0x1 is a sentinel: a failed lock must reset the handle to null and must not close it.
		FILE *h = reinterpret_cast<FILE *>(0x1); // must come back NULL, never closed
		EXPECT_EQ(HAResourceLock(&h, HA_RESOURCE_LOCK_SPACE, retries), -1);
		EXPECT_EQ(h, nullptr);
		EXPECT_TRUE(hatest::IsRootFile("/tmp/ha/.ha.space.lock", 0644));
	}
	// Another type is a different file and is free.
	FILE *other = nullptr;
	// A different type locks a different file, so it is not blocked by the holder.
	EXPECT_EQ(HAResourceLock(&other, HA_RESOURCE_LOCK_LOAD_SPACE, 0), 0);
	EXPECT_EQ(HAResourceUnlock(&other), 0);
	holder.Release();
	// The holder is gone: the lock is free.
	FILE *h = nullptr;
	EXPECT_EQ(HAResourceLock(&h, HA_RESOURCE_LOCK_SPACE, 0), 0);
	EXPECT_EQ(HAResourceUnlock(&h), 0);
}

TEST(HAResourceLock, TwoHandlesInOneProcessShutEachOtherOut)
{
	FILE *a = nullptr, *b = nullptr;
	ASSERT_EQ(HAResourceLock(&a, HA_RESOURCE_LOCK_DISK_INFO, 0), 0);
	// flock works per open file description, so a second handle in the same process is refused.
	EXPECT_EQ(HAResourceLock(&b, HA_RESOURCE_LOCK_DISK_INFO, 0), -1);
	EXPECT_EQ(b, nullptr);
	EXPECT_EQ(HAResourceUnlock(&a), 0);
}

// Run only under strace by RetriesPlusOneTries, which holds the lock.
TEST(HAResourceLock, DISABLED_TracedAgainstAHeldLock)
{
	FILE *h = nullptr;
	// Two retries here mean three lock attempts against the held lock. The DISABLED_ prefix keeps
	// gtest from running this case except when asked by name.
	EXPECT_EQ(HAResourceLock(&h, HA_RESOURCE_LOCK_HB_OPERATION, 2), -1);
	EXPECT_EQ(h, nullptr);
}

TEST(HAResourceLock, RetriesPlusOneTries)
{
	// A holder outside the traced program.
	mkdir("/tmp/ha", 0755);
	// The lock is held from this process, outside the traced child, so every attempt the child
	// makes fails.
	int fd = open("/tmp/ha/.ha.hb_operation.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0);
	ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
	int status = -1;
	auto lines = hatest::TraceCase("HAResourceLock.DISABLED_TracedAgainstAHeldLock", "flock", &status);
	EXPECT_EQ(status, 0);
	int tries = 0;
	for (const auto &l : lines)
		if (l.find("flock(") != std::string::npos && l.find("LOCK_EX|LOCK_NB") != std::string::npos)
			++tries;
	// Only non-blocking exclusive flock calls are counted: 2 retries plus the first try gives 3.
	EXPECT_EQ(tries, 3);
	close(fd);
}

TEST(HAResourceLock, BadArguments)
{
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAResourceLock(nullptr, HA_RESOURCE_LOCK_SPACE, 0), -1);
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "Error parameter"));
	FILE *h = reinterpret_cast<FILE *>(0x1);
	// Type 16 is refused before any file work: the handle is cleared and /tmp/ha is never created.
	EXPECT_EQ(HAResourceLock(&h, static_cast<HAResourceLockType>(16), 0), -1);
	EXPECT_EQ(h, nullptr);
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "Error file lock type : 16"));
	EXPECT_FALSE(hatest::LExists("/tmp/ha"));
}

TEST(HAResourceLock, UntrustedDirectoryOrLockFileIsAFailedOpen)
{
	struct {
		const char *name;
		void (*plant)();
	} cases[] = {
		{"dir writable by others", [] { mkdir("/tmp/ha", 0777), chmod("/tmp/ha", 0777); }},
		{"dir of another owner", [] { mkdir("/tmp/ha", 0755), (void)!chown("/tmp/ha", 65534, 65534); }},
		{"dir is a link", [] { mkdir("/tmp/elsewhere", 0755), (void)!symlink("/tmp/elsewhere", "/tmp/ha"); }},
		{"dir is a file", [] { harness::WriteText("/tmp/ha", ""); }},
		{"lock file is a link",
		 [] {
			 mkdir("/tmp/ha", 0755);
			 // A file outside /tmp/ha that must still read "keep" after the lock attempt through
			 // the link.
			 harness::WriteText("/etc/victim", "keep");
			 (void)!symlink("/etc/victim", "/tmp/ha/.ha.space.lock");
		 }},
		{"lock file is a fifo", [] { mkdir("/tmp/ha", 0755), mkfifo("/tmp/ha/.ha.space.lock", 0644); }},
		{"lock file of another owner",
		 [] {
			 mkdir("/tmp/ha", 0755);
			 harness::WriteText("/tmp/ha/.ha.space.lock", "");
			 (void)!chown("/tmp/ha/.ha.space.lock", 65534, 65534);
		 }},
		{"lock file with a second name",
		 [] {
			 mkdir("/tmp/ha", 0755);
			 harness::WriteText("/tmp/ha/.ha.space.lock", "");
			 (void)!link("/tmp/ha/.ha.space.lock", "/tmp/ha/copy");
		 }},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::LogCapture log("/dev/log");
		// Both trees are removed before each case so one case's plant cannot affect the next.
		std::filesystem::remove_all("/tmp/ha");
		std::filesystem::remove_all("/tmp/elsewhere");
		c.plant();
		FILE *h = nullptr;
		EXPECT_EQ(HAResourceLock(&h, HA_RESOURCE_LOCK_SPACE, 0), -1);
		EXPECT_EQ(h, nullptr);
		EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "failed to fopen /tmp/ha/.ha.space.lock, errno=", true));
		// A linked directory must not lead to a lock file being made at the link's target.
		EXPECT_FALSE(hatest::LExists("/tmp/elsewhere/.ha.space.lock"));
	}
	EXPECT_EQ(harness::ReadText("/etc/victim"), "keep");
}

TEST(HAResourceLock, MkdirFailureIsLoggedAndTheOpenFails)
{
	// /tmp read-only: mkdir fails with something other than an existing entry.
	ASSERT_EQ(mount("none", "/tmp", "tmpfs", MS_RDONLY, nullptr), 0) << strerror(errno);
	harness::LogCapture log("/dev/log");
	FILE *h = nullptr;
	EXPECT_EQ(HAResourceLock(&h, HA_RESOURCE_LOCK_SPACE, 0), -1);
	EXPECT_EQ(h, nullptr);
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "mkdir failed Read-only file system"));
	EXPECT_TRUE(hatest::HasHALine(log, "ERROR", "failed to fopen /tmp/ha/.ha.space.lock, errno=", true));
	umount("/tmp");
}

TEST(HAResourceUnlock, NothingToUnlock)
{
	harness::LogCapture log("/dev/log");
	FILE *h = nullptr;
	// A null handle, or a pointer to one, is refused without any log line.
	EXPECT_EQ(HAResourceUnlock(&h), -1);
	EXPECT_EQ(HAResourceUnlock(nullptr), -1);
	EXPECT_TRUE(hatest::HALines(log).empty());
}

} // namespace
