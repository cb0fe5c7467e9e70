#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "files.h"
#include "qlibc/error.h"
#include "qlibc/lock.h"

namespace {

const std::string kHost = "/run/quorsdk/lock/lock_host";
const std::string kQuorinfo = "/run/quorsdk/lock/lock_quorinfo";

constexpr uint32_t kHostShared = QLIBC_FILE_LOCK_HOST | QLIBC_FILE_LOCK_SHARED;
constexpr uint32_t kHostExclusive = QLIBC_FILE_LOCK_HOST | QLIBC_FILE_LOCK_EXCLUSIVE;
constexpr uint32_t kBoth = QLIBC_FILE_LOCK_QUORINFO | QLIBC_FILE_LOCK_HOST;

const QLIBCFileLockEntry &Slot(uint32_t bit)
{
	for (const QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e)
		if (e->bit == bit)
			return *e;
	throw std::runtime_error("no such lock bit");
}

// Whether a lock of op can be had on path through an open file of its own: flock
// locks belong to the open file, so this sees this process's holds as well.
bool CanLock(const std::string &path, int op)
{
	int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
	if (fd < 0)
		return false;
	bool ok = flock(fd, op | LOCK_NB) == 0;
	close(fd);
	return ok;
}

// A child process that takes request and holds it until Release.
class Holder {
public:
	explicit Holder(uint32_t request)
	{
		int ready[2], stop[2];
		if (pipe(ready) != 0 || pipe(stop) != 0)
			throw std::runtime_error("pipe");
		pid_ = fork();
		if (pid_ == 0) {
			close(ready[0]);
			close(stop[1]);
			char ok = QLIBCFileLock(request, 0) == 0 ? 'y' : 'n';
			(void)!write(ready[1], &ok, 1);
			char c;
			(void)!read(stop[0], &c, 1);
			_exit(0);
		}
		close(ready[1]);
		close(stop[0]);
		stop_ = stop[1];
		char ok = 'n';
		(void)!read(ready[0], &ok, 1);
		close(ready[0]);
		held_ = ok == 'y';
	}
	~Holder() { Release(); }
	bool Held() const { return held_; }
	void Release()
	{
		if (pid_ <= 0)
			return;
		close(stop_);
		waitpid(pid_, nullptr, 0);
		pid_ = -1;
	}

private:
	pid_t pid_ = -1;
	int stop_ = -1;
	bool held_ = false;
};

class LockFiles : public testing::Test {
protected:
	void SetUp() override { std::filesystem::create_directories(QLIBC_FILE_LOCK_DIR); }
};

TEST_F(LockFiles, TableHoldsEveryLockInTakingOrder)
{
	const QLIBCFileLockEntry *t = QLIBCFileLockTableGet();
	EXPECT_EQ(t[0].bit, 0x800u);
	EXPECT_STREQ(t[0].path, "/run/quorsdk/lock/lock_quorinfo");
	EXPECT_EQ(t[5].bit, 0x40u);
	EXPECT_STREQ(t[5].path, "/run/quorsdk/lock/lock_smb");
	EXPECT_EQ(t[26].bit, 0x40000000u);
	EXPECT_STREQ(t[26].path, "/run/quorsdk/lock/lock_sshd_refernce");
	EXPECT_EQ(t[27].bit, 0x80000000u);
	EXPECT_EQ(t[QLIBC_FILE_LOCK_COUNT].bit, 0u);
	EXPECT_STREQ(t[QLIBC_FILE_LOCK_COUNT].path, "");
	uint32_t all = 0;
	for (int i = 0; i < QLIBC_FILE_LOCK_COUNT; ++i) {
		EXPECT_EQ(all & t[i].bit, 0u);
		all |= t[i].bit;
	}
	EXPECT_EQ(all, 0xFFFFFFF0u);
}

TEST_F(LockFiles, MissingDirectoryFailsAndMissingFilesAreCreatedReadOnly)
{
	std::filesystem::remove_all(QLIBC_FILE_LOCK_DIR);
	EXPECT_EQ(QLIBCFileLock(kHostShared, 0), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);

	std::filesystem::create_directories(QLIBC_FILE_LOCK_DIR);
	// Only the operation, no lock names: nothing to wait for.
	EXPECT_EQ(QLIBCFileLock(QLIBC_FILE_LOCK_SHARED, 0), 0);
	for (const QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e) {
		struct stat st;
		ASSERT_EQ(stat(e->path, &st), 0) << e->path;
		EXPECT_TRUE(S_ISREG(st.st_mode)) << e->path;
		EXPECT_EQ(st.st_mode & 07777, 0444u) << e->path;
		EXPECT_EQ(st.st_size, 0) << e->path;
		EXPECT_EQ(e->stream, nullptr);
	}
}

TEST_F(LockFiles, NestedTakesAreCountedAndReleasedInBalance)
{
	ASSERT_EQ(QLIBCFileLock(kBoth | QLIBC_FILE_LOCK_SHARED, 0), 0);
	ASSERT_EQ(QLIBCFileLock(kBoth | QLIBC_FILE_LOCK_SHARED, 0), 0);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).ref_count, 2);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).mode, static_cast<int>(QLIBC_FILE_LOCK_SHARED));

	EXPECT_EQ(QLIBCFileUnlock(kBoth), 0);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_QUORINFO).ref_count, 1);
	EXPECT_NE(Slot(QLIBC_FILE_LOCK_HOST).stream, nullptr);
	EXPECT_FALSE(CanLock(kHost, LOCK_EX));
	EXPECT_FALSE(CanLock(kQuorinfo, LOCK_EX));
	EXPECT_TRUE(CanLock(kHost, LOCK_SH));

	EXPECT_EQ(QLIBCFileUnlock(kBoth), 0);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).stream, nullptr);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).ref_count, 0);
	EXPECT_TRUE(CanLock(kHost, LOCK_EX));
	EXPECT_TRUE(CanLock(kQuorinfo, LOCK_EX));

	// Releasing what is not held changes nothing.
	EXPECT_EQ(QLIBCFileUnlock(kBoth), 0);
}

