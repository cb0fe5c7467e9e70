/*
 * Checks the updater's reboot handling inside a per-test sandbox. UPDTReplaceReboot puts the
 * updater at the reboot name after keeping a backup, and with an initrd present it also turns
 * poweroff and halt into copies of the old reboot. UPDTRestoreReboot undoes the swap,
 * UPDTPrepareReboot schedules the board's next power-on and deals with brelmd, and UPDTRebootMain
 * runs this by program name. SetUpSandbox reads each test's name to pick the ln tool, the initrd
 * and the clock. The Reboot fixture gives each test a fresh /sbin whose scripts log their calls to
 * one file.
 */
#include <array>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "fakeboard_client.h"
#include "files.h"
#include "log_capture.h"
#include "quorhw/board.h"
#include "sandbox.h"
#include "updater_reboot.h"

namespace fs = std::filesystem;

namespace {

// Tests that need frozen or sped-up time skip themselves when this library is absent.
constexpr const char *kFaketime = "/usr/lib/x86_64-linux-gnu/faketime/libfaketime.so.1";
constexpr const char *kCalls = "/run/calls";
constexpr const char *kPatchDir = "/run/patch";
constexpr const char *kUpdaterPath = "/run/patch/updater";

// Local times (frozen) on an installed system and the power-on they give.
struct ClockCase {
	const char *now;
	int minute, hour;
};
// Expected power-on is local time plus two minutes, rounded to the nearest minute with half a
// minute going up, wrapping at midnight: 10:58:30 gives 11:00:30, which rounds to 11:01, while
// 10:58:29 gives 11:00. SetUpSandbox finds the row by the index at the end of the test name, so
// the row order is fixed.
const ClockCase kInstalledClock[] = {
	{"2024-05-06 10:58:45", 1, 11}, {"2024-05-06 23:58:10", 0, 0},  {"2024-05-06 10:58:29", 0, 11},
	{"2024-05-06 10:58:30", 1, 11}, {"2024-05-06 23:59:59", 2, 0},  {"2024-05-06 10:00:00", 2, 10},
};

// The tool scripts: each one says what it is and records how it was called.
std::string Script(const std::string &what)
{
	// A call without arguments appends the script path and a space, e.g. "/sbin/poweroff \n",
	// which the Main test expects.
	return "#!/bin/sh\n# " + what + "\necho \"$0 $*\" >> " + kCalls + "\n";
}
// The scripts differ only in their comment line, so reading a name's content shows which original
// file it now holds.
const std::string kReboot = Script("the system's reboot");
const std::string kPoweroff = Script("the system's poweroff");
const std::string kHalt = Script("the system's halt");
const std::string kUpdater = Script("the updater");

// Zeroing first makes padding and unused entries identical, so the raw bytes can be compared with
// what the fake board recorded.
AutoPowerOnSchedule OneEntry(int minute, int hour)
{
	AutoPowerOnSchedule s;
	memset(&s, 0, sizeof(s));
	s.count = 1;
	s.enabled = 1;
	s.entries[0] = {static_cast<uint8_t>(minute), static_cast<uint8_t>(hour), 0x7F};
	return s;
}

std::string Bytes(const AutoPowerOnSchedule &s)
{
	return std::string(reinterpret_cast<const char *>(&s), sizeof(s));
}

// With an error code, a missing path yields false instead of throwing, and the target must match
// the given text exactly.
bool IsLinkTo(const char *path, const char *target)
{
	std::error_code ec;
	return fs::is_symlink(path, ec) && fs::read_symlink(path, ec) == target;
}

// lstat does not follow links, so a symlink counts as not regular; this tells the replacement's
// copies from restored links.
bool IsRegular(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

// ln that, for a link name starting with the name in /run/ln.rule, fails
// ("fail <name>") or has its caller killed ("kill <name>") before linking.
constexpr const char *kRuledLn = R"sh(#!/bin/sh
for last; do :; done
read -r what name < /run/ln.rule
case "$last" in
"$name"*)
	[ "$what" = fail ] && exit 3
	[ "$what" = kill ] && kill -9 $PPID && exit 3 ;;
esac
exec /usr/local/bin/real-ln "$@"
)sh";

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	// UTC0 makes local time equal to the frozen FAKETIME string.
	box.SetEnv("TZ", "UTC0");
	// Only CutShort tests see the ruled ln, and the real one stays reachable at the path that
	// script execs.
	if (test.find("CutShort") != std::string::npos) {
		box.AddTool("/bin/ln", kRuledLn);
		box.BindReadOnly("/usr/bin/ln", "/usr/local/bin/real-ln");
	}
	// Without an initrd the code behaves as in a network install: only reboot is swapped and the
	// power-on time comes from the board clock.
	if (test.find("NoInitrd") != std::string::npos)
		box.SetInitrd(false);
	bool faketime = access(kFaketime, R_OK) == 0;
	if (faketime && test.find("InstalledClock") != std::string::npos) {
		size_t slash = test.rfind('/');
		// Parameterized names end in "/<index>", the kInstalledClock index produced by
		// INSTANTIATE_TEST_SUITE_P below.
		size_t i = std::stoul(test.substr(slash + 1));
		fakeboard::Preload(box, kFaketime);
		box.SetEnv("FAKETIME", kInstalledClock[i].now);
	} else if (faketime && test.find("Brelmd") != std::string::npos) {
		// Its 5 + 3 s of waiting pass fifty times faster.
		fakeboard::Preload(box, kFaketime);
		box.SetEnv("FAKETIME", "+0 x50");
	} else {
		fakeboard::Preload(box);
	}
}

