// The per-host semaphore: its key, creation and ownership, and Wait/Signal
// across processes. Each sandbox has an IPC namespace of its own.
#include <cerrno>
#include <csignal>
#include <ctime>
#include <gtest/gtest.h>
#include <poll.h>
#include <string>
#include <sys/ipc.h>
#include <sys/sem.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "ebox_fixture.h"
#include "late_creator.h"
#include "log_capture.h"
#include "sandbox.h"

using namespace ebox_test;

// A held semaphore is waited for a minute: that case waits it out on a clock
// fifty times faster.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
	if (test.find("AfterSixtySeconds") != std::string::npos && access(kFaketime, R_OK) == 0) {
		fakeboard::Preload(box, kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
		return;
	}
	fakeboard::Preload(box);
}

namespace {

constexpr unsigned kHost = 7;

union SemArg {
	int val;
	struct semid_ds *buf;
};

struct semid_ds Stat(int id)
{
	struct semid_ds ds {};
	SemArg arg{};
	arg.buf = &ds;
	semctl(id, 0, IPC_STAT, arg);
	return ds;
}

// A set for the host's key made by another process as uid, at value.
int ForeignSet(uid_t uid, int value)
{
	int status = harness::InChild([&] {
		if (uid != 0 && setresuid(uid, uid, uid) != 0)
			return 1;
		int id = semget(SemKey(kHost), 1, IPC_CREAT | IPC_EXCL | 0666);
		SemArg arg{};
		arg.val = value;
		return id >= 0 && semctl(id, 0, SETVAL, arg) == 0 ? 0 : 2;
	});
	return status == 0 ? semget(SemKey(kHost), 1, 0) : -1;
}

TEST(EBoxSemaphore, CreatesARootOnlySetAtOne)
{
	auto h = NewChip(kHost, fakeboard::Chip::k3xxx);
	int id = -5;
	ASSERT_EQ(QUOREBox3xxxSemGet(h.get(), &id), 1);
	EXPECT_EQ(id, semget(static_cast<key_t>(kHost + 0x89226559u), 1, 0)) << "key: host + 0x89226559";
	struct semid_ds ds = Stat(id);
	EXPECT_EQ(ds.sem_perm.mode & 0777, 0600u);
	EXPECT_EQ(ds.sem_nsems, 1u);
	EXPECT_EQ(SemValue(kHost), 1);
	int again = -5;
	EXPECT_EQ(QUOREBox3xxxSemGet(h.get(), &again), 1);
	EXPECT_EQ(again, id) << "the existing set is opened";
	EXPECT_EQ(QUOREBox3xxxSemGet(nullptr, &again), 0);
	EXPECT_EQ(QUOREBox3xxxSemGet(h.get(), nullptr), 0);
}

TEST(EBoxSemaphore, AnotherRootToolsSetIsShared)
{
	int theirs = ForeignSet(0, 1);
	ASSERT_GE(theirs, 0);
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	int id = -5;
	EXPECT_EQ(QUOREBox3xxxSemGet(h.get(), &id), 1);
	EXPECT_EQ(id, theirs);
}

// A set another user made or owns could be held by them for ever: it is not
// used, and Wait fails at once instead of blocking on it.
TEST(EBoxSemaphore, ForeignSetsAreRefused)
{
	struct Row {
		const char *name;
		uid_t creator;
		uid_t owner;
	};
	const Row rows[] = {
		{"created by a user", 1000, 1000},
		{"given to a user", 0, 1000},
		{"created by a user, given to root", 1000, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		int theirs = ForeignSet(r.creator, 0);
		ASSERT_GE(theirs, 0);
		if (r.owner != r.creator) {
			struct semid_ds ds = Stat(theirs);
			ds.sem_perm.uid = r.owner;
			SemArg arg{};
			arg.buf = &ds;
			ASSERT_EQ(semctl(theirs, 0, IPC_SET, arg), 0);
		}
		auto h = NewChip(kHost, fakeboard::Chip::k3xxx);
		int id = -5;
		EXPECT_EQ(QUOREBox3xxxSemGet(h.get(), &id), 0);
		EXPECT_EQ(id, -5);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(EBox3xxxWait(h.get()), 0);
		EXPECT_EQ(h->Semid, -1);
		EXPECT_TRUE(log.Has("QUOREBox3xxxSemGet fail"));
		EXPECT_EQ(EBox3xxxSignal(h.get()), 0);
		EXPECT_EQ(SemValue(kHost), 0) << "their set untouched";
		semctl(theirs, 0, IPC_RMID);
	}
}

// A creator that died between making the set and giving it its first unit
// leaves it at 0, never operated on. The next user takes it for abandoned after
// a short wait and makes it anew, once, instead of waiting the full minute on
// it every time.
TEST(EBoxSemaphore, ASetItsCreatorLeftUninitialisedIsTakenOver)
{
	int abandoned = semget(SemKey(kHost), 1, IPC_CREAT | IPC_EXCL | 0600);
	ASSERT_GE(abandoned, 0);
	ASSERT_EQ(SemValue(kHost), 0);
	auto h = NewChip(kHost, fakeboard::Chip::k3xxx);
	harness::LogCapture log("/dev/log");
	// Another process gets the set ready the same way first: one unit between them.
	EXPECT_EQ(harness::InChild([&] {
			  EBoxHandle mine = *h;
			  return EBox3xxxWait(&mine) && EBox3xxxSignal(&mine) ? 0 : 1;
		  }),
		  0);
	EXPECT_EQ(SemValue(kHost), 1);
	EXPECT_EQ(EBox3xxxWait(h.get()), 1);
	EXPECT_GE(h->Semid, 0);
	EXPECT_NE(h->Semid, abandoned);
	EXPECT_EQ(SemValue(kHost), 0);
	EXPECT_EQ(EBox3xxxSignal(h.get()), 1);
	EXPECT_EQ(SemValue(kHost), 1);
	EXPECT_FALSE(log.Has("semop fail"));
}

// A creator held up between making the set and giving it its unit, long enough
// for another process to take the set for abandoned and the semaphore with it.
// Let go, the creator must not give a unit beside the one that is held: it
// waits its turn, and the set ends with one unit.
TEST(EBoxSemaphore, ALateCreatorWaitsForTheProcessThatTookItsSetOver)
{
	auto h = NewChip(kHost, fakeboard::Chip::k3xxx);
	ASSERT_EQ(SemValue(kHost), -1);
	int report[2], release[2];
	ASSERT_EQ(pipe(report), 0);
	ASSERT_EQ(pipe(release), 0);
	hwtest::LateCreator creator;
	ASSERT_TRUE(creator.Start([&] {
		EBoxHandle mine = *h;
		char got = EBox3xxxWait(&mine) ? 'h' : 'f', go = 0;
		if (write(report[1], &got, 1) != 1 || read(release[0], &go, 1) != 1)
			return 3;
		return got == 'h' && EBox3xxxSignal(&mine) ? 0 : 1;
	}));
	ASSERT_EQ(SemValue(kHost), 0) << "the creator made no set";

	ASSERT_EQ(EBox3xxxWait(h.get()), 1);
	EXPECT_EQ(SemValue(kHost), 0);
	ASSERT_TRUE(creator.Resume());
	// Until the creator waits on the set held here, or has reported.
	struct pollfd p = {report[0], POLLIN, 0};
	while (semctl(h->Semid, 0, GETNCNT) != 1)
		ASSERT_EQ(poll(&p, 1, 10), 0) << "the late creator holds the semaphore beside this process";
	EXPECT_EQ(SemValue(kHost), 0);

	EXPECT_EQ(EBox3xxxSignal(h.get()), 1);
	char c = 0;
	ASSERT_EQ(read(report[0], &c, 1), 1);
	EXPECT_EQ(c, 'h');
	EXPECT_EQ(SemValue(kHost), 0);
	c = 'r';
	ASSERT_EQ(write(release[1], &c, 1), 1);
	EXPECT_EQ(creator.Wait(), 0);
	EXPECT_EQ(SemValue(kHost), 1);
}

// A set made by a tool that gives the unit with SETVAL has never been operated
// on either; its value tells it from an abandoned one, and it gets no second unit.
TEST(EBoxSemaphore, ASetGivenItsUnitBySetvalIsUsedAsItIs)
{
	ASSERT_GE(ForeignSet(0, 1), 0);
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	EXPECT_EQ(EBox3xxxWait(h.get()), 1);
	EXPECT_EQ(SemValue(kHost), 0);
	EXPECT_EQ(EBox3xxxSignal(h.get()), 1);
	EXPECT_EQ(SemValue(kHost), 1);
}

TEST(EBoxSemaphore, WaitAndSignal)
{
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	EXPECT_EQ(EBox3xxxWait(h.get()), 1);
	EXPECT_GE(h->Semid, 0) << "obtained on first use";
	EXPECT_EQ(SemValue(kHost), 0);
	EXPECT_EQ(EBox3xxxSignal(h.get()), 1);
	EXPECT_EQ(SemValue(kHost), 1);
	EXPECT_EQ(EBox3xxxWait(nullptr), 0);
	EXPECT_EQ(EBox3xxxSignal(nullptr), 0);
}

TEST(EBoxSemaphore, AHolderThatDiesGivesItBack)
{
	auto h = NewChip(kHost, fakeboard::Chip::k3xxx);
	int status = harness::InChild([&] {
		if (!EBox3xxxWait(h.get()))
			return 1;
		raise(SIGKILL);
		return 2;
	});
	EXPECT_EQ(status, 128 + SIGKILL);
	EXPECT_EQ(SemValue(kHost), 1);
	EXPECT_EQ(EBox3xxxWait(h.get()), 1);
	EXPECT_EQ(EBox3xxxSignal(h.get()), 1);
}

int releasePipe[2];

// The signal handler tells the holder to let go: the wait it interrupted
// must go on and then get the semaphore.
void OnAlarm(int)
{
	char c = 'x';
	if (write(releasePipe[1], &c, 1) < 0) {
	}
}

TEST(EBoxSemaphore, AnInterruptedWaitGoesOn)
{
	auto h = NewChip(kHost, fakeboard::Chip::k9705);
	ASSERT_EQ(pipe(releasePipe), 0);
	int ready[2];
	ASSERT_EQ(pipe(ready), 0);
	pid_t holder = fork();
	if (holder == 0) {
		EBoxHandle mine = *h;
		char c = EBox3xxxWait(&mine) ? 'h' : 'f';
		if (write(ready[1], &c, 1) < 0)
			_exit(3);
		if (read(releasePipe[0], &c, 1) != 1)
			_exit(4);
		_exit(EBox3xxxSignal(&mine) ? 0 : 5);
	}
	char c = 0;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	ASSERT_EQ(c, 'h');
	struct sigaction sa {};
	sa.sa_handler = OnAlarm;
	sigaction(SIGALRM, &sa, nullptr); // no SA_RESTART: semop gives EINTR
	alarm(1);
	EXPECT_EQ(EBox3xxxWait(h.get()), 1);
	EXPECT_EQ(SemValue(kHost), 0);
	EXPECT_EQ(EBox3xxxSignal(h.get()), 1);
	int status = 0;
	waitpid(holder, &status, 0);
	EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
	EXPECT_EQ(SemValue(kHost), 1);
}

// Takes a minute: the bound runs on the real clock here.
TEST(EBoxSemaphoreSlow, AHeldSemaphoreFailsWaitAfterSixtySeconds)
{
	auto h = NewChip(kHost, fakeboard::Chip::k3xxx);
	int hold[2], ready[2];
	ASSERT_EQ(pipe(hold), 0);
	ASSERT_EQ(pipe(ready), 0);
	pid_t holder = fork();
	if (holder == 0) {
		// Holds until the test closes its end of hold.
		close(hold[1]);
		EBoxHandle mine = *h;
		char c = EBox3xxxWait(&mine) ? 'h' : 'f';
		if (write(ready[1], &c, 1) < 0)
			_exit(3);
		if (read(hold[0], &c, 1) < 0)
			_exit(4);
		_exit(0);
	}
	close(hold[0]);
	char c = 0;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	ASSERT_EQ(c, 'h');
	harness::LogCapture log("/dev/log");
	time_t start = time(nullptr);
	EXPECT_EQ(EBox3xxxWait(h.get()), 0);
	EXPECT_GE(time(nullptr) - start, 59);
	EXPECT_TRUE(log.Has("semop fail semid " + std::to_string(h->Semid) + " errno " + std::to_string(EAGAIN)));
	close(hold[1]);
	int status = 0;
	waitpid(holder, &status, 0);
	EXPECT_EQ(SemValue(kHost), 1) << "the holder's exit gave it back";
}

} // namespace
