// The pre-upgrade check: the verdict file byte for byte, one case per hard check.
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "peer/fake_peer.h"
#include "plant.h"
#include "quorsdk/fs.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_precheck.h"

namespace fs = std::filesystem;

namespace {

using harness::ReadText;
using harness::WriteText;

constexpr const char *kVerdict = "/tmp/customized_reason";
constexpr const char *kStrings = "/patch/texts/enu/strings";
constexpr const char *kCalls = "/tmp/calls";
constexpr const char *kDzmsCtl = "/var/packages/Docker/target/tool/dzmsctl";
constexpr unsigned long long kMiB = 1ULL << 20;

const std::string kTexts = "[general]\n"
			   "not_enough_version=Please upgrade to %s first.\n"
			   "full_volume_desc=LUN volume full\n"
			   "ldap_with_qha_desc=LDAP server on a cluster\n"
			   "[package]\n"
			   "not_supported_pkg_for_qha=Remove %s first.\n"
			   "block_new_zms_dr_desc=DR active\n"
			   "ZMS7_not_support_dzms=DZMS present\n"
			   "update_to_new_reelmarch=Update Reelmarch on %s before %s.\n"
			   "must_read_description_short=Please read\n";

const std::string kNoWarnings = "leading_note=Please read\ncan_continue=yes\nreason=\n";

// A tool stand-in: appends its name and arguments to the call log and exits
// with the number in /tmp/<name>.exit, 1 when there is none. It ignores
// SIGTERM, and never ends when told to stall (peer::StallLine).
std::string StandIn(const std::string &name)
{
	return "#!/bin/sh\ntrap '' TERM\necho \"" + name + " $*\" >> /tmp/calls\n" +
	       peer::StallLine(name, "before") + "code=1\n[ -f /tmp/" + name + ".exit ] && read code < /tmp/" + name +
	       ".exit\nexit $code\n";
}

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	box.AddTool("/usr/quor/bin/quorpkg", StandIn("quorpkg"));
	box.AddTool(kDzmsCtl, StandIn("dzmsctl"));
	if (test.find("Stalled") != std::string::npos)
		box.AddTool("/bin/tar", StandIn("tar"));
	// Service configurations live under /usr, which the host gives read-only.
	box.AddTmpfs("/usr/quor/etc", 1ULL << 20);
}

namespace {

void Installed(int major, int minor, int build, const std::string &osName = "")
{
	WriteText("/etc.defaults/VERSION", "majorversion=" + std::to_string(major) + "\nminorversion=" +
						   std::to_string(minor) + "\nbuildphase=GM\nbuildnumber=" +
						   std::to_string(build) + "\nproductversion=x\n");
	WriteText("/etc.defaults/quorinfo.conf",
		  "unique=quor_model\n" + (osName.empty() ? "" : "os_name=" + osName + "\n"));
}

void ClusterActive()
{
	WriteText("/tmp/.ha.running", "");
	WriteText("/tmp/ha_role_active", "");
}

void Answer(const std::string &tool, int code)
{
	WriteText("/tmp/" + tool + ".exit", std::to_string(code) + "\n");
}

void LdapEnabled()
{
	WriteText("/usr/quor/etc/quorservice.d/ldap-server.cfg",
		  R"({"auto_start":"yes","init_job_map":{"upstart":["ldap"]}})");
}

void DrRunning()
{
	WriteText("/etc/quorinfo.conf", "runsystemdr=yes\n");
}

void Reelmarch(const std::string &version)
{
	WriteText("/var/packages/Reelmarch/INFO", version.empty() ? "package=Reelmarch\n" : "version=" + version + "\n");
}

// /volume1 in the volume table on a tmpfs of bytes, a LUN file at conf
// (relative to the volume) holding text.
void LunVolume(unsigned long long bytes, const std::string &conf, const std::string &text)
{
	fs::create_directories("/volume1");
	std::string data = "size=" + std::to_string(bytes);
	ASSERT_EQ(mount("vol", "/volume1", "tmpfs", 0, data.c_str()), 0) << strerror(errno);
	WriteText("/run/quorstorage/volumetab", "/dev/md2 /volume1 normal none loc-internal cnr-internal\n");
	WriteText("/volume1/" + conf, text);
}

const unsigned long long kPage = static_cast<unsigned long long>(sysconf(_SC_PAGESIZE));

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

std::optional<std::string> Verdict()
{
	if (!Exists(kVerdict))
		return std::nullopt;
	return ReadText(kVerdict);
}

// Nothing of the private verdict file is left behind in /tmp.
std::vector<std::string> Leftovers()
{
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator("/tmp"))
		if (e.path().filename().string().rfind("customized_reason.", 0) == 0)
			names.push_back(e.path().string());
	return names;
}