namespace {

// A private /sbin (the host's /sbin leads into /usr) holding a reboot, poweroff
// and halt that record their calls, and a patch directory with an updater, the
// current directory as when the driver runs.
class Reboot : public testing::Test {
public:
	void SetUp() override
	{
		// An empty tmpfs over /sbin for every test, so nothing one test leaves reaches the next.
		ASSERT_EQ(mount("tmpfs", "/sbin", "tmpfs", 0, "mode=0755"), 0) << strerror(errno);
		Populate();
		harness::WriteText(kUpdaterPath, kUpdater, 0755);
		ASSERT_EQ(chdir(kPatchDir), 0);
	}

	static void Populate()
	{
		// Clearing every entry drops backups, links, temporaries and the filler left by an earlier
		// case, since the loops reuse one /sbin.
		for (const auto &e : fs::directory_iterator("/sbin"))
			fs::remove(e.path());
		harness::WriteText(UPDT_SZF_REBOOT, kReboot, 0755);
		harness::WriteText(UPDT_SZF_POWEROFF, kPoweroff, 0755);
		harness::WriteText(UPDT_SZF_HALT, kHalt, 0755);
		// Removing the log makes Calls() read empty until a script runs.
		unlink(kCalls);
	}

	static std::string Calls() { return harness::ReadText(kCalls); }
};

TEST_F(Reboot, ReplaceAndRestoreOnInstalledSystem)
{
	ASSERT_TRUE(Exists(UPDT_SZF_INITRD));
	ASSERT_EQ(UPDTReplaceReboot(), 0);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT_BACKUP), kReboot);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kUpdater);
	// Poweroff and halt become regular executable copies of the old reboot instead of links to the
	// reboot name, which now holds the updater.
	for (const char *copy : {UPDT_SZF_POWEROFF, UPDT_SZF_HALT}) {
		SCOPED_TRACE(copy);
		EXPECT_TRUE(IsRegular(copy));
		EXPECT_EQ(harness::ReadText(copy), kReboot);
		EXPECT_EQ(access(copy, X_OK), 0);
	}

	ASSERT_EQ(UPDTRestoreReboot(), 0);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kReboot);
	EXPECT_FALSE(Exists(UPDT_SZF_REBOOT_BACKUP));
	// After restore both are symlinks to reboot, whatever they were before the replacement.
	EXPECT_TRUE(IsLinkTo(UPDT_SZF_POWEROFF, UPDT_SZF_REBOOT));
	EXPECT_TRUE(IsLinkTo(UPDT_SZF_HALT, UPDT_SZF_REBOOT));
	EXPECT_EQ(Calls(), "") << "no tool may run while they are swapped";
}