TEST_F(LockFiles, ExclusiveHoldSatisfiesASharedTake)
{
	ASSERT_EQ(QLIBCFileLock(kHostExclusive, 0), 0);
	EXPECT_EQ(QLIBCFileLock(kHostShared, 0), 0);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).ref_count, 2);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).mode, static_cast<int>(QLIBC_FILE_LOCK_EXCLUSIVE));
	EXPECT_EQ(QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST), 0);
	EXPECT_EQ(QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST), 0);
	EXPECT_TRUE(CanLock(kHost, LOCK_EX));
}

TEST_F(LockFiles, SharedHoldAskedForExclusivelyIsRefusedAtOnce)
{
	// Without a time limit a retrying take would never return.
	alarm(30);
	ASSERT_EQ(QLIBCFileLock(kHostShared, 0), 0);
	EXPECT_EQ(QLIBCFileLock(kBoth | QLIBC_FILE_LOCK_EXCLUSIVE, -1), -1);
	alarm(0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_LOCK);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).ref_count, 1);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).mode, static_cast<int>(QLIBC_FILE_LOCK_SHARED));
	// The settings lock, taken earlier in the same pass, was given back.
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_QUORINFO).stream, nullptr);
	EXPECT_TRUE(CanLock(kQuorinfo, LOCK_EX));
	EXPECT_EQ(QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST), 0);
	EXPECT_TRUE(CanLock(kHost, LOCK_EX));
}

TEST_F(LockFiles, LockHeldByAnotherProcessFailsWithinTheLimit)
{
	Holder other(kHostExclusive);
	ASSERT_TRUE(other.Held());
	for (int timeout : {0, 1, -2}) {
		SCOPED_TRACE(timeout);
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QLIBCFileLock(kBoth | QLIBC_FILE_LOCK_SHARED, timeout), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_LOCK);
		// A failed take leaves nothing held, not even the free settings lock.
		EXPECT_EQ(Slot(QLIBC_FILE_LOCK_QUORINFO).stream, nullptr);
		EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).stream, nullptr);
		EXPECT_TRUE(CanLock(kQuorinfo, LOCK_EX));
	}
	other.Release();
	EXPECT_EQ(QLIBCFileLock(kBoth | QLIBC_FILE_LOCK_SHARED, 0), 0);
	EXPECT_EQ(QLIBCFileUnlock(kBoth), 0);
}

// Whether a thread of this process sleeps in nanosleep, as between two tries.
bool SleepingBetweenTries(pid_t tid)
{
	// "<number> <arguments>..." for a thread asleep in a call, "running" otherwise.
	const std::string call = harness::ReadText("/proc/self/task/" + std::to_string(tid) + "/syscall");
	auto in = [&](long nr) { return call.rfind(std::to_string(nr) + " ", 0) == 0; };
#ifdef SYS_nanosleep
	if (in(SYS_nanosleep))
		return true;
#endif
	return in(SYS_clock_nanosleep);
}

// The other process lets go only once this one has found the lock taken and
// waits for the next try.
TEST_F(LockFiles, TakeWaitsForAnotherProcessToLetGo)
{
	Holder other(kHostExclusive);
	ASSERT_TRUE(other.Held());
	const pid_t tid = gettid();
	std::atomic<bool> done{false};
	std::thread letGo([&] {
		while (!done && !SleepingBetweenTries(tid))
			usleep(1000);
		other.Release();
	});
	// A limit well beyond the one failed try.
	EXPECT_EQ(QLIBCFileLock(kHostShared, 30), 0);
	done = true;
	letGo.join();
	EXPECT_EQ(QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST), 0);
}

