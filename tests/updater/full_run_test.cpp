// The updater program's full run, started as a child the way the appliance
// starts it from the patch directory: flash devices are the preloaded
// stand-in's, the system disk is a partition listing, the volume a tmpfs.
// Here the runs that end on their own: refused, installed, rolled back.
// full_run_fixture.h sets the appliance up; the other full_run_*_test.cpp
// files hold the rest, a subject each.
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "fakemtd_client.h"
#include "full_run_fixture.h"
#include "log_capture.h"
#include "updater.h"

namespace fullrun {
namespace {

// ---------------------------------------------------------------------------
// A patch the analyse step refuses: one record, the error number as exit
// status, and nothing of the installed system touched.

struct RefusedCase {
	const char *name;
	Pairs changes; // patch VERSION keys replaced; a key "-" drops the file
	int err;
	const char *extramsg; // nullptr: no message file
};

void PrintTo(const RefusedCase &c, std::ostream *os)
{
	*os << c.name;
}

class Refused : public testing::TestWithParam<RefusedCase> {};

TEST_P(Refused, LeavesTheSystemAsItWas)
{
	const RefusedCase &c = GetParam();
	SetUpAppliance();
	Pairs version = kPatchVersion;
	for (const auto &[k, v] : c.changes)
		version[k] = v;
	if (c.changes.count("-"))
		fs::remove(std::string(kPatchDir) + "/VERSION");
	else
		WriteKeys(std::string(kPatchDir) + "/VERSION", version);
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {}), c.err);

