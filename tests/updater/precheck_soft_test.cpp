// The pre-check's soft phase on fixture disks and volumes: the verdict file
// byte for byte, the exit status, and the disk-compatibility databases it
// installs from the patch.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "../hw/disk_compat_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_precheck.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	compat_test::Preload(box);
}

namespace {

namespace fs = std::filesystem;
using harness::ReadText;
using harness::WriteText;

constexpr const char *kVerdict = "/tmp/customized_reason";
constexpr const char *kPatch = "/patch";
constexpr const char *kInstalledDir = "/var/lib/disk-compatibility";
constexpr const char *kInstalledDb = "/var/lib/disk-compatibility/qs420_host_v7.db";
constexpr const char *kInstalledVersion = "/var/lib/disk-compatibility/qs420_host_v7.version";
constexpr int kPatchBuild = 42000;

const std::string kTexts = "incompatible_desc=Incompatible:\n"
			   "never_support_desc=Never supported:\n"
			   "full_volume_desc=Volume full\n"
			   "update_to_tabulo3=Upgrade Gridwell\n"
			   "update_to_tabulo3_and_replace_cloud=Upgrade Gridwell, replace Nimbusport\n"
			   "fwupgrade_upgrade_zms_warning=Update the drive firmware\n"
			   "must_read_description_short=Please read\n";

std::string Verdict(const std::string &reason)
{
	return "leading_note=Please read\ncan_continue=yes\nreason=" + reason + "\n";
}

std::string Item(const std::string &name)
{
	return "<li style=\"list-style-position: inside;\">" + name + "</li>";
}

// The maker's drive and another maker's, same model line.
const compat_test::DiskSpec kMakerDrive = {"sda", "QV HAT5300-4T", "QV01", "Quorvane"};
const compat_test::DiskSpec kOtherDrive = {"sdb", "QV HAT5300-4T", "QV01", nullptr};

// A compatibility database calling the drives' model verdict from build
// 40000.0 on (unverified before).
std::string CompatDb(const std::string &verdict)
{
	return std::string(R"({"disk_compatbility_info":{")") + kMakerDrive.model +
	       R"(":{"default":{"zms_ver":["40000.0"],"compatibility_interval":[{"compatibility":"unverified"},)"
	       R"({"compatibility":")" +
	       verdict + R"("}]}}}})";
}

// The patch's DiskCompatibilityDB.tar holding disk-compatibility/<files>,
// made by tar from a staging tree (owned by uid 1000, as a build host's
// files would be).
void PatchArchive(const std::vector<std::pair<std::string, std::string>> &files,
		  void (*extra)(const std::string &dir) = nullptr)
{
	const std::string dir = "/stage/disk-compatibility";
	fs::remove_all("/stage");
	fs::create_directories(dir);
	for (const auto &[name, text] : files) {
		WriteText(dir + "/" + name, text);
		ASSERT_EQ(chown((dir + "/" + name).c_str(), 1000, 1000), 0);
	}
	if (extra)
		extra(dir);
	const std::string cmd =
		"/bin/tar -cf /patch/DiskCompatibilityDB.tar -C /stage disk-compatibility 2>/tmp/tar.err";
	ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText("/tmp/tar.err");
}

void PatchDb(const std::string &verdict, int version)
{
	PatchArchive({{"qs420_host_v7.db", CompatDb(verdict)}, {"qs420_host_v7.version", std::to_string(version) + "\n"}});
}

void InstalledDb(const std::string &verdict, std::optional<int> version)
{
	WriteText(kInstalledDb, CompatDb(verdict));
	if (version)
		WriteText(kInstalledVersion, std::to_string(*version) + "\n");
}

// /volume<n> (or another mount point) on a tmpfs of kb KiB.
void Volume(const std::string &path, unsigned long long kb)
{
	fs::create_directories(path);
	const std::string data = "size=" + std::to_string(kb) + "k";
	ASSERT_EQ(mount("vol", path.c_str(), "tmpfs", 0, data.c_str()), 0) << strerror(errno);
}