TEST_F(Reboot, NoInitrdOnlyRebootIsReplacedAndRestored)
{
	ASSERT_FALSE(Exists(UPDT_SZF_INITRD));
	ASSERT_EQ(UPDTReplaceReboot(), 0);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT_BACKUP), kReboot);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kUpdater);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_POWEROFF), kPoweroff);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_HALT), kHalt);

	ASSERT_EQ(UPDTRestoreReboot(), 0);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kReboot);
	EXPECT_FALSE(Exists(UPDT_SZF_REBOOT_BACKUP));
	EXPECT_TRUE(IsRegular(UPDT_SZF_POWEROFF));
	EXPECT_EQ(harness::ReadText(UPDT_SZF_POWEROFF), kPoweroff);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_HALT), kHalt);
}

TEST_F(Reboot, RerunKeepsTheOriginalBackup)
{
	harness::LogCapture log("/dev/log");
	ASSERT_EQ(UPDTReplaceReboot(), 0);
	// The second run finds the backup already present and fails instead of overwriting it with the
	// updater now at the reboot name.
	EXPECT_EQ(UPDTReplaceReboot(), -1);
	EXPECT_TRUE(log.Has("failed to backup reboot binary."));
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT_BACKUP), kReboot);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kUpdater);
}

// What stops a replacement, on an installed system or in a network install.
enum class Obstacle { None, FullSbin, UpdaterTooBig };
struct FailedReplace {
	const char *what;
	const char *missing; // taken away before the call
	Obstacle obstacle;
	bool installed;
	int result; // cp's own exit status where a copy failed
	const char *message;
};
// On an installed system a full /sbin stops the poweroff copy first, while without an initrd it
// stops the new reboot. In the too-big case the small copies fit and only the updater's copy
// fails, yet the listing must still come back unchanged.
const FailedReplace kFailedReplace[] = {
	{"no reboot", UPDT_SZF_REBOOT, Obstacle::None, true, -1, "failed to backup reboot binary."},
	{"no poweroff", UPDT_SZF_POWEROFF, Obstacle::None, true, -1, "failed to remove original poweroff."},
	{"no halt", UPDT_SZF_HALT, Obstacle::None, true, -1, "failed to remove original halt."},
	{"no updater", kUpdaterPath, Obstacle::None, true, 1, "failed to create new reboot."},
	{"/sbin full", nullptr, Obstacle::FullSbin, true, 1, "failed to create new poweroff."},
	{"/sbin without room for the updater", nullptr, Obstacle::UpdaterTooBig, true, 1,
	 "failed to create new reboot."},
	{"no reboot", UPDT_SZF_REBOOT, Obstacle::None, false, -1, "failed to backup reboot binary."},
	{"no updater", kUpdaterPath, Obstacle::None, false, 1, "failed to create new reboot."},
	{"/sbin full", nullptr, Obstacle::FullSbin, false, 1, "failed to create new reboot."},
};

// Every name in /sbin with its type and bytes (a link's target; the filler's size).
std::map<std::string, std::string> SbinListing()
{
	// Keyed by full path, so a leftover backup or temporary shows up as an extra key; the filler
	// is listed by size, not content.
	std::map<std::string, std::string> listing;
	for (const auto &e : fs::directory_iterator("/sbin")) {
		std::string path = e.path().string();
		if (e.is_symlink())
			listing[path] = "link " + fs::read_symlink(path).string();
		else if (path == "/sbin/filler")
			listing[path] = "filler of " + std::to_string(e.file_size());
		else if (e.is_regular_file())
			listing[path] = "file " + harness::ReadText(path);
		else
			listing[path] = "other";
	}
	return listing;
}

// Fills the file system of /sbin to the last byte.
void FillSbin()
{
	// Written in 4 KiB chunks until a write fails, which on the 1 MiB tmpfs leaves no room for any
	// copy.
	int fd = open("/sbin/filler", O_WRONLY | O_CREAT | O_TRUNC, 0644);
	ASSERT_GE(fd, 0) << strerror(errno);
	std::string chunk(4096, 'f');
	while (write(fd, chunk.data(), chunk.size()) > 0) {
	}
	EXPECT_EQ(errno, ENOSPC);
	close(fd);
}