class PreCheck : public testing::Test {
protected:
	void SetUp() override
	{
		Installed(6, 2, 7321);
		WriteText(kStrings, kTexts);
		// The soft phase reads the patch's identity; its packages fit anywhere.
		WriteText("/patch/VERSION", "unique=quor_model\nmajorversion=7\nminorversion=0\nbuildphase=GM\n"
					    "productversion=7.0\nbuildnumber=40000\nextractsize=1\n"
					    "packageextractsize=1\nindexdbextractsize=1\nquorhdpackimgextractsize=1\n");
		snprintf(gszProgramPath, sizeof(gszProgramPath), "%s", "/patch/updater");
		snprintf(gszLanguage, sizeof(gszLanguage), "%s", "enu");
		log = std::make_unique<harness::LogCapture>("/dev/log");
	}

	// The message (or a message starting with text) at error level.
	void ExpectLogged(const std::string &text, bool prefix = false)
	{
		auto entry = log->Find(text, !prefix);
		ASSERT_TRUE(entry.has_value()) << text;
		EXPECT_EQ(LOG_PRI(entry->priority), LOG_ERR) << text;
	}

	std::unique_ptr<harness::LogCapture> log;
};

// One condition of the installed system and what the check makes of it.
struct Row {
	const char *name;
	void (*arrange)();
	int result;
	std::optional<std::string> verdict; // nullopt: no verdict file
	const char *logged;                 // closing message, or nullptr
	const char *calls;                  // the stand-ins' call log
	bool loggedPrefix = false;          // logged is the start of the message
};

const char *const kDzmsCall = "dzmsctl --check-dzms-exist\n";
const char *const kClusterCalls = "quorpkg version Exaplot\ndzmsctl --check-dzms-exist\n";

std::string Blocked(const std::string &reason)
{
	return "can_continue=no\nreason=" + reason + "\n";
}