void Enabled(const std::string &package)
{
	WriteText("/var/packages/" + package + "/enabled", "");
}

void Gridwell(const std::string &version)
{
	WriteText("/var/packages/Gridwell/INFO", "package=Gridwell\nversion=" + version + "\n");
}

void PatchVersion(long long packageKB)
{
	WriteText(std::string(kPatch) + "/VERSION",
		  "unique=quor_model\nmajorversion=7\nminorversion=2\nbuildphase=GM\nproductversion=7.2\n"
		  "buildnumber=" + std::to_string(kPatchBuild) +
			  "\nextractsize=1\npackageextractsize=" + std::to_string(packageKB) +
			  "\nindexdbextractsize=1\nquorhdpackimgextractsize=1\n");
}

std::vector<std::string> TempFiles(const std::string &dir)
{
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator(dir)) {
		const std::string name = e.path().filename().string();
		if (name != "qs420_host_v7.db" && name != "qs420_host_v7.version")
			names.push_back(name);
	}
	return names;
}

class SoftCheck : public testing::Test {
protected:
	void SetUp() override
	{
		auto settings = compat_test::Settings();
		settings["unique"] = "quor_model";
		disk_test::SetQuorinfo(settings);
		WriteText("/etc.defaults/VERSION", "majorversion=7\nminorversion=1\nbuildphase=GM\nbuildnumber=41890\n"
						   "productversion=7.1\nbase=41890\nnano=0\n");
		WriteText(std::string(kPatch) + "/texts/enu/strings", kTexts);
		PatchVersion(100000);
		snprintf(gszProgramPath, sizeof(gszProgramPath), "%s", "/patch/updater");
		snprintf(gszLanguage, sizeof(gszLanguage), "%s", "enu");
		compat_test::AddDisk(kMakerDrive);
		compat_test::AddDisk(kOtherDrive);
		log = std::make_unique<harness::LogCapture>("/dev/log");
	}

	void ExpectLogged(const std::string &text)
	{
		auto entry = log->Find(text);
		ASSERT_TRUE(entry.has_value()) << text;
		EXPECT_EQ(LOG_PRI(entry->priority), LOG_ERR) << text;
	}

	std::unique_ptr<harness::LogCapture> log;
};

// ---- warnings ----

struct Row {
	const char *name;
	void (*arrange)();
	int result;
	std::string reason;
};

const std::string kDriveWarning = "Update the drive firmware<br>";