// A refused replacement changes nothing in /sbin, and once its cause is gone
// the next run goes through.
void CheckFailedReplaces(bool installed)
{
	for (const auto &c : kFailedReplace) {
		if (c.installed != installed)
			continue;
		SCOPED_TRACE(c.what);
		// A /sbin of 1 MiB of its own for each case.
		ASSERT_EQ(mount("tmpfs", "/sbin", "tmpfs", 0, "mode=0755,size=1m"), 0) << strerror(errno);
		Reboot::Populate();
		harness::WriteText(kUpdaterPath, kUpdater, 0755);
		// The removed file's content is kept so the same file can be put back before the next run.
		std::string missing = c.missing ? harness::ReadText(c.missing) : "";
		if (c.missing)
			unlink(c.missing);
		if (c.obstacle == Obstacle::FullSbin)
			FillSbin();
		if (c.obstacle == Obstacle::UpdaterTooBig)
			harness::WriteText(kUpdaterPath, kUpdater + std::string(2 << 20, '#'), 0755);
		auto before = SbinListing();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTReplaceReboot(), c.result);
		EXPECT_TRUE(log.Has(c.message));
		EXPECT_EQ(SbinListing(), before) << "no backup, no new file half made";

		// Only the cause goes away.
		if (c.missing)
			harness::WriteText(c.missing, missing, 0755);
		unlink("/sbin/filler");
		// Brings the updater back to its normal size after the too-big case.
		harness::WriteText(kUpdaterPath, kUpdater, 0755);
		EXPECT_EQ(UPDTReplaceReboot(), 0) << "the next run";
		EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kUpdater);
		EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT_BACKUP), kReboot);
		// On an installed system both other names then hold copies of the old reboot; otherwise
		// they keep their own scripts.
		EXPECT_EQ(harness::ReadText(UPDT_SZF_POWEROFF), installed ? kReboot : kPoweroff);
		EXPECT_EQ(harness::ReadText(UPDT_SZF_HALT), installed ? kReboot : kHalt);
	}
}

TEST_F(Reboot, FailedReplaceChangesNothingAndTheNextRunWorks)
{
	CheckFailedReplaces(true);
}

TEST_F(Reboot, NoInitrdFailedReplaceChangesNothingAndTheNextRunWorks)
{
	CheckFailedReplaces(false);
}

// A run cut off after it made the backup and before its last rename: the
// backup is a second name of the old reboot, and a temporary may be left.
void CutOffRun()
{
	// A hard link makes the backup and reboot one file with two names.
	ASSERT_EQ(link(UPDT_SZF_REBOOT, UPDT_SZF_REBOOT_BACKUP), 0) << strerror(errno);
	harness::WriteText("/sbin/reboot.new", "half a cop", 0755);
}

TEST_F(Reboot, ReplaceAfterACutOffRun)
{
	CutOffRun();
	// Unlike a rerun after a finished replacement, a backup that is only a second name of reboot
	// does not block the run, and the leftover temporary must be gone afterwards.
	ASSERT_EQ(UPDTReplaceReboot(), 0);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kUpdater);
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT_BACKUP), kReboot);
	EXPECT_FALSE(Exists("/sbin/reboot.new"));
}

TEST_F(Reboot, RestorePutsTheOldRebootBack)
{
	// Captureless lambdas convert to plain function pointers, and an ASSERT inside one returns
	// only from that lambda.
	struct {
		const char *what;
		void (*before)();
	} cases[] = {
		{"replaced", [] { ASSERT_EQ(UPDTReplaceReboot(), 0); }},
		{"replaced, then reboot lost",
		 [] {
			 ASSERT_EQ(UPDTReplaceReboot(), 0);
			 // Restore must then work from the backup alone.
			 unlink(UPDT_SZF_REBOOT);
		 }},
		// Renaming one name of a file over another would keep both.
		{"a run cut off", CutOffRun},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Fresh scripts for each case, since the previous restore left links and no backup.
		Populate();
		c.before();
		ASSERT_EQ(UPDTRestoreReboot(), 0);
		EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kReboot);
		EXPECT_FALSE(Exists(UPDT_SZF_REBOOT_BACKUP));
		EXPECT_TRUE(IsLinkTo(UPDT_SZF_POWEROFF, UPDT_SZF_REBOOT));
		EXPECT_TRUE(IsLinkTo(UPDT_SZF_HALT, UPDT_SZF_REBOOT));
	}
}

