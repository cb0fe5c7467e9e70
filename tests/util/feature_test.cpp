/*
 * Tests the feature questions that read yes-or-no keys from the default or live settings file,
 * asking each in a child process so no answer cached earlier carries over. Most questions read
 * only the default file and keep their first answer for the rest of the process, even when the
 * file changes or could not be read. Two questions also record their answer in marker files in
 * /tmp, which later processes consult before the settings; a marker counts only as a root-owned
 * regular file with one name that others or a foreign group cannot write, and planted links, user
 * files and writable files are neither believed nor written through. The last tests cover
 * QLIBCTtySetup on a bad descriptor, a plain file and a pseudo-terminal.
 */
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <tuple>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {

// The default file is what the cached questions read; the live file is read only by the systemdr
// question.
constexpr const char *kDefaults = QLIBC_SZF_QUORINFO_CONF_DEFAULT;
constexpr const char *kLive = QLIBC_SZF_QUORINFO_CONF;
// Non-root owner for planted markers that must not count.
constexpr uid_t kUser = 1234;

// Each question is asked in a child process, which meets every cache unanswered.
using harness::InChild;

// A null text deletes the file, so a case can ask with the settings missing.
void SetConf(const char *path, const char *text)
{
	if (text)
		harness::WriteText(path, text);
	else
		unlink(path);
}

// Leftover markers would decide the dual-head and systemdr answers ahead of the settings, so cases
// start without them.
void RemoveMarkers()
{
	for (const char *m : {QLIBC_SZF_DUALHEAD_MARKER, QLIBC_SZF_NOT_DUALHEAD_MARKER, QLIBC_SZF_SYSTEMDR_RUNNING_MARKER,
			      QLIBC_SZF_SYSTEMDR_NOT_RUNNING_MARKER})
		unlink(m);
}

// The line key=yes makes fn answer 1.
struct Feature {
	const char *name;
	int (*fn)(void);
	const char *key;
	const char *yes; // a value that counts as yes
};

// Every question answered once per process.
const Feature kCached[] = {
	{"OruZms", QLIBCConfIsOruZms, "oru_zms", "yes"},
	{"Usbtorv", QLIBCConfIsUsbtorv, "usbtorv", "yes"},
	{"SupportRaid", QLIBCConfSupportRaid, "supportraid", "yes"},
	{"SupportDiskCompatibility", QLIBCConfSupportDiskCompatibility, "support_disk_compatibility", "yes"},
	{"SupportQuordriveAbility", QLIBCConfSupportQuordriveAbility, "support_quordrive_ability", "yes"},
	{"IsBlockM2Sata", QLIBCConfIsBlockM2Sata, "blockm2sata", "yes"},
	{"IsRootOnIsolatedDisk", QLIBCConfIsRootOnIsolatedDisk, "root_on_isolated_disk", "yes"},
	{"SupportDiskStatusDebug", QLIBCConfSupportDiskStatusDebug, "support_disk_status_debug", "yes"},
	{"SupportMultipath", QLIBCConfSupportMultipath, "support_multipath", "yes"},
	{"SupportSas", QLIBCConfSupportSas, "supportsas", "yes"},
	{"SupportUart2", QLIBCConfSupportUart2, "supportuart2", "yes"},
	{"IsVirtualMachine", QLIBCConfIsVirtualMachine, "quorbios", "vplatc"},
	{"SupportDualHead", QLIBCConfSupportDualHead, "support_dual_head", "yes"},
};

// For example Line("supportsas", "yes") gives "supportsas=yes\n".
std::string Line(const char *key, const char *value)
{
	return std::string(key) + "=" + value + "\n";
}

TEST(Feature, EachQuestionAnswersFromItsKey)
{
	for (const auto &f : kCached) {
		SCOPED_TRACE(f.name);
		// The key alone, the key among other lines, a no value, an empty file, and the key behind
		// a prefix that must not match, such as "xsupportsas=yes".
		for (auto [text, want] : {std::pair<std::string, int>{Line(f.key, f.yes), 1},
					  {"other=1\n" + Line(f.key, f.yes) + "more=2\n", 1},
					  {Line(f.key, "no"), 0},
					  {"", 0},
					  {"x" + Line(f.key, f.yes), 0}}) {
			SCOPED_TRACE(text);
			RemoveMarkers();
			SetConf(kDefaults, text.c_str());
			EXPECT_EQ(InChild(f.fn), want);
		}
		// The live file does not count for these, and a missing file is a plain no.
		RemoveMarkers();
		SetConf(kDefaults, nullptr);
		SetConf(kLive, Line(f.key, f.yes).c_str());
		EXPECT_EQ(InChild(f.fn), 0);
		SetConf(kLive, nullptr);
	}
}

TEST(Feature, ValueTests)
{
	const struct {
		int (*fn)(void);
		const char *value;
		int result;
	} cases[] = {
		// yes-test: "yes" in any case, in a five-byte buffer.
		{QLIBCConfSupportRaid, "YES", 1},
		{QLIBCConfSupportRaid, "\"Yes\"", 1},
		{QLIBCConfSupportRaid, "yess", 0},
		{QLIBCConfSupportRaid, "yesss", 0},
		{QLIBCConfSupportSas, "yEs", 1},
		// exact tests
		{QLIBCConfSupportUart2, "YES", 0},
		{QLIBCConfSupportUart2, " \"yes\" ", 1},
		{QLIBCConfIsOruZms, "YES", 0},
		{QLIBCConfIsOruZms, "yes!", 0},
		{QLIBCConfIsOruZms, "yesyesyesyesyesyes", 0}, // too long for its buffer
		{QLIBCConfIsVirtualMachine, "vplata64", 1},
		{QLIBCConfIsVirtualMachine, "vplatb64", 1},
		{QLIBCConfIsVirtualMachine, "VPLATC", 0},
		{QLIBCConfIsVirtualMachine, "vplatc64", 0},
		{QLIBCConfIsVirtualMachine, "vplat", 0},
		// check-test: "yes" in any case
		{QLIBCConfSupportDualHead, "YES", 1},
		{QLIBCConfSupportDualHead, "yess", 0},
	};
	// The key is found by matching the function pointer in kCached, so every function in cases
	// must appear there.
	for (const auto &c : cases) {
		const Feature *f = nullptr;
		for (const auto &k : kCached)
			if (k.fn == c.fn)
				f = &k;
		ASSERT_NE(f, nullptr);
		SCOPED_TRACE(std::string(f->name) + " = " + c.value);
		RemoveMarkers();
		SetConf(kDefaults, Line(f->key, c.value).c_str());
		EXPECT_EQ(InChild(c.fn), c.result);
	}
}

// Two answers in one process: before and after the settings change.
int TwoAnswers(int (*fn)(void), const char *before, const char *after, const char *path = kDefaults)
{
	// The first answer is weighted by 2, so 3 means yes twice, 2 yes then no, 1 no then yes, and 0
	// no twice.
	return InChild([&] {
		SetConf(path, before);
		int first = fn();
		SetConf(path, after);
		// Removing markers between the calls leaves only the in-process cache able to repeat the
		// first answer.
		RemoveMarkers();
		int second = fn();
		return first * 2 + second;
	});
}

TEST(Feature, AnsweredOncePerProcess)
{
	for (const auto &f : kCached) {
		SCOPED_TRACE(f.name);
		const std::string yes = Line(f.key, f.yes), no = Line(f.key, "no");
		RemoveMarkers();
		// Yes then no, and yes then a deleted file, both give 3 because the second call repeats
		// the first answer.
		EXPECT_EQ(TwoAnswers(f.fn, yes.c_str(), no.c_str()), 3);
		RemoveMarkers();
		EXPECT_EQ(TwoAnswers(f.fn, yes.c_str(), nullptr), 3);
		RemoveMarkers();
		EXPECT_EQ(TwoAnswers(f.fn, no.c_str(), yes.c_str()), 0);
		// A failed read is not retried either.
		RemoveMarkers();
		EXPECT_EQ(TwoAnswers(f.fn, nullptr, yes.c_str()), 0);
	}
}

TEST(Feature, SystemdrRunningAsksTheLiveFileEveryTime)
{
	const std::string yes = Line("runsystemdr", "yes"), no = Line("runsystemdr", "no");
	// Results 2 and 1 show the live file is read on each call.
	EXPECT_EQ(TwoAnswers(QLIBCConfSystemdrRunning, yes.c_str(), no.c_str(), kLive), 2);
	EXPECT_EQ(TwoAnswers(QLIBCConfSystemdrRunning, no.c_str(), yes.c_str(), kLive), 1);
	RemoveMarkers();
	SetConf(kLive, nullptr);
	// A yes in the default file alone gives 0; this question does not read it.
	SetConf(kDefaults, yes.c_str());
	EXPECT_EQ(InChild(QLIBCConfSystemdrRunning), 0);
	SetConf(kLive, "runsystemdr=\"Yes\"\n");
	// The previous call left a no marker, which would answer 0 before the live file is read.
	RemoveMarkers();
	EXPECT_EQ(InChild(QLIBCConfSystemdrRunning), 1);
}

// The two questions remembered in /tmp.
struct MarkerFeature {
	// conf is the settings file the question reads; the two markers are where its answer is
	// recorded.
	const char *name;
	int (*fn)(void);
	const char *conf;
	const char *key;
	const char *yesMarker;
	const char *noMarker;
};

const MarkerFeature kMarkerFeatures[] = {
	{"SupportDualHead", QLIBCConfSupportDualHead, kDefaults, "support_dual_head", QLIBC_SZF_DUALHEAD_MARKER,
	 QLIBC_SZF_NOT_DUALHEAD_MARKER},
	{"SystemdrRunning", QLIBCConfSystemdrRunning, kLive, "runsystemdr", QLIBC_SZF_SYSTEMDR_RUNNING_MARKER,
	 QLIBC_SZF_SYSTEMDR_NOT_RUNNING_MARKER},
};

// What stands at a marker's path before the call.
enum class Marker { None, Root, User, Link, Dangling, HardLink, RootOpenToAll, RootOpenToGroup };

constexpr const char *kLinkTarget = "/tmp/real";  // a root file a link points at
constexpr const char *kDangleTarget = "/tmp/victim"; // where a dangling link points

// HardLink gives the marker a second name for kLinkTarget, so its link count is 2; RootOpenToGroup
// needs the chown because Plant leaves the group as root's.
void Plant(const char *path, Marker m)
{
	using harness::Planted;
	switch (m) {
	case Marker::None:
		return;
	case Marker::Root:
		return harness::Plant(path, Planted::File);
	case Marker::User:
		return harness::Plant(path, Planted::File, {.owner = kUser});
	case Marker::Link:
		return harness::Plant(path, Planted::Link, {.other = kLinkTarget});
	case Marker::Dangling:
		return harness::Plant(path, Planted::Link, {.other = kDangleTarget});
	case Marker::HardLink:
		return harness::Plant(path, Planted::SecondName, {.other = kLinkTarget});
	case Marker::RootOpenToAll:
		return harness::Plant(path, Planted::File, {.mode = 0666});
	case Marker::RootOpenToGroup: // of another group: root's own group may write
		harness::Plant(path, Planted::File, {.mode = 0620});
		ASSERT_EQ(chown(path, 0, 1000), 0);
		return;
	}
}

// Taken with lstat, so a link is recorded as itself, not its target.
struct Snapshot {
	bool exists = false;
	struct stat st = {};
};

Snapshot Look(const char *path)
{
	Snapshot s;
	s.exists = lstat(path, &s.st) == 0;
	return s;
}

// Same inode, mode, owner and size means the entry was neither replaced nor written to.
void ExpectSame(const Snapshot &a, const Snapshot &b)
{
	ASSERT_EQ(a.exists, b.exists);
	if (!a.exists)
		return;
	EXPECT_EQ(a.st.st_ino, b.st.st_ino);
	EXPECT_EQ(a.st.st_mode, b.st.st_mode);
	EXPECT_EQ(a.st.st_uid, b.st.st_uid);
	EXPECT_EQ(a.st.st_size, b.st.st_size);
}

// Created markers are empty root-owned regular files with mode 0644, although the child runs under
// umask 077.
void ExpectCreatedMarker(const char *path)
{
	struct stat st;
	ASSERT_EQ(lstat(path, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_uid, 0u);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(st.st_size, 0);
}

TEST(Feature, MarkersDecideOnlyWhenRootOwnedRegularFiles)
{
	// Which marker the call must create; kNone means both must look as before.
	enum Created { kNone, kYes, kNo };
	const struct {
		const char *name;
		Marker yes, no;
		const char *value; // nullptr: no settings file
		int result;
		Created created;
		// Whether a failed touch must be logged for the marker of the answer given.
		bool failedTouch;
	} cases[] = {
		{"settings yes", Marker::None, Marker::None, "yes", 1, kYes, false},
		{"settings no", Marker::None, Marker::None, "no", 0, kNo, false},
		{"no settings file", Marker::None, Marker::None, nullptr, 0, kNo, false},
		{"yes marker beats settings", Marker::Root, Marker::None, "no", 1, kNone, false},
		{"yes marker without settings", Marker::Root, Marker::None, nullptr, 1, kNone, false},
		{"no marker beats settings", Marker::None, Marker::Root, "yes", 0, kNone, false},
		{"yes marker looked at first", Marker::Root, Marker::Root, "no", 1, kNone, false},
		{"user's yes marker ignored", Marker::User, Marker::None, "no", 0, kNo, false},
		{"user's no marker ignored", Marker::None, Marker::User, "yes", 1, kYes, false},
		{"linked yes marker ignored", Marker::Link, Marker::None, "no", 0, kNo, false},
		{"linked no marker ignored", Marker::None, Marker::Link, "yes", 1, kYes, false},
		{"hard-linked yes marker ignored", Marker::HardLink, Marker::None, "no", 0, kNo, false},
		{"hard-linked no marker ignored", Marker::None, Marker::HardLink, "yes", 1, kYes, false},
		{"writable-by-all yes marker ignored", Marker::RootOpenToAll, Marker::None, "no", 0, kNo, false},
		{"writable-by-group no marker ignored", Marker::None, Marker::RootOpenToGroup, "yes", 1, kYes, false},
		{"writable marker not taken over", Marker::RootOpenToAll, Marker::None, "yes", 1, kNone, true},
		{"user's file not taken over", Marker::User, Marker::None, "yes", 1, kNone, true},
		{"link not followed to create", Marker::Dangling, Marker::None, "yes", 1, kNone, true},
		{"link not followed to a file", Marker::None, Marker::Link, "no", 0, kNone, true},
	};
	// Opened once here; the children log into it and it is cleared before each case.
	harness::LogCapture log("/dev/log");
	for (const auto &f : kMarkerFeatures) {
		for (const auto &c : cases) {
			SCOPED_TRACE(std::string(f.name) + ": " + c.name);
			RemoveMarkers();
			unlink(kDangleTarget);
			harness::WriteText(kLinkTarget, "keep");
			// The Line temporary lives until the end of the full expression, which includes the
			// call.
			SetConf(f.conf, c.value ? Line(f.key, c.value).c_str() : nullptr);
			Plant(f.yesMarker, c.yes);
			Plant(f.noMarker, c.no);
			const Snapshot yesBefore = Look(f.yesMarker), noBefore = Look(f.noMarker);
			log.Clear();

			// A restrictive umask must not change the markers' mode.
			EXPECT_EQ(InChild([&] {
					  umask(077);
					  return f.fn();
				  }),
				  c.result);

			if (c.created == kYes)
				ExpectCreatedMarker(f.yesMarker);
			else
				ExpectSame(yesBefore, Look(f.yesMarker));
			if (c.created == kNo)
				ExpectCreatedMarker(f.noMarker);
			else
				ExpectSame(noBefore, Look(f.noMarker));
			// The link target keeps its text and the dangling target stays absent, so no case
			// wrote through a link.
			EXPECT_EQ(harness::ReadText(kLinkTarget), "keep");
			EXPECT_FALSE(Look(kDangleTarget).exists);
			// For example result 1 with a planted writable yes marker must log a failure naming
			// the yes marker.
			const char *touched = c.result ? f.yesMarker : f.noMarker;
			EXPECT_EQ(log.Has(std::string("Failed to touch '") + touched + "'"), c.failedTouch);
		}
	}
}

TEST(Feature, MarkerRemembersTheAnswerForOtherProcesses)
{
	for (const auto &f : kMarkerFeatures) {
		SCOPED_TRACE(f.name);
		for (auto [first, second, want] : {std::tuple<const char *, const char *, int>{"yes", "no", 1},
						   {"no", "yes", 0}}) {
			RemoveMarkers();
			SetConf(f.conf, Line(f.key, first).c_str());
			// Each call is a fresh process, so only the marker left by the first can keep the
			// answer when the settings change or vanish.
			EXPECT_EQ(InChild(f.fn), want);
			SetConf(f.conf, Line(f.key, second).c_str());
			EXPECT_EQ(InChild(f.fn), want);
			SetConf(f.conf, nullptr);
			EXPECT_EQ(InChild(f.fn), want);
		}
	}
}

TEST(TtySetup, RefusesANegativeDescriptor)
{
	// What a caller passes on when the port cannot be opened.
	int fd = open("/dev/ttyS1", O_RDWR | O_NOCTTY);
	// The test needs this open to fail, so its negative result is what gets passed on.
	ASSERT_LT(fd, 0);
	EXPECT_EQ(QLIBCTtySetup(fd), -1);
	EXPECT_EQ(QLIBCTtySetup(-1), -1);
}

TEST(TtySetup, NonTerminalStillSucceeds)
{
	// The settings cannot be read or applied; the result is still 0.
	harness::WriteText("/tmp/plain", "");
	int fd = open("/tmp/plain", O_RDWR);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(QLIBCTtySetup(fd), 0);
	close(fd);
}

TEST(TtySetup, SetsLineModeOnATerminal)
{
	// A pseudo-terminal keeps the settings a serial line would take.
	int master = posix_openpt(O_RDWR | O_NOCTTY);
	if (master < 0)
		GTEST_SKIP() << "no pseudo-terminals: " << strerror(errno);
	// grantpt and unlockpt must succeed before the slave named by ptsname can be opened.
	ASSERT_EQ(grantpt(master), 0);
	ASSERT_EQ(unlockpt(master), 0);
	int fd = open(ptsname(master), O_RDWR | O_NOCTTY);
	ASSERT_GE(fd, 0);

	struct termios before;
	ASSERT_EQ(tcgetattr(fd, &before), 0);
	// The slave is first set opposite to the expected result: 7 data bits, two stop bits, parity,
	// hardware flow control, local modes on, 115200 baud.
	before.c_cflag &= ~(CSIZE | CLOCAL | CREAD);
	before.c_cflag |= CS7 | CSTOPB | PARENB | CRTSCTS;
	before.c_lflag |= ECHO | ICANON | ISIG | IEXTEN;
	before.c_iflag = ICRNL | IXON;
	before.c_oflag = OPOST | ONLCR;
	cfsetispeed(&before, B115200);
	cfsetospeed(&before, B115200);
	ASSERT_EQ(tcsetattr(fd, TCSANOW, &before), 0);
	// Reading back keeps what the pseudo-terminal accepted, so the flag comparisons below use
	// accepted values, not requested ones.
	ASSERT_EQ(tcgetattr(fd, &before), 0);

	EXPECT_EQ(QLIBCTtySetup(fd), 0);

	struct termios after;
	ASSERT_EQ(tcgetattr(fd, &after), 0);
	// Expected: 9600 baud both ways, 8 data bits, one stop bit, no parity or hardware flow,
	// receiver on with modem lines ignored, all local modes off, input and output flags unchanged.
	EXPECT_EQ(cfgetispeed(&after), static_cast<speed_t>(B9600));
	EXPECT_EQ(cfgetospeed(&after), static_cast<speed_t>(B9600));
	EXPECT_EQ(after.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
	EXPECT_EQ(after.c_cflag & (CSTOPB | PARENB | CRTSCTS), 0u);
	EXPECT_EQ(after.c_cflag & (CREAD | CLOCAL), static_cast<tcflag_t>(CREAD | CLOCAL));
	EXPECT_EQ(after.c_lflag, 0u);
	EXPECT_EQ(after.c_iflag, before.c_iflag);
	EXPECT_EQ(after.c_oflag, before.c_oflag);
	close(fd);
	close(master);
}

} // namespace