const Row kRows[] = {
	{"NoWarning", [] { PatchDb("support", 6); }, 0, ""},
	{"UnsupportedMakerDrive", [] { PatchDb("not_support", 6); }, 62, kDriveWarning},
	{"UnverifiedMakerDrive", [] { PatchDb("unverified", 6); }, 62, kDriveWarning},
	// Only the maker's drives are judged.
	{"UnsupportedOtherDrive",
	 [] {
		 fs::remove("/run/quorstorage/disks/sda/vendor");
		 PatchDb("not_support", 6);
	 },
	 0, ""},
	{"MakerDriveOverUsb",
	 [] {
		 fs::remove("/sys/block/sda");
		 compat_test::AddDisk({"sdq", kMakerDrive.model, "QV01", "Quorvane"});
		 fs::remove("/run/quorstorage/disks/sda/vendor");
		 PatchDb("not_support", 6);
	 },
	 0, ""},
	{"NeverSupportedAndDrive",
	 [] {
		 Enabled("Harborcast");
		 PatchDb("not_support", 6);
	 },
	 62, "Never supported:" + Item("Harborcast Media Relay") + "<br>" + kDriveWarning},
	{"Incompatible",
	 [] {
		 Enabled("Tidelog");
		 Enabled("Quillframe");
	 },
	 62, "Incompatible:" + Item("Quillframe") + Item("Tidelog") + "<br>"},
	{"BothPackageLists",
	 [] {
		 Enabled("Tidelog");
		 Enabled("Corvidmail");
		 Enabled("Lumenfold");
		 WriteText("/var/packages/Emberchat/INFO", "package=Emberchat\n"); // installed, not enabled
	 },
	 62,
	 "Incompatible:" + Item("Tidelog") + "<br>Never supported:" + Item("Lumenfold Photo Index") +
		 Item("Corvidmail Web Client") + "<br>"},
	{"FullVolume", [] { Volume("/volume1", 200000); }, 62, "Volume full<br>"},
	{"VolumeWithRoom", [] { Volume("/volume1", 200004); }, 0, ""},
	// Twice 2^62 KB does not fit in 64 bits: it must not wrap into room.
	{"PackageSizeTooLargeToDouble",
	 [] {
		 PatchVersion(1LL << 62);
		 Volume("/volume1", 400000);
	 },
	 62, "Volume full<br>"},
	{"SecondVolumeHasRoom",
	 [] {
		 Volume("/volume1", 200000);
		 Volume("/volume2", 400000);
	 },
	 0, ""},
	{"OnlyExternalVolumes",
	 [] {
		 Volume("/volumeUSB1", 4);
		 Volume("/volumeSATA1", 4);
	 },
	 0, ""},
	{"ReadOnlyVolumeIsNotCounted",
	 [] {
		 Volume("/volume1", 200000);
		 Volume("/volume2", 400000);
		 ASSERT_EQ(mount(nullptr, "/volume2", nullptr, MS_REMOUNT | MS_RDONLY, nullptr), 0);
	 },
	 62, "Volume full<br>"},
	{"Gridwell251", [] { Gridwell("2.5.1"); }, 62, "Upgrade Gridwell<br>"},
	{"Gridwell30", [] { Gridwell("3.0"); }, 0, ""},
	{"Gridwell09", [] { Gridwell("0.9"); }, 0, ""},
	{"GridwellWithNimbusport",
	 [] {
		 Gridwell("1.2");
		 WriteText("/var/packages/Nimbusport/INFO", "package=Nimbusport\n");
	 },
	 62, "Upgrade Gridwell, replace Nimbusport<br>"},
	{"GridwellWithoutVersion", [] { WriteText("/var/packages/Gridwell/INFO", "package=Gridwell\n"); }, 0, ""},
	{"EveryWarningInOrder",
	 [] {
		 Enabled("Quillframe");
		 Volume("/volume1", 100);
		 Gridwell("2.0");
		 PatchDb("not_support", 6);
	 },
	 62,
	 "Incompatible:" + Item("Quillframe") + "<br>Volume full<br>Upgrade Gridwell<br>" + kDriveWarning},
};

void PrintTo(const Row &row, std::ostream *os)
{
	*os << row.name;
}

class SoftCheckRow : public SoftCheck, public testing::WithParamInterface<Row> {};

TEST_P(SoftCheckRow, VerdictAndExit)
{
	const Row &row = GetParam();
	ASSERT_NO_FATAL_FAILURE(row.arrange());
	EXPECT_EQ(UPDTPreUpgradeCheck(), row.result);
	EXPECT_EQ(ReadText(kVerdict), Verdict(row.reason));
	if (row.result) {
		ASSERT_NO_FATAL_FAILURE(ExpectLogged("Inform user or block update flow"));
	}
}

INSTANTIATE_TEST_SUITE_P(Warnings, SoftCheckRow, testing::ValuesIn(kRows),
			 [](const testing::TestParamInfo<Row> &info) { return std::string(info.param.name); });

TEST_F(SoftCheck, VolumeLogLines)
{
	Volume("/volumeUSB1", 4);
	Volume("/volume1", 200000);
	EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
	ASSERT_NO_FATAL_FAILURE(
		ExpectLogged("[CheckPackageSizeFullVolume] Find [2] internal volume, external volume count= [1]"));
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("CheckPackageSizeFullVolume, err=-1"));
}