TEST_F(Reboot, RestoreRefusals)
{
	harness::LogCapture log("/dev/log");
	// With no backup, nothing is touched.
	EXPECT_EQ(UPDTRestoreReboot(), -1);
	EXPECT_TRUE(log.Has("backup file does not exist."));
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kReboot);

	ASSERT_EQ(UPDTReplaceReboot(), 0);
	// Removing halt makes its restore step fail; the checks below show reboot and poweroff were
	// already restored, so both are handled before halt.
	unlink(UPDT_SZF_HALT);
	EXPECT_EQ(UPDTRestoreReboot(), -1);
	EXPECT_TRUE(log.Has("failed to remove replaced halt."));
	// What came before the failed step stays done.
	EXPECT_EQ(harness::ReadText(UPDT_SZF_REBOOT), kReboot);
	EXPECT_TRUE(IsLinkTo(UPDT_SZF_POWEROFF, UPDT_SZF_REBOOT));
}

// A restore whose ln fails or is killed with its caller: reboot is back, and
// poweroff and halt are each their link or still the replacement's copy,
// never missing, so that the next replacement and restore go through.
TEST_F(Reboot, RestoreCutShortLeavesEveryNameInPlace)
{
	const struct {
		const char *rule;
		int result; // 128 + 9: killed
		const char *message;
		bool poweroffLinked;
	} cases[] = {
		{"fail /sbin/poweroff", 3, "failed to restore poweroff.", false},
		{"fail /sbin/halt", 3, "failed to restore halt.", true},
		{"kill /sbin/poweroff", 128 + SIGKILL, nullptr, false},
		{"kill /sbin/halt", 128 + SIGKILL, nullptr, true},
	};
	// After a replacement poweroff and halt hold copies of the old reboot, and the restore brings
	// reboot back to that same content.
	const std::string copy = "file " + kReboot;
	const std::string link = std::string("link ") + UPDT_SZF_REBOOT;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.rule);
		Populate();
		// The rule names no /sbin path, so ln links normally during the replacement.
		harness::WriteText("/run/ln.rule", "none -\n");
		ASSERT_EQ(UPDTReplaceReboot(), 0);
		harness::WriteText("/run/ln.rule", std::string(c.rule) + "\n");
		harness::LogCapture log("/dev/log");
		// A child process keeps the kill from taking the test process with it; fail rows expect
		// the ruled ln's exit status 3 as the result.
		EXPECT_EQ(harness::InChild([] { return UPDTRestoreReboot(); }), c.result);
		if (c.message) {
			EXPECT_TRUE(log.Has(c.message));
		}
		// The exact listing also requires the backup gone and no temporaries; poweroff is a link
		// only when the cut came at halt.
		EXPECT_EQ(SbinListing(), (std::map<std::string, std::string>{
						 {UPDT_SZF_REBOOT, copy},
						 {UPDT_SZF_POWEROFF, c.poweroffLinked ? link : copy},
						 {UPDT_SZF_HALT, copy},
					 }));

		harness::WriteText("/run/ln.rule", "none -\n");
		// Whatever mix of links and copies is left, a full cycle must go through once ln works
		// again.
		EXPECT_EQ(UPDTReplaceReboot(), 0) << "the next replacement";
		EXPECT_EQ(UPDTRestoreReboot(), 0) << "the next restore";
		EXPECT_TRUE(IsLinkTo(UPDT_SZF_POWEROFF, UPDT_SZF_REBOOT));
		EXPECT_TRUE(IsLinkTo(UPDT_SZF_HALT, UPDT_SZF_REBOOT));
	}
}

// Keeps the Reboot /sbin setup and adds an index into kInstalledClock, from which SetUpSandbox
// freezes the clock.
class InstalledClock : public Reboot, public testing::WithParamInterface<size_t> {};

