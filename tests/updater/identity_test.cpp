// The record a backup keeps of the system it saved, and the judgement of a
// record against the system installed now.
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <unistd.h>

#include "files.h"
#include "log_capture.h"
#include "updater.h"
#include "updater_identity_internal.h"

namespace {

using harness::WriteText;

constexpr const char *kVersion = "/etc.defaults/VERSION";
constexpr const char *kSettings = "/etc.defaults/quorinfo.conf";
constexpr const char *kSerial = "/proc/sys/kernel/quor_serial";

// The system under root (the running one by default) and the unit's serial.
void InstallSystem(const char *build, const char *unique, const char *serial, const std::string &root = "")
{
	WriteText(root + kVersion, std::string("majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\n"
					       "productversion=\"6.2\"\nbuildnumber=\"") +
					   build + "\"\n");
	WriteText(root + kSettings, std::string("unique=\"") + unique + "\"\nos_name=\"ZMS\"\n");
	WriteText(kSerial, std::string(serial) + "\n");
}

void SetUpRun()
{
	gIsNetworkInstall = 0;
	snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "/tmp/patch");
	WriteText("/tmp/patch/VERSION", "majorversion=\"6\"\nminorversion=\"3\"\nbuildphase=\"0\"\n"
					"productversion=\"6.3\"\nbuildnumber=\"8100\"\nunique=\"quor_x86_ts-x53\"\n"
					"extractsize=\"10240\"\npackageextractsize=\"1024\"\nindexdbextractsize=\"0\"\n"
					"quorhdpackimgextractsize=\"0\"\n");
	InstallSystem("7400", "quor_x86_ts-x53", "Q1234567");
}

TEST(BackupIdentity, RecordNamesSystemUnitPatchAndStage)
{
	SetUpRun();
	char record[kUpdtIdentityMax];
	ASSERT_EQ(UPDTIdentityRecord("flash backup", record, sizeof(record)), 0);
	EXPECT_EQ(std::string(record), "system=6.2.0-7400 6.2 ZMS\nunique=quor_x86_ts-x53\nserial=Q1234567\n"
				       "patch=6.3-8100 quor_x86_ts-x53\nstage=flash backup\n");
	char small[16];
	EXPECT_EQ(UPDTIdentityRecord("flash backup", small, sizeof(small)), -1);
}

// A run reads the installed system once, at its analyse step (a network
// install from the disk's root while it is mounted): its records name that
// reading, and are judged against it, whatever is mounted or readable later.
TEST(BackupIdentity, TheRunsReadingStandsForTheRun)
{
	SetUpRun();
	gIsNetworkInstall = 1;
	InstallSystem("7390", "quor_x86_ts-x53", "Q1234567", UPDT_ROOT_MOUNT_POINT);
	ASSERT_TRUE(UPDTIdentityTake(UPDT_ROOT_MOUNT_POINT));
	// Unmounted: the mount point is bare again.
	std::filesystem::remove_all(UPDT_ROOT_MOUNT_POINT "/etc.defaults");
	char record[kUpdtIdentityMax];
	ASSERT_EQ(UPDTIdentityRecord("flash backup", record, sizeof(record)), 0);
	EXPECT_EQ(std::string(record), "system=6.2.0-7390 6.2 ZMS\nunique=quor_x86_ts-x53\nserial=Q1234567\n"
				       "patch=6.3-8100 quor_x86_ts-x53\nstage=flash backup\n");
	EXPECT_EQ(UPDTIdentityJudge(record, strlen(record), "backup set [b]"), 1);
}

TEST(BackupIdentity, AnUnreadableReadingNamesNoSystem)
{
	SetUpRun();
	unlink(kVersion);
	harness::LogCapture log("/dev/log");
	EXPECT_FALSE(UPDTIdentityTake("/"));
	// Readable again later in the run: the run's reading still names no system.
	InstallSystem("7400", "quor_x86_ts-x53", "Q1234567");
	char record[kUpdtIdentityMax];
	ASSERT_EQ(UPDTIdentityRecord("flash backup", record, sizeof(record)), 0);
	EXPECT_EQ(std::string(record).rfind("system=unknown\npatch=", 0), 0u) << record;
	const std::string saved = "system=6.2.0-7400 6.2 ZMS\nunique=quor_x86_ts-x53\nserial=Q1234567\n";
	EXPECT_EQ(UPDTIdentityJudge(saved.data(), saved.size(), "backup set [b]"), -1);
	EXPECT_TRUE(log.Has("cannot tell whether backup set [b] is of the installed system: it cannot be read"));
}

struct JudgeCase {
	const char *name;
	std::function<void()> beforeRecord; // the system as the backup saw it
	std::function<void()> beforeJudge;  // what changed since
	std::string recorded;               // replaces the record when not empty
	int verdict;
	const char *logged;
};