// Without the patch's identity the phase cannot judge anything: no verdict.
TEST_F(SoftCheck, NoPatchIdentity)
{
	fs::remove("/patch/VERSION");
	Enabled("Quillframe");
	EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
	EXPECT_FALSE(fs::exists(kVerdict));
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Failed to get patch info, errorNum = 7"));
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("soft check failed"));
}

// ---- the databases the check installs ----

struct InstallRow {
	const char *name;
	void (*arrange)();
	std::string db;      // the installed database afterwards
	const char *version; // the installed version file afterwards; nullptr: none
	int result;          // the maker drive judged by what is installed then
	const char *logged;
};

const InstallRow kInstallRows[] = {
	{"Newer",
	 [] {
		 InstalledDb("support", 5);
		 PatchDb("not_support", 6);
	 },
	 CompatDb("not_support"), "6\n", 62, nullptr},
	{"Equal",
	 [] {
		 InstalledDb("support", 6);
		 PatchDb("not_support", 6);
	 },
	 CompatDb("support"), "6\n", 0, nullptr},
	{"Older",
	 [] {
		 InstalledDb("support", 7);
		 PatchDb("not_support", 6);
	 },
	 CompatDb("support"), "7\n", 0, nullptr},
	{"NoneInstalled", [] { PatchDb("not_support", 6); }, CompatDb("not_support"), "6\n", 62, nullptr},
	{"InstalledVersionNotANumber",
	 [] {
		 InstalledDb("support", std::nullopt);
		 WriteText(kInstalledVersion, "five\n");
		 PatchDb("not_support", 6);
	 },
	 CompatDb("support"), "five\n", 0, "Fail to fscanf from /var/lib/disk-compatibility/qs420_host_v7.version"},
	// No archive: nothing installed, and the drives are not judged at all.
	{"NoArchive", [] { InstalledDb("not_support", 5); }, CompatDb("not_support"), "5\n", 0,
	 "/patch/DiskCompatibilityDB.tar does not exist"},
	{"BrokenArchive",
	 [] {
		 InstalledDb("not_support", 5);
		 WriteText("/patch/DiskCompatibilityDB.tar", "not a tar archive");
	 },
	 CompatDb("not_support"), "5\n", 0, nullptr},
	// The database cannot take the new one's place: the version stays, so the
	// next run tries again; meanwhile no readable database vouches for the drive.
	{"DbNotReplaceable",
	 [] {
		 fs::create_directories(std::string(kInstalledDb) + "/busy");
		 WriteText(kInstalledVersion, "5\n");
		 PatchDb("not_support", 6);
	 },
	 "", "5\n", 62,
	 "Fail to update /var/lib/disk-compatibility/qs420_host_v7.db with "
	 "/patch/disk-compatibility/qs420_host_v7.db"},
	{"DbMissingInArchive",
	 [] {
		 InstalledDb("support", 5);
		 PatchArchive({{"qs420_host_v7.version", "6\n"}});
	 },
	 CompatDb("support"), "5\n", 0, nullptr},
	// Links and devices of the archive are never installed; the drives are
	// still judged, by the database installed before.
	{"VersionIsLink",
	 [] {
		 InstalledDb("not_support", 5);
		 PatchArchive({{"qs420_host_v7.db", CompatDb("support")}, {"target", "6\n"}},
			      [](const std::string &dir) { fs::create_symlink("target", dir + "/qs420_host_v7.version"); });
	 },
	 CompatDb("not_support"), "5\n", 62, "Fail to update /var/lib/disk-compatibility/qs420_host_v7.version with "
						  "/patch/disk-compatibility/qs420_host_v7.version"},
	{"DbIsLink",
	 [] {
		 InstalledDb("not_support", 5);
		 WriteText("/etc/other.db", CompatDb("support"));
		 PatchArchive({{"qs420_host_v7.version", "6\n"}}, [](const std::string &dir) {
			 fs::create_symlink("/etc/other.db", dir + "/qs420_host_v7.db");
		 });
	 },
	 CompatDb("not_support"), "5\n", 62, "Fail to update /var/lib/disk-compatibility/qs420_host_v7.db with "
						  "/patch/disk-compatibility/qs420_host_v7.db"},
	{"DbIsDevice",
	 [] {
		 InstalledDb("not_support", 5);
		 PatchArchive({{"qs420_host_v7.version", "6\n"}}, [](const std::string &dir) {
			 ASSERT_EQ(mknod((dir + "/qs420_host_v7.db").c_str(), S_IFCHR | 0644, makedev(1, 3)), 0)
				 << strerror(errno);
		 });
	 },
	 CompatDb("not_support"), "5\n", 62, "Fail to update /var/lib/disk-compatibility/qs420_host_v7.db with "
						  "/patch/disk-compatibility/qs420_host_v7.db"},
};