const Row kRows[] = {
	{"Build7300", [] { Installed(6, 2, 7300); }, 62, Blocked("Please upgrade to ZMS 6.0-7321 first."),
	 "Version not enough", ""},
	{"Build7321", [] { Installed(6, 2, 7321); }, 0, kNoWarnings, nullptr, kDzmsCall},
	{"LunVolumeAt100MiB",
	 [] {
		 LunVolume(100 * kMiB + kPage, "@iSCSITrg/iscsi_lun.conf", "[lun1]\nsize=1\n");
		 ASSERT_EQ(QUORFSGetFSAvailSize("/volume1"), 100 * kMiB);
	 },
	 62, Blocked("LUN volume full<br>[/volume1]"),
	 "Failed to pass free volume space hard check for iSCSI LUN updater.", ""},
	{"LunVolumeOnePageMore",
	 [] {
		 LunVolume(100 * kMiB + 2 * kPage, "@iSCSITrg/iscsi_lun.conf", "[lun1]\n");
		 ASSERT_EQ(QUORFSGetFSAvailSize("/volume1"), 100 * kMiB + kPage);
	 },
	 0, kNoWarnings, nullptr, kDzmsCall},
	{"LunConfInOlderPlace", [] { LunVolume(kMiB, "@iSCSI/LUN/iscsi_lun.conf", "[lun1]\n"); }, 62,
	 Blocked("LUN volume full<br>[/volume1]"), "Failed to pass free volume space hard check for iSCSI LUN updater.",
	 ""},
	{"LunConfWithoutSection", [] { LunVolume(kMiB, "@iSCSITrg/iscsi_lun.conf", "size=1\n"); }, 0, kNoWarnings,
	 nullptr, kDzmsCall},
	{"LdapOnCluster",
	 [] {
		 Installed(7, 0, 15016);
		 ClusterActive();
		 LdapEnabled();
	 },
	 62, Blocked("LDAP server on a cluster<br>"), "Failed to check ldap server enable state.", ""},
	{"LdapOnClusterNewerBuild",
	 [] {
		 Installed(7, 0, 15017);
		 ClusterActive();
		 LdapEnabled();
	 },
	 0, kNoWarnings, nullptr, kClusterCalls},
	{"LdapWithoutCluster", [] { LdapEnabled(); }, 0, kNoWarnings, nullptr, kDzmsCall},
	{"ExaplotOnCluster",
	 [] {
		 ClusterActive();
		 Answer("quorpkg", 0);
	 },
	 62, Blocked("Remove Exaplot first."), "Failed to check if any conflict pkg exists.", "quorpkg version Exaplot\n"},
	{"ExaplotWithoutCluster", [] { Answer("quorpkg", 0); }, 0, kNoWarnings, nullptr, kDzmsCall},
	{"DisasterRecovery", [] { DrRunning(); }, 62, Blocked("DR active<br>"),
	 "Failed to upgrade due to some reason in Z9DR.", ""},
	{"DisasterRecoverySkipped",
	 [] {
		 DrRunning();
		 WriteText("/tmp/.skip_dr_upgrade_check", "");
	 },
	 0, kNoWarnings, nullptr, kDzmsCall},
	{"DisasterRecoverySkipMarkerWritableByOthers",
	 [] {
		 DrRunning();
		 WriteText("/tmp/.skip_dr_upgrade_check", "", 0666);
	 },
	 62, Blocked("DR active<br>"), "Failed to upgrade due to some reason in Z9DR.", ""},
	{"DisasterRecoverySkipMarkerNotRoots",
	 [] {
		 DrRunning();
		 WriteText("/tmp/.skip_dr_upgrade_check", "");
		 ASSERT_EQ(chown("/tmp/.skip_dr_upgrade_check", 1000, 1000), 0);
	 },
	 62, Blocked("DR active<br>"), "Failed to upgrade due to some reason in Z9DR.", ""},
	{"DisasterRecoverySkipMarkerSecondName",
	 [] {
		 DrRunning();
		 WriteText("/tmp/skip-elsewhere", "");
		 ASSERT_EQ(link("/tmp/skip-elsewhere", "/tmp/.skip_dr_upgrade_check"), 0);
	 },
	 62, Blocked("DR active<br>"), "Failed to upgrade due to some reason in Z9DR.", ""},
	{"DisasterRecoverySkipMarkerLink",
	 [] {
		 DrRunning();
		 WriteText("/etc/skip", "");
		 fs::create_symlink("/etc/skip", "/tmp/.skip_dr_upgrade_check");
	 },
	 62, Blocked("DR active<br>"), "Failed to upgrade due to some reason in Z9DR.", ""},
	{"Dzms", [] { Answer("dzmsctl", 0); }, 62, Blocked("DZMS present"), "Failed to upgrade because DZMS exists.",
	 kDzmsCall},
	{"Reelmarch1554", [] { Reelmarch("2.4.1-1554"); }, 62, Blocked("Update Reelmarch on ZMS before ZMS."),
	 "Version not enough: Reelmarch", kDzmsCall},
	{"ReelmarchWithoutBuild", [] { Reelmarch("2.4.1"); }, 62, Blocked("Update Reelmarch on ZMS before ZMS."),
	 "Version not enough: Reelmarch", kDzmsCall},
	{"ReelmarchOsName",
	 [] {
		 Installed(6, 2, 7321, "QOS");
		 Reelmarch("2.4.1-10");
	 },
	 62, Blocked("Update Reelmarch on QOS before QOS."), "Version not enough: Reelmarch", kDzmsCall},
	{"Reelmarch1555", [] { Reelmarch("2.4.1-1555"); }, 0, kNoWarnings, nullptr, kDzmsCall},
	{"ReelmarchWithoutVersion", [] { Reelmarch(""); }, 62, std::nullopt, "Failed to parse version to update",
	 kDzmsCall},
	{"TextsAreNotFormats",
	 [] {
		 Installed(6, 2, 7300);
		 WriteText(kStrings, "not_enough_version=%n%x %s%d %% %s 100%.\n");
	 },
	 62, Blocked("%n%x ZMS 6.0-7321%d %  100%."), "Version not enough", ""},
	// Without its text the first check lets the old build on; the soft phase
	// rewrites both keys in place and adds its note.
	{"MissingText",
	 [] {
		 Installed(6, 2, 7300);
		 WriteText(kStrings, "must_read_description_short=Please read\n");
	 },
	 0, "can_continue=yes\nreason=\nleading_note=Please read\n", "Failed to find key [", kDzmsCall, true},
	{"NoMessageTable",
	 [] {
		 Installed(6, 2, 7300);
		 fs::remove(kStrings);
	 },
	 62, std::nullopt, nullptr, ""},
	{"NoInstalledIdentity", [] { fs::remove("/etc.defaults/VERSION"); }, 62, std::nullopt,
	 "Failed to parse version to update", ""},
	{"PlantedLinkReplaced",
	 [] {
		 Installed(6, 2, 7300);
		 WriteText("/etc/victim", "kept\n");
		 fs::remove(kVerdict);
		 fs::create_symlink("/etc/victim", kVerdict);
	 },
	 62, Blocked("Please upgrade to ZMS 6.0-7321 first."), "Version not enough", ""},
};