void PrintTo(const JudgeCase &c, std::ostream *os)
{
	*os << c.name;
}

class BackupIdentityJudge : public testing::TestWithParam<JudgeCase> {};

TEST_P(BackupIdentityJudge, AgainstTheInstalledSystem)
{
	const JudgeCase &c = GetParam();
	SetUpRun();
	if (c.beforeRecord)
		c.beforeRecord();
	char record[kUpdtIdentityMax];
	ASSERT_EQ(UPDTIdentityRecord("flash backup", record, sizeof(record)), 0);
	InstallSystem("7400", "quor_x86_ts-x53", "Q1234567");
	if (c.beforeJudge)
		c.beforeJudge();
	std::string text = c.recorded.empty() ? std::string(record) : c.recorded;
	if (c.recorded == "-")
		text.clear();
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(UPDTIdentityJudge(text.data(), text.size(), "backup set [b]"), c.verdict);
	if (c.logged)
		EXPECT_TRUE(log.Has(c.logged)) << c.logged;
	else
		EXPECT_TRUE(log.Entries().empty());
}

INSTANTIATE_TEST_SUITE_P(
	Table, BackupIdentityJudge,
	testing::Values(
		JudgeCase{"SameSystem", nullptr, nullptr, "", 1, nullptr},
		// Only the system lines count: another patch or stage is the same system.
		JudgeCase{"SameSystemOtherPatch", nullptr, nullptr,
			  "system=6.2.0-7400 6.2 ZMS\nunique=quor_x86_ts-x53\nserial=Q1234567\npatch=6.3-8200 x\nstage=y\n",
			  1, nullptr},
		JudgeCase{"OtherBuild", nullptr, [] { InstallSystem("8100", "quor_x86_ts-x53", "Q1234567"); }, "", 0,
			  "backup set [b] was saved from another system: [system=6.2.0-8100 6.2 ZMS] is installed, the "
			  "set names [system=6.2.0-7400 6.2 ZMS]"},
		JudgeCase{"OtherUnique", nullptr, [] { InstallSystem("7400", "quor_x86_ts-x31", "Q1234567"); }, "", 0,
			  "backup set [b] was saved from another system: [unique=quor_x86_ts-x31] is installed, the set "
			  "names [unique=quor_x86_ts-x53]"},
		// Copied from another unit of the model.
		JudgeCase{"OtherSerial", nullptr, [] { InstallSystem("7400", "quor_x86_ts-x53", "Q7654321"); }, "", 0,
			  "backup set [b] was saved from another system: [serial=Q7654321] is installed, the set names "
			  "[serial=Q1234567]"},
		// A serial number that cannot be read names no unit: no one can tell
		// whether the other side's is this unit's.
		JudgeCase{"SerialUnreadableSince", nullptr, [] { unlink(kSerial); }, "", -1,
			  "cannot tell whether backup set [b] is of the installed system: the unit's serial number "
			  "cannot be read"},
		JudgeCase{"SerialUnreadableWhenSaved", [] { unlink(kSerial); }, nullptr, "", -1,
			  "cannot tell whether backup set [b] is of the installed system: the set names no serial "
			  "number"},
		// Another build is another system, whichever unit.
		JudgeCase{"SerialUnreadableOtherBuild", nullptr,
			  [] {
				  InstallSystem("8100", "quor_x86_ts-x53", "");
				  unlink(kSerial);
			  },
			  "", 0,
			  "backup set [b] was saved from another system: [system=6.2.0-8100 6.2 ZMS] is installed, the "
			  "set names [system=6.2.0-7400 6.2 ZMS]"},
		// A unit that shows no serial number at either time.
		JudgeCase{"SerialEmptyBoth", [] { InstallSystem("7400", "quor_x86_ts-x53", ""); },
			  [] { InstallSystem("7400", "quor_x86_ts-x53", ""); }, "", 1, nullptr},
		JudgeCase{"NoRecord", nullptr, nullptr, "-", -1, "backup set [b] does not say which system it saved"},
		JudgeCase{"EntriesOnly", nullptr, nullptr, std::string("RedBoot\0\0\0\0\0\0\0\0\0", 16), -1,
			  "backup set [b] does not say which system it saved"},
		JudgeCase{"RecordCut", nullptr, nullptr, "system=6.2.0-7400 6.2 ZMS\nunique=quor_x86_ts-x53\n", -1,
			  "backup set [b] does not say which system it saved"},
		JudgeCase{"SystemUnknownWhenSaved", [] { unlink(kVersion); }, nullptr, "", -1,
			  "backup set [b] does not say which system it saved"},
		JudgeCase{"InstalledVersionUnreadable", nullptr, [] { unlink(kVersion); }, "", -1,
			  "cannot tell whether backup set [b] is of the installed system: it cannot be read"}),
	[](const testing::TestParamInfo<JudgeCase> &info) { return std::string(info.param.name); });

} // namespace