TEST_P(InstalledClock, PowerOnTwoMinutesAheadOfLocalTime)
{
	if (access(kFaketime, R_OK) != 0)
		GTEST_SKIP() << "no libfaketime at " << kFaketime;
	const ClockCase &c = kInstalledClock[GetParam()];
	SCOPED_TRACE(c.now);
	ASSERT_EQ(UPDTPrepareReboot(), 0);
	auto calls = fakeboard::BiosCalls();
	// On an installed system no board clock is read: only a schedule and then a control call are
	// expected.
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].op, "schedule");
	EXPECT_EQ(calls[0].bytes, Bytes(OneEntry(c.minute, c.hour)));
	EXPECT_EQ(calls[1].op, "control");
}

INSTANTIATE_TEST_SUITE_P(Times, InstalledClock, testing::Range<size_t>(0, std::size(kInstalledClock)));

TEST_F(Reboot, NoInitrdPowerOnOneMinuteAheadOfTheBoardClock)
{
	// Expected power-on is the board time plus one minute, rounded to the nearest minute with half
	// a minute going up: 23:59:30 gives 00:00:30, which rounds to 00:01.
	struct {
		std::array<uint8_t, 7> clock; // binary seconds, minutes, hours, ...
		int minute, hour;
	} cases[] = {
		{{45, 58, 10, 1, 6, 5, 24}, 0, 11},
		{{10, 59, 23, 1, 6, 5, 24}, 0, 0},
		{{29, 0, 0, 1, 6, 5, 24}, 1, 0},
		{{30, 59, 23, 1, 6, 5, 24}, 1, 0},
		// Binary bytes: 41 s, 16 min, 18 h (read as BCD: 29 s, 10 min, 12 h, giving 12:11).
		{{0x29, 0x10, 0x12, 1, 6, 5, 24}, 18, 18},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << int(c.clock[2]) << ":" << int(c.clock[1]) << ":" << int(c.clock[0]));
		fakeboard::SetClock(c.clock);
		// Leaves only this call's entries for BiosCalls().
		fakeboard::ClearJournal();
		ASSERT_EQ(UPDTPrepareReboot(), 0);
		auto calls = fakeboard::BiosCalls();
		ASSERT_EQ(calls.size(), 3u);
		EXPECT_EQ(calls[0].op, "clock");
		EXPECT_EQ(calls[1].op, "schedule");
		EXPECT_EQ(calls[1].bytes, Bytes(OneEntry(c.minute, c.hour)));
	}
}

TEST_F(Reboot, NoInitrdBoardClockFailures)
{
	// Each fault string makes the named fake-board operation on /dev/quorbios fail with the named
	// errno; the clock bytes matter only in the rows without a fault.
	struct {
		const char *faults;
		std::array<uint8_t, 7> clock;
		const char *message;
	} cases[] = {
		{"open /dev/quorbios 1 ENOENT", {0, 0, 0, 0, 0, 0, 0}, "Failed to get device."},
		{"clock /dev/quorbios 1 EIO", {0, 0, 0, 0, 0, 0, 0}, "Failed to get current time."},
		// A clock out of range makes an entry the schedule refuses.
		{"", {0, 200, 3, 0, 0, 0, 0}, "Failed to set next power-on. please do it manually."},
		{"", {0, 3, 99, 0, 0, 0, 0}, "Failed to set next power-on. please do it manually."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.message);
		harness::LogCapture log("/dev/log");
		fakeboard::SetClock(c.clock);
		fakeboard::SetFaults(c.faults);
		fakeboard::ClearJournal();
		EXPECT_EQ(UPDTPrepareReboot(), -1);
		EXPECT_TRUE(log.Has(c.message));
		// No failing path may leave a schedule on the board.
		EXPECT_TRUE(fakeboard::Schedules().empty());
	}
}

TEST_F(Reboot, FailedScheduleIsLogged)
{
	harness::LogCapture log("/dev/log");
	fakeboard::SetFaults("schedule /dev/quorbios 1 EIO");
	EXPECT_EQ(UPDTPrepareReboot(), -1);
	EXPECT_TRUE(log.Has("Failed to set next power-on. please do it manually."));
	// No control call may follow a failed schedule.
	EXPECT_TRUE(fakeboard::Controls().empty());
}