// Rows print as their names in test listings.
void PrintTo(const Row &row, std::ostream *os)
{
	*os << row.name;
}

class PreCheckRow : public PreCheck, public testing::WithParamInterface<Row> {};

TEST_P(PreCheckRow, VerdictExitAndCalls)
{
	const Row &row = GetParam();
	// An earlier verdict never survives a run that gets past the start.
	WriteText(kVerdict, "can_continue=no\nreason=old\n");
	ASSERT_NO_FATAL_FAILURE(row.arrange());
	EXPECT_EQ(UPDTPreUpgradeCheck(), row.result);
	EXPECT_EQ(Verdict(), row.verdict);
	if (row.logged) {
		ASSERT_NO_FATAL_FAILURE(ExpectLogged(row.logged, row.loggedPrefix));
	}
	EXPECT_EQ(ReadText(kCalls), row.calls);
	EXPECT_EQ(Leftovers(), std::vector<std::string>{});
	if (row.verdict) {
		struct stat st;
		ASSERT_EQ(lstat(kVerdict, &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_mode & 07777, 0644u);
	}
	if (Exists("/etc/victim")) {
		EXPECT_EQ(ReadText("/etc/victim"), "kept\n");
	}
}

INSTANTIATE_TEST_SUITE_P(HardChecks, PreCheckRow, testing::ValuesIn(kRows),
			 [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST_F(PreCheck, RequiredVersionByInstalledRelease)
{
	struct {
		int major, minor, build;
		const char *os;
		const char *reason;
	} cases[] = {
		{6, 2, 7300, "", "Please upgrade to ZMS 6.0-7321 first."},
		{6, 2, 7320, "", "Please upgrade to ZMS 6.0-7321 first."},
		{5, 2, 5000, "", "Please upgrade to ZMS 5.2-5565 first."},
		{5, 0, 5564, "", "Please upgrade to ZMS 5.2-5565 first."},
		{5, 0, 5565, "", "Please upgrade to ZMS 6.0-7321 first."},
		{4, 2, 3000, "", "Please upgrade to ZMS 4.3 first."},
		{4, 3, 3000, "", "Please upgrade to ZMS 5.0 first."},
		{4, 99, 3000, "", "Please upgrade to ZMS 5.0 first."},
		{2, 0, 1000, "", "Please upgrade to ZMS 2.1 first."},
		{2, 1, 1000, "QOS", "Please upgrade to QOS 4.3 first."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + "-" + std::to_string(c.build));
		Installed(c.major, c.minor, c.build, c.os);
		log->Clear();
		EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
		EXPECT_EQ(Verdict(), Blocked(c.reason));
		ASSERT_NO_FATAL_FAILURE(ExpectLogged("orgZMSVersion=" + std::to_string(c.major * 100 + c.minor)));
	}
}

// Every hard check would fail: the earliest one decides, and clearing it
// hands the verdict to the next, in the checks' order.
TEST_F(PreCheck, FirstFailingCheckDecides)
{
	Installed(6, 2, 7300);
	ASSERT_NO_FATAL_FAILURE(LunVolume(kMiB, "@iSCSITrg/iscsi_lun.conf", "[lun1]\n"));
	ClusterActive();
	LdapEnabled();
	Answer("quorpkg", 0);
	DrRunning();
	Answer("dzmsctl", 0);
	Reelmarch("2.4.1");

	const std::string kPkg = "quorpkg version Exaplot\n";
	struct {
		const char *check;
		int result;
		std::string verdict;
		std::string calls;
		void (*clear)();
	} steps[] = {
		{"build", 62, Blocked("Please upgrade to ZMS 6.0-7321 first."), "", [] { Installed(6, 2, 7321); }},
		{"lun", 62, Blocked("LUN volume full<br>[/volume1]"), "",
		 [] { fs::remove("/volume1/@iSCSITrg/iscsi_lun.conf"); }},
		{"ldap", 62, Blocked("LDAP server on a cluster<br>"), "",
		 [] { fs::remove("/usr/quor/etc/quorservice.d/ldap-server.cfg"); }},
		{"package", 62, Blocked("Remove Exaplot first."), kPkg, [] { Answer("quorpkg", 1); }},
		{"dr", 62, Blocked("DR active<br>"), kPkg, [] { WriteText("/tmp/.skip_dr_upgrade_check", ""); }},
		{"dzms", 62, Blocked("DZMS present"), kPkg + kDzmsCall, [] { Answer("dzmsctl", 1); }},
		{"reelmarch", 62, Blocked("Update Reelmarch on ZMS before ZMS."), kPkg + kDzmsCall,
		 [] { Reelmarch("2.4.1-1555"); }},
		{"none", 0, kNoWarnings, kPkg + kDzmsCall, nullptr},
	};
	for (const auto &s : steps) {
		SCOPED_TRACE(s.check);
		fs::remove(kCalls);
		EXPECT_EQ(UPDTPreUpgradeCheck(), s.result);
		EXPECT_EQ(Verdict(), s.verdict);
		EXPECT_EQ(ReadText(kCalls), s.calls);
		if (s.clear)
			s.clear();
	}
}

// A child of -p that never ends (a tool that never answers, a tar that never
// finishes the databases' unpack) is killed with what it started once its
// deadline passes, on a clock twenty times faster: -p ends, the check the
// child belongs to fails rather than passing on a status never given, and
// nothing is left held: the next -p runs to its end.
TEST_F(PreCheck, StalledChildIsKilledAtItsDeadline)
{
	if (access(peer::kFaketime, R_OK) != 0)
		GTEST_SKIP() << "no libfaketime at " << peer::kFaketime;
	// The message table and the patch's identity lie beside the program.
	fs::create_symlink(UPDATER_BIN, "/patch/updater");
	fs::create_directories("/run/fake");
	const struct {
		const char *stall; // stand-in, its first argument, when
		void (*arrange)();
		int result;
		std::optional<std::string> verdict;
		const char *killed;
		const char *logged;
		const char *calls; // how the call log starts
	} cases[] = {
		{"quorpkg version before", ClusterActive, 62, std::nullopt,
		 "/usr/quor/bin/quorpkg version did not end within 60 seconds, killed",
		 "Cannot tell whether Exaplot is installed", "quorpkg version Exaplot\n"},
		{"dzmsctl --check-dzms-exist before", [] {}, 62, std::nullopt,
		 "/var/packages/Docker/target/tool/dzmsctl --check-dzms-exist did not end within 60 seconds, killed",
		 "Cannot tell whether DZMS exists", kDzmsCall},
		// Nothing unpacked: nothing installed, and the drives are not judged.
		{"tar --no-same-owner before", [] { WriteText("/patch/DiskCompatibilityDB.tar", "databases\n"); }, 0,
		 kNoWarnings, "/bin/tar --no-same-owner did not end within 300 seconds, killed", "untar fail: -2",
		 "dzmsctl --check-dzms-exist\ntar --no-same-owner --no-same-permissions -xf "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.stall);
		const std::string tool = std::string(c.stall).substr(0, std::string(c.stall).find(' '));
		c.arrange();
		WriteText("/run/fake/stall", c.stall);
		unlink(peer::kStalled);
		fs::remove(kCalls);
		log->Clear();

		EXPECT_EQ(peer::RunFastClock({"/patch/updater", "-p"}, "+0 x20"), c.result);
		EXPECT_EQ(Verdict(), c.verdict);
		EXPECT_TRUE(log->Has(c.killed)) << c.killed;
		EXPECT_TRUE(log->Has(c.logged)) << c.logged;
		EXPECT_EQ(ReadText(kCalls).rfind(c.calls, 0), 0u) << ReadText(kCalls);
		// What the stalled stand-in started went with it.
		EXPECT_TRUE(peer::StalledEnded());

		unlink("/run/fake/stall");
		EXPECT_EQ(peer::RunFastClock({"/patch/updater", "-p"}, "+0 x20"), 0);
		EXPECT_EQ(Verdict(), kNoWarnings);
		// The second -p got as far as the tool again (tar: past the install lock).
		const auto calls = harness::SplitLines(ReadText(kCalls));
		EXPECT_EQ(std::count_if(calls.begin(), calls.end(),
					[&](const std::string &line) { return line.rfind(tool + " ", 0) == 0; }),
			  2);
		for (const char *path : {"/tmp/.ha.running", "/tmp/ha_role_active", "/patch/DiskCompatibilityDB.tar"})
			fs::remove(path);
	}
}

// The verdict file is the program's own name: whatever was planted there,
// a directory (empty or full, another user's) included, is replaced by the
// verdict, and nothing it leads to is touched.
TEST_F(PreCheck, PlantedVerdictNameIsReplaced)
{
	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
		void (*fill)(); // inside a planted directory
	} cases[] = {
		{"an empty directory", Planted::Directory, {.mode = 0777}, nullptr},
		{"another user's full directory", Planted::Directory, {.mode = 0755, .owner = 1000},
		 [] {
			 WriteText(std::string(kVerdict) + "/can_continue", "yes\n");
			 fs::create_directories(std::string(kVerdict) + "/deeper/still");
			 WriteText(std::string(kVerdict) + "/deeper/still/reason", "none\n");
			 fs::create_symlink("/etc/victim", std::string(kVerdict) + "/deeper/victim");
			 fs::create_directory_symlink("/etc", std::string(kVerdict) + "/etc");
			 for (auto &e : fs::recursive_directory_iterator(kVerdict))
				 lchown(e.path().c_str(), 1000, 1000);
		 }},
		{"a FIFO", Planted::Fifo, {.mode = 0666}, nullptr},
		{"a link", Planted::Link, {.other = "/etc/victim"}, nullptr},
		{"another user's file", Planted::File, {.mode = 0666, .owner = 1000, .text = "can_continue=yes\n"}, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		Installed(6, 2, 7300);
		WriteText("/etc/victim", "kept\n");
		fs::remove_all(kVerdict);
		ASSERT_NO_FATAL_FAILURE(harness::Plant(kVerdict, c.what, c.how));
		if (c.fill)
			c.fill();
		EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
		EXPECT_EQ(Verdict(), Blocked("Please upgrade to ZMS 6.0-7321 first."));
		struct stat st;
		ASSERT_EQ(lstat(kVerdict, &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_mode & 07777, 0644u);
		EXPECT_EQ(ReadText("/etc/victim"), "kept\n");
		EXPECT_EQ(Leftovers(), std::vector<std::string>{});
	}
}

// A tree someone put at the verdict's name may hold a file of a third user's
// that its planter could not remove: nothing of it is removed as root, it is
// moved aside whole into a directory only root can enter.
TEST_F(PreCheck, PlantedTreeIsSetAsideNotRemoved)
{
	Installed(6, 2, 7300);
	fs::remove_all(kVerdict);
	ASSERT_NO_FATAL_FAILURE(harness::PlantTree(kVerdict, 1000, 1001));
	EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
	EXPECT_EQ(Verdict(), Blocked("Please upgrade to ZMS 6.0-7321 first."));
	EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(kVerdict, 1000, 1001));
	ASSERT_NO_FATAL_FAILURE(
		ExpectLogged(std::string(kVerdict) + " was taken by someone else, moved aside to /tmp/.customized_reason.", true));
	EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

TEST_F(PreCheck, PassiveNodeLeavesVerdictAlone)
{
	Installed(6, 2, 7300);
	WriteText("/tmp/.ha.running", "");
	WriteText(kVerdict, "old\n");
	EXPECT_EQ(UPDTPreUpgradeCheck(), 0);
	EXPECT_EQ(Verdict(), "old\n");
	EXPECT_EQ(ReadText(kCalls), "");
}

// A role flag that stands but fails the trust rule while the cluster runs
// cannot tell this node's role: the check blocks the upgrade and says so in
// place of whatever verdict stood, as the cluster hooks refuse to go on.
// Only an absent flag is the passive node.
TEST_F(PreCheck, RefusedRoleFlagBlocks)
{
	using harness::Planted;
	const std::string kUnknown = Blocked("Cannot tell whether this node is the active node of the cluster.<br>");
	const std::string kPlanted = "can_continue=yes\nreason=\n";
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
		gid_t group; // of a file of root's
		int result;
		std::string verdict;
	} cases[] = {
		{"a user's", Planted::File, {.owner = 1000}, 0, 62, kUnknown},
		{"root's, writable by another group", Planted::File, {.mode = 0664}, 1000, 62, kUnknown},
		{"writable by all", Planted::File, {.mode = 0666}, 0, 62, kUnknown},
		{"a link", Planted::Link, {.other = "/tmp/role-elsewhere"}, 0, 62, kUnknown},
		{"a second name", Planted::SecondName, {.other = "/tmp/role-elsewhere"}, 0, 62, kUnknown},
		{"a directory", Planted::Directory, {}, 0, 62, kUnknown},
		{"absent", Planted::Nothing, {}, 0, 0, kPlanted},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		WriteText("/tmp/.ha.running", "");
		WriteText("/tmp/role-elsewhere", "");
		fs::remove_all("/tmp/ha_role_active");
		ASSERT_NO_FATAL_FAILURE(harness::Plant("/tmp/ha_role_active", c.what, c.how));
		if (c.group) {
			ASSERT_EQ(chown("/tmp/ha_role_active", 0, c.group), 0);
		}
		fs::remove_all(kVerdict);
		ASSERT_NO_FATAL_FAILURE(harness::Plant(kVerdict, Planted::File, {.owner = 1000, .text = kPlanted}));
		fs::remove(kCalls);
		log->Clear();
		EXPECT_EQ(UPDTPreUpgradeCheck(), c.result);
		EXPECT_EQ(Verdict(), c.verdict);
		EXPECT_EQ(log->Has("Failed to tell whether this node is active"), c.result != 0);
		// No check runs on a node whose role is not known.
		EXPECT_EQ(ReadText(kCalls), "");
		EXPECT_EQ(Leftovers(), std::vector<std::string>{});
	}
}

TEST_F(PreCheck, NoMessageTableIsLoggedWithItsPath)
{
	fs::remove(kStrings);
	EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
	EXPECT_FALSE(Verdict());
	EXPECT_TRUE(log->HasPrefix("Failed to get strings! /patch/texts/enu/strings["));
}

TEST_F(PreCheck, LanguageChoosesTableAndOddNamesReadDefault)
{
	Installed(6, 2, 7300);
	WriteText("/patch/texts/deu/strings", "not_enough_version=Erst auf %s.\n");
	WriteText("/patch/texts/x_Y-1/strings", "not_enough_version=x %s\n");
	WriteText("/patch/strings", "not_enough_version=climbed %s\n");
	struct {
		const char *lang;
		const char *reason;
	} cases[] = {
		{"deu", "Erst auf ZMS 6.0-7321."},
		{"x_Y-1", "x ZMS 6.0-7321"},
		{"enu", "Please upgrade to ZMS 6.0-7321 first."},
		{"..", "Please upgrade to ZMS 6.0-7321 first."},
		{"../..", "Please upgrade to ZMS 6.0-7321 first."},
		{"a b", "Please upgrade to ZMS 6.0-7321 first."},
		{"", "Please upgrade to ZMS 6.0-7321 first."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.lang);
		snprintf(gszLanguage, sizeof(gszLanguage), "%s", c.lang);
		EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
		EXPECT_EQ(Verdict(), Blocked(c.reason));
	}
}

TEST(PreCheckStringsPath, DirectoryOfProgramPath)
{
	struct {
		const char *program;
		const char *path;
	} cases[] = {
		{"/patch/updater", "/patch/texts/enu/strings"},
		{"updater", "./texts/enu/strings"},
		{"./sub/updater", "./sub/texts/enu/strings"},
		{"/updater", "//texts/enu/strings"},
	};
	snprintf(gszLanguage, sizeof(gszLanguage), "%s", "enu");
	for (const auto &c : cases) {
		SCOPED_TRACE(c.program);
		snprintf(gszProgramPath, sizeof(gszProgramPath), "%s", c.program);
		char buf[1024];
		ASSERT_EQ(UPDTPreCheckStringsPath(buf, sizeof(buf)), 0);
		EXPECT_STREQ(buf, c.path);
	}
	// A cut path would name another file.
	snprintf(gszProgramPath, sizeof(gszProgramPath), "%s", "/patch/updater");
	char small[24];
	EXPECT_EQ(UPDTPreCheckStringsPath(small, sizeof(small)), -2);
	EXPECT_STREQ(small, "");
}

TEST(PreCheckFillText, PlaceholdersOnly)
{
	struct {
		const char *text;
		std::vector<const char *> values;
		size_t size;
		const char *out;
	} cases[] = {
		{"%s and %s", {"a", "b"}, 64, "a and b"},
		{"%s and %s", {"a"}, 64, "a and "},
		{"%s", {}, 64, ""},
		{"100%% %s%%", {"x"}, 64, "100% x%"},
		{"%n%p%x%d %", {"x"}, 64, "%n%p%x%d %"},
		{"%%s", {"x"}, 64, "%s"},
		{"%s", {"%s%n"}, 64, "%s%n"},
		{"abc%s", {"defgh"}, 6, "abcde"},
		{"", {"x"}, 64, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text);
		char out[64];
		memset(out, 'Z', sizeof(out));
		UPDTPreCheckFillText(c.text, c.values.data(), static_cast<int>(c.values.size()), out, c.size);
		EXPECT_STREQ(out, c.out);
	}
}

} // namespace