	EXPECT_EQ(Join(Records()), "A:-" + std::to_string(c.err) + " ");
	ExpectUntouched(before);
	ExpectFailureMessage(log, c.err);
	EXPECT_TRUE(log.HasPrefix("fail to analyze, error = " + std::to_string(c.err) + ", "));
	// The kernel here has no buffer call: taken never, given back once.
	EXPECT_TRUE(log.HasPrefix("fail to malloc mtd driver buffer, error = 38, "));
	if (c.extramsg) {
		EXPECT_NE(ReadText(UPDT_SZF_MESSAGE).find(c.extramsg), std::string::npos) << ReadText(UPDT_SZF_MESSAGE);
	}
	EXPECT_TRUE(fs::exists(kPatchDir)) << "the patch directory stays";
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, Refused,
	testing::Values(RefusedCase{"NoVersion", {{"-", ""}}, 7, nullptr},
			RefusedCase{"OtherUnique", {{"unique", "quor_arm_ts-x31"}}, 12, nullptr},
			RefusedCase{"SameBuild", {{"buildnumber", "7400"}}, 10, nullptr},
			RefusedCase{"ExtractSizeTooBig",
				    {{"extractsize", "4000000"}},
				    16,
				    "System volume is insufficient to extract upgrade patch"}),
	[](const testing::TestParamInfo<RefusedCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// Runs that install.

struct SuccessCase {
	const char *name;
	const char *dir;   // where the program is started
	const char *argv0; // how it is named
	std::vector<std::string> args;
	const char *final = "R:0";
};

void PrintTo(const SuccessCase &c, std::ostream *os)
{
	*os << c.name;
}

class Installs : public testing::TestWithParam<SuccessCase> {};

TEST_P(Installs, FlashSystem)
{
	const SuccessCase &c = GetParam();
	SetUpAppliance();
	const std::string zImage = ReadText(std::string(kPatchDir) + "/zImage");
	const std::string rdBin = ReadText(std::string(kPatchDir) + "/rd.bin");
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	ASSERT_EQ(RunUpdater(c.dir, c.argv0, c.args), 0);

	std::vector<std::string> r = Records();
	std::string all = Join(r);
	ASSERT_GE(r.size(), 10u) << all;
	EXPECT_EQ(std::vector<std::string>(r.begin(), r.begin() + 4),
		  (std::vector<std::string>{"A:10", "P:0", "P:10", "P:20"}))
		<< all;
	EXPECT_NE(all.find(" P:30 P:35 "), std::string::npos) << all;
	EXPECT_NE(all.find(" P:60 "), std::string::npos) << all;
	EXPECT_NE(all.find(" P:100 C:0 "), std::string::npos) << all;
	EXPECT_EQ(std::vector<std::string>(r.end() - 3, r.end()), (std::vector<std::string>{"C:100", c.final, c.final}))
		<< all;

	EXPECT_TRUE(fakemtd::Contents("/dev/mtd1") == zImage + std::string(0x100000 - zImage.size(), '\xff'));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd2") == rdBin + std::string(0x100000 - rdBin.size(), '\xff'));
	EXPECT_TRUE(fakemtd::Contents("/dev/mtd0") == before.flash[0]);
	EXPECT_TRUE(ReadText("/volume1/QuorUpgrade.tar") == ReadText("/tmp/expected.tar"));
	EXPECT_EQ(harness::SplitLines(ReadText("/volume1/checksum.quor")).size(), 1u);
	EXPECT_TRUE(fs::exists("/volume1/QuorUpgradePackages/base.qpkg"));
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
	EXPECT_TRUE(log.Has(kCongratulations));
	EXPECT_TRUE(UpdateLogHas(kCongratulations));
	EXPECT_FALSE(log.Has("Failed to accomplish the update!"));
	EXPECT_EQ(ReadText("/etc.defaults/VERSION"), before.version);
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, Installs,
	testing::Values(SuccessCase{"ByAbsolutePath", "/", kProgram, {"-x"}},
			// A relative path names the patch directory only from where it started.
			SuccessCase{"ByRelativePathFromTheVolume", kVolume, "upd@te/updater", {"-x"}},
			SuccessCase{"ByBareNameInTheVolumesPatchDir", kPatchDir, "updater", {"-x"}},
			SuccessCase{"FinalLetterS", "/", kProgram, {"-x", "-s"}, "S:0"}),
	[](const testing::TestParamInfo<SuccessCase> &info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The small update (-r): only the unique decides; no archive, the volume's SAS
// firmware tool replaced.

TEST(FullRun, SmallUpdate)
{
	struct {
		const char *name;
		const char *unique; // of the patch, nullptr: no VERSION at all
		int err;
		const char *last;
	} cases[] = {
		{"same unique in other case", "QUOR_X86_TS-X53", 0, "R:0"},
		{"other unique", "quor_arm_ts-x31", 12, "A:-12"},
		{"no VERSION", nullptr, 12, "A:-12"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		fs::remove_all("/volume1/sas_fw_upgrade_tool");
		WriteText("/volume1/sas_fw_upgrade_tool/old", "old tool");
		WriteText(std::string(kPatchDir) + "/sas_fw_upgrade_tool/new", "new tool");
		if (c.unique)
			WriteText(std::string(kPatchDir) + "/VERSION", std::string("unique=\"") + c.unique + "\"\n");
		else
			fs::remove(std::string(kPatchDir) + "/VERSION");
		Installed before = Snapshot();
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(RunUpdater("/", kProgram, {"-r", kVolume}), c.err);

		std::vector<std::string> r = Records();
		ASSERT_FALSE(r.empty());
		EXPECT_EQ(r.back(), c.last) << Join(r);
		EXPECT_FALSE(fs::exists("/volume1/QuorUpgrade.tar"));
		EXPECT_FALSE(fs::exists("/volume1/QuorUpgrade.tar.gz"));
		if (c.err == 0) {
			EXPECT_EQ(Join(std::vector<std::string>(r.end() - 4, r.end())), "C:0 C:100 R:0 R:0 ");
			EXPECT_EQ(ReadText("/volume1/sas_fw_upgrade_tool/new"), "new tool");
		} else {
			EXPECT_EQ(r.size(), 1u) << Join(r);
			EXPECT_TRUE(log.Has("fail to analyze smallupdate Unique"));
			EXPECT_EQ(ReadText("/volume1/sas_fw_upgrade_tool/old"), "old tool");
			ExpectUntouched(before);
			ExpectFailureMessage(log, c.err);
		}
		fakemtd::ClearJournal();
	}
}

// ---------------------------------------------------------------------------
// Failures after something was written: the flash goes back byte for byte.

struct RollBackCase {
	const char *name;
	std::vector<std::string> args;
	const char *faults; // injected before the run
	bool corruptArchive;
	int err;
	const char *last;  // last record
	const char *logged;
	const char *setting = nullptr; // a line added to the system settings
	bool noFlash = false;          // the patch skips the flash phase
};

void PrintTo(const RollBackCase &c, std::ostream *os)
{
	*os << c.name;
}

class RollsBack : public testing::TestWithParam<RollBackCase> {};

TEST_P(RollsBack, FlashAsBefore)
{
	const RollBackCase &c = GetParam();
	SetUpAppliance();
	if (c.corruptArchive)
		WriteText(std::string(kPatchDir) + "/hda1.tgz", "\xFD" "7zXZ not really" + harness::PseudoText(5000, 3));
	if (c.setting)
		WriteText("/etc.defaults/quorinfo.conf", ReadText("/etc.defaults/quorinfo.conf") + c.setting + "\n");
	if (c.noFlash)
		WriteText(std::string(kPatchDir) + "/noflashupdate", "");
	Installed before = Snapshot();
	if (c.faults)
		fakemtd::SetFaults(c.faults);
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, c.args), c.err);

	fakemtd::SetFaults("");
	std::vector<std::string> r = Records();
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(r.back(), c.last) << Join(r);
	EXPECT_EQ(r.front(), c.noFlash ? "C:0" : "A:10") << Join(r);
	ExpectUntouched(before);
	ExpectFailureMessage(log, c.err);
	EXPECT_TRUE(log.Has(c.logged)) << c.logged;
	EXPECT_FALSE(fs::exists(std::string(kPatchDir) + "/b@ckup"));
}

INSTANTIATE_TEST_SUITE_P(
	FullRun, RollsBack,
	testing::Values(RollBackCase{"FlashWriteFails", {}, "write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO", false, 20, "P:-20",
				     "fail to patch new binaries!!"},
			RollBackCase{"CorruptArchive", {"-x"}, nullptr, true, 26, "C:-26",
				     "Fail to move/extract hda1 and packages!!"},
			// Nothing was written to roll back; what the archive step left goes all the same.
			RollBackCase{"CorruptArchiveWithoutFlash", {"-x"}, nullptr, true, 26, "C:-26",
				     "Fail to move/extract hda1 and packages!!", nullptr, true},
			// The root partition cannot be mounted here: the recovery copy fails,
			// which only a dual-head system counts.
			RollBackCase{"RecoveryCopyFailsOnDualHead", {"-x"}, nullptr, false, 61, "C:-61",
				     "Failed to backup image", "support_dual_head=\"yes\""}),
	[](const testing::TestParamInfo<RollBackCase> &info) { return std::string(info.param.name); });

// zImage outgrew its partition and the blocks would come from rd.gz, whose
// image the patch lacks: the writing refuses before any device call, and the
// roll-back has nothing to put back.
TEST(FullRun, RefusedPlanRollsNothingBack)
{
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/zImage", harness::PseudoBytes(0x120000, 13));
	fs::remove(std::string(kPatchDir) + "/rd.bin");
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);

	std::vector<std::string> r = Records();
	ASSERT_FALSE(r.empty());
	EXPECT_EQ(r.back(), "P:-20") << Join(r);
	EXPECT_TRUE(log.Has("fail to patch new binaries!!"));
	for (const auto &c : fakemtd::Journal()) {
		for (const char *op : {"resize", "unlock", "erase", "write", "fismodify"}) {
			EXPECT_NE(c.op, op) << op << " on " << c.device;
		}
	}
	ExpectUntouched(before);
	ExpectFailureMessage(log, 20);
}

// ---------------------------------------------------------------------------
// A failed run on the installed build 7135 takes the upgrade reason back from
// its package services, and only from them; other builds keep it.

TEST(FullRun, UpgradeReasonResetOnlyOnBuild7135)
{
	const std::string pkgRunTime = "/run/quorservice/service/pkg.cfg";
	const std::string plainRunTime = "/run/quorservice/service/plain.cfg";
	const std::string base = R"({"auto_start":"yes","init_job_map":{"upstart":["j"]}})";
	const std::string both = R"({"custom":["zms-upgrade","other"]})";
	struct {
		const char *build;
		bool reset;
		const char *logged;
	} cases[] = {
		{"7135", true, "Start reset reason for v.7135 "},
		{"7134", false, "No need to reset reason for v.7134 "},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.build);
		SetUpAppliance();
		Pairs system = kSystemVersion;
		system["buildnumber"] = c.build;
		WriteKeys("/etc.defaults/VERSION", system);
		WriteText("/usr/quor/etc/quorservice.d/pkg.cfg", base.substr(0, base.size() - 1) + R"(,"is_package":"yes"})");
		WriteText("/usr/quor/etc/quorservice.d/plain.cfg", base);
		WriteText(pkgRunTime, both);
		WriteText(plainRunTime, both);
		fs::remove(UPDT_SZF_MESSAGE);
		Installed before = Snapshot();
		harness::LogCapture log("/dev/log");

		// Builds up to 7320 must first go to an intermediate release.
		EXPECT_EQ(RunUpdater("/", kProgram, {}), 20);

		EXPECT_EQ(Join(Records()), "A:-20 ");
		EXPECT_TRUE(log.Has(c.logged)) << c.logged;
		EXPECT_NE(ReadText(UPDT_SZF_MESSAGE).find("extramsg="), std::string::npos);
		ExpectFailureMessage(log, 20);
		if (c.reset)
			EXPECT_EQ(ReadText(pkgRunTime), "{\n  \"custom\":[\n    \"other\"\n  ]\n}");
		else
			EXPECT_EQ(ReadText(pkgRunTime), both);
		EXPECT_EQ(ReadText(plainRunTime), both);
		ExpectUntouched(before);
		// The reset comes before the failure message.
		std::vector<harness::LogEntry> entries = log.Entries();
		auto at = [&](const std::string &text) {
			for (size_t i = 0; i < entries.size(); ++i)
				if (entries[i].message.find(text) != std::string::npos)
					return static_cast<long>(i);
			return -1L;
		};
		EXPECT_LT(at(c.logged), at("Failed to accomplish the update!"));
		fakemtd::ClearJournal();
	}
}

// ---------------------------------------------------------------------------
// Group mode with a patch that skips the flash: no analyse, no flash, and a
// copy phase of two records.

TEST(FullRun, GroupWithoutFlash)
{
	SetUpAppliance();
	WriteText(std::string(kPatchDir) + "/noflashupdate", "");
	// Group mode asks nothing of the patch's identity.
	fs::remove(std::string(kPatchDir) + "/VERSION");
	Installed before = Snapshot();
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(RunUpdater("/", kProgram, {"-g"}), 0);

	EXPECT_EQ(Join(Records()), "C:0 C:100 R:0 R:0 ");
	ExpectUntouched(before);
	EXPECT_TRUE(log.Has("==== Skip flash update ===="));
	EXPECT_TRUE(log.Has(kCongratulations));
	EXPECT_TRUE(UpdateLogHas(kCongratulations));
}

// The patch's own tool runs with the patch directory (a name of it that holds
// in the tool's process) and the volume; its failure is only logged. The
// kernel here has no buffer call: the take and the release each log it, and
// the run still succeeds.
TEST(FullRun, PatchToolAndMissingBufferCall)
{
	struct {
		const char *name;
		int toolExit; // -1: no tool in the patch
	} cases[] = {{"tool succeeds", 0}, {"tool fails", 3}, {"no tool", -1}};
	const std::string tool = std::string(kPatchDir) + "/updater_manutil";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		SetUpAppliance();
		fs::remove("/tmp/tool.args");
		if (c.toolExit >= 0) {
			WriteText(tool, "#!/bin/sh\necho \"$(cd -P -- \"$1\" && pwd -P) $2\" > /tmp/tool.args\nexit " +
						std::to_string(c.toolExit) + "\n");
			chmod(tool.c_str(), 0755);
		}
		harness::LogCapture log("/dev/log");

		EXPECT_EQ(RunUpdater("/", kProgram, {"-x"}), 0);

		EXPECT_EQ(Records().back(), "R:0") << Join(Records());
		if (c.toolExit >= 0) {
			EXPECT_EQ(ReadText("/tmp/tool.args"), std::string(kPatchDir) + " " + kVolume + "\n");
			EXPECT_TRUE(log.Has("updater_manutil exist, execute updater_manutil"));
		} else {
			EXPECT_FALSE(fs::exists("/tmp/tool.args"));
			EXPECT_FALSE(log.HasPrefix("updater_manutil exist"));
		}
		EXPECT_EQ(log.HasPrefix("Fail to execute "), c.toolExit > 0);
		int buffer = 0;
		for (const auto &e : log.Entries())
			if (harness::StripSourcePrefix(e.message).rfind("fail to malloc mtd driver buffer, error = 38, ", 0) == 0)
				++buffer;
		EXPECT_EQ(buffer, 2);
		fakemtd::ClearJournal();
		fs::remove(tool);
	}
}

} // namespace
} // namespace fullrun