TEST_F(Reboot, MainPowersOffOnlyUnderTheRebootName)
{
	// Only a path whose last component is exactly "reboot" schedules a power-on, runs
	// /sbin/poweroff and returns 0; a trailing slash, a suffix or other letter case returns 1 and
	// does nothing.
	struct {
		const char *path;
		int result;
		bool poweroff;
	} cases[] = {
		{"/usr/bin/reboot", 0, true}, {"reboot", 0, true},       {"/sbin/reboot", 0, true},
		{"rebootx", 1, false},        {"updater", 1, false},     {"/usr/bin/reboot/", 1, false},
		{"/reboot.bak", 1, false},    {"./Reboot", 1, false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		unlink(kCalls);
		fakeboard::ClearJournal();
		EXPECT_EQ(UPDTRebootMain(c.path), c.result);
		EXPECT_EQ(Calls(), c.poweroff ? "/sbin/poweroff \n" : "");
		EXPECT_EQ(fakeboard::Schedules().size(), c.poweroff ? 1u : 0u);
	}
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTRebootMain(nullptr), -1);
	EXPECT_TRUE(log.Has("Invalid parameter."));
}

TEST_F(Reboot, MainNeverPowersOffAfterAFailedSchedule)
{
	// "*" makes every schedule attempt fail; main still returns 0 but must run no poweroff.
	fakeboard::SetFaults("schedule /dev/quorbios * EIO");
	EXPECT_EQ(UPDTRebootMain("/usr/bin/reboot"), 0);
	EXPECT_EQ(Calls(), "");
}

TEST_F(Reboot, BrelmdIsWaitedForThenKilled)
{
	if (access(kFaketime, R_OK) != 0)
		GTEST_SKIP() << "no libfaketime at " << kFaketime;
	harness::LogCapture log("/dev/log");
	// The child only pauses, so it can end only by a signal; its pid goes into the brelmd pid
	// file.
	pid_t daemon = fork();
	ASSERT_GE(daemon, 0);
	if (daemon == 0) {
		for (;;)
			pause();
	}
	harness::WriteText(UPDT_SZF_BRELMD_PID, std::to_string(daemon) + "\n");
	EXPECT_EQ(UPDTPrepareReboot(), 0);
	// The kill came before the 3 s pause: the daemon is gone by now.
	int status = 0;
	// If the child has not ended, it was not killed; it is killed and reaped here so it does not
	// outlive the test.
	pid_t reaped = waitpid(daemon, &status, WNOHANG);
	if (reaped != daemon) {
		kill(daemon, SIGKILL);
		waitpid(daemon, nullptr, 0);
		FAIL() << "brelmd was not killed";
	}
	EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
	std::vector<std::string> waits;
	for (const auto &e : log.Entries()) {
		// Messages are compared without their source prefix, and rfind at position 0 works as a
		// prefix test.
		std::string m = harness::StripSourcePrefix(e.message);
		if (m.rfind("Waiting for brelmd", 0) == 0 || m.rfind("Send SIGKILL", 0) == 0)
			waits.push_back(m);
	}
	EXPECT_EQ(waits, (std::vector<std::string>{
				 "Waiting for brelmd terminatation --- 5", "Waiting for brelmd terminatation --- 4",
				 "Waiting for brelmd terminatation --- 3", "Waiting for brelmd terminatation --- 2",
				 "Waiting for brelmd terminatation --- 1", "Send SIGKILL to Brelmd"}));
	// The power-on is still scheduled after the kill.
	EXPECT_EQ(fakeboard::Schedules().size(), 1u);
}

TEST_F(Reboot, BrelmdGoneMeansNoWait)
{
	harness::LogCapture log("/dev/log");
	pid_t gone = fork();
	ASSERT_GE(gone, 0);
	if (gone == 0)
		_exit(0);
	ASSERT_EQ(waitpid(gone, nullptr, 0), gone);
	// A pid whose process has exited and been reaped, and pid 0, both count as no running daemon.
	for (const std::string &text : {std::to_string(gone) + "\n", std::string("0\n")}) {
		harness::WriteText(UPDT_SZF_BRELMD_PID, text);
		EXPECT_EQ(UPDTPrepareReboot(), 0);
	}
	EXPECT_FALSE(log.HasPrefix("Waiting for brelmd"));
	EXPECT_FALSE(log.HasPrefix("Send SIGKILL"));
}

} // namespace