TEST_F(LockFiles, ThreadsOfOneProcessExcludeEachOther)
{
	ASSERT_EQ(QLIBCFileLock(kHostExclusive, 0), 0);
	int result = 0, code = 0;
	std::thread([&] {
		result = QLIBCFileLock(kHostShared, 0);
		code = QLIBCErrorGet();
		EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).stream, nullptr);
	}).join();
	EXPECT_EQ(result, -1);
	EXPECT_EQ(code, QLIBC_ERR_LOCK);
	EXPECT_EQ(QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST), 0);
}

TEST_F(LockFiles, ForkedChildStartsEmptyAndLeavesTheParentsLocks)
{
	ASSERT_EQ(QLIBCFileLock(kBoth | QLIBC_FILE_LOCK_EXCLUSIVE, 0), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		int bad = 0;
		for (const QLIBCFileLockEntry *e = QLIBCFileLockTableGet(); e->bit; ++e)
			if (e->stream || e->ref_count || e->mode)
				bad = 1;
		// Empty, so a take in the child meets the parent's lock.
		if (QLIBCFileLock(kHostShared, 0) != -1)
			bad |= 2;
		_exit(bad);
	}
	int status = -1;
	waitpid(pid, &status, 0);
	ASSERT_TRUE(WIFEXITED(status));
	EXPECT_EQ(WEXITSTATUS(status), 0);
	EXPECT_FALSE(CanLock(kHost, LOCK_SH));
	EXPECT_FALSE(CanLock(kQuorinfo, LOCK_SH));
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).ref_count, 1);
	EXPECT_EQ(QLIBCFileUnlock(kBoth), 0);
	EXPECT_TRUE(CanLock(kHost, LOCK_EX));
}

TEST_F(LockFiles, CloseAllClosesWithoutUnlocking)
{
	ASSERT_EQ(QLIBCFileLock(kHostExclusive, 0), 0);
	ASSERT_EQ(QLIBCFileLock(kHostExclusive, 0), 0);
	// A second descriptor on the same open file, as a forked child's parent has.
	int shared = dup(fileno(Slot(QLIBC_FILE_LOCK_HOST).stream));
	ASSERT_GE(shared, 0);
	EXPECT_EQ(QLIBCFileLockTableCloseAll(), 0);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).stream, nullptr);
	EXPECT_EQ(Slot(QLIBC_FILE_LOCK_HOST).ref_count, 0);
	EXPECT_FALSE(CanLock(kHost, LOCK_SH));
	close(shared);
	EXPECT_TRUE(CanLock(kHost, LOCK_EX));
	// Nothing left to release.
	EXPECT_EQ(QLIBCFileUnlock(QLIBC_FILE_LOCK_HOST), 0);
}

TEST(LockByFile, TakesAndReleasesAFileOfTheCallersChoice)
{
	const std::string path = "/tmp/by_file.lock";
	umask(022);
	int fd = -1;
	ASSERT_EQ(QLIBCFileLockTimeByFile(path.c_str(), 1, 0, &fd), 1);
	ASSERT_GE(fd, 0);
	// A program started while the lock is held must not inherit it.
	EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
	struct stat st;
	ASSERT_EQ(stat(path.c_str(), &st), 0);
	EXPECT_EQ(st.st_mode & 0777, 0644u);
	EXPECT_FALSE(CanLock(path, LOCK_SH));

	// Held exclusively elsewhere: a shared take runs out of tries.
	int other = -1;
	for (int timeout : {0, 1}) {
		EXPECT_EQ(QLIBCFileLockTimeByFile(path.c_str(), 0, timeout, &other), 0);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_LOCK);
		ASSERT_GE(other, 0);
		close(other);
	}

	EXPECT_EQ(QLIBCFileUnlockByFile(fd), 1);
	EXPECT_EQ(fcntl(fd, F_GETFD), -1);
	EXPECT_TRUE(CanLock(path, LOCK_EX));

	// Two shared holders.
	int a = -1, b = -1;
	EXPECT_EQ(QLIBCFileLockTimeByFile(path.c_str(), 0, 0, &a), 1);
	EXPECT_EQ(QLIBCFileLockTimeByFile(path.c_str(), 0, 0, &b), 1);
	EXPECT_EQ(QLIBCFileUnlockByFile(a), 1);
	EXPECT_EQ(QLIBCFileUnlockByFile(b), 1);
}

TEST(LockByFile, BadArgumentsAndUnopenablePaths)
{
	int fd = -1;
	struct Case {
		const char *path;
		int *fd;
		int code;
	} cases[] = {
		{nullptr, &fd, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/x.lock", nullptr, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/no/such/dir/x.lock", &fd, QLIBC_ERR_OPEN},
	};
	for (const Case &c : cases) {
		SCOPED_TRACE(c.path ? c.path : "(null)");
		EXPECT_EQ(QLIBCFileLockTimeByFile(c.path, 1, 0, c.fd), 0);
		EXPECT_EQ(QLIBCErrorGet(), c.code);
	}
	EXPECT_EQ(QLIBCFileUnlockByFile(-1), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(QLIBCFileUnlockByFile(1000), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_UNLOCK);
}

} // namespace