void PrintTo(const InstallRow &row, std::ostream *os)
{
	*os << row.name;
}

class SoftCheckInstall : public SoftCheck, public testing::WithParamInterface<InstallRow> {};

TEST_P(SoftCheckInstall, InstalledFilesAndDriveVerdict)
{
	const InstallRow &row = GetParam();
	fs::create_directories(kInstalledDir);
	ASSERT_NO_FATAL_FAILURE(row.arrange());
	EXPECT_EQ(UPDTPreUpgradeCheck(), row.result);
	EXPECT_EQ(ReadText(kVerdict), Verdict(row.result ? kDriveWarning : ""));
	if (!row.db.empty()) {
		EXPECT_EQ(ReadText(kInstalledDb), row.db);
	}
	if (row.version) {
		EXPECT_EQ(ReadText(kInstalledVersion), row.version);
	} else {
		EXPECT_FALSE(fs::exists(kInstalledVersion));
	}
	if (row.logged) {
		ASSERT_NO_FATAL_FAILURE(ExpectLogged(row.logged));
	}
	EXPECT_EQ(TempFiles(kInstalledDir), std::vector<std::string>{});
	// Nothing outside the database directory was written through a link.
	if (fs::exists("/etc/other.db")) {
		EXPECT_EQ(ReadText("/etc/other.db"), CompatDb("support"));
	}
}

INSTANTIATE_TEST_SUITE_P(Databases, SoftCheckInstall, testing::ValuesIn(kInstallRows),
			 [](const testing::TestParamInfo<InstallRow> &info) { return std::string(info.param.name); });

// Installed files are root's whoever owned them in the archive.
TEST_F(SoftCheck, InstalledFilesAreRoots)
{
	fs::create_directories(kInstalledDir);
	PatchDb("support", 6);
	EXPECT_EQ(UPDTPreUpgradeCheck(), 0);
	for (const char *path : {kInstalledDb, kInstalledVersion}) {
		SCOPED_TRACE(path);
		struct stat st;
		ASSERT_EQ(lstat(path, &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_gid, 0u);
	}
	EXPECT_EQ(ReadText(kInstalledVersion), "6\n");
}

// The program started by a relative path: the archive is still unpacked
// and installed from the patch directory, not from "/".
TEST_F(SoftCheck, RelativePatchDirectory)
{
	fs::create_directories(kInstalledDir);
	InstalledDb("support", 5);
	PatchDb("not_support", 6);
	ASSERT_EQ(chdir(kPatch), 0);
	for (const char *program : {"./updater", "updater"}) {
		SCOPED_TRACE(program);
		snprintf(gszProgramPath, sizeof(gszProgramPath), "%s", program);
		InstalledDb("support", 5);
		EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
		EXPECT_EQ(ReadText(kVerdict), Verdict(kDriveWarning));
		EXPECT_EQ(ReadText(kInstalledVersion), "6\n");
		EXPECT_EQ(ReadText(kInstalledDb), CompatDb("not_support"));
		EXPECT_FALSE(fs::exists("/disk-compatibility"));
		// The archive is unpacked afresh on every run.
		ASSERT_NO_FATAL_FAILURE(PatchDb("not_support", 6));
	}
}

} // namespace
