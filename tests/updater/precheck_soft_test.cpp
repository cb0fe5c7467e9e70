// The pre-check's soft phase on fixture disks and volumes: the verdict file
// byte for byte, the exit status, and the disk-compatibility databases it
// installs from the patch.
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <dlfcn.h>
#include <mutex>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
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
#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_precheck.h"
#include "updater_precheck_disk_db.h"

// While armed, the files this process syncs and the renames it makes, in order.
namespace durability {
std::atomic<bool> armed{false};
std::mutex mu;
std::vector<std::string> events;

void Record(const std::string &event)
{
	std::lock_guard<std::mutex> lock(mu);
	events.push_back(event);
}
} // namespace durability

extern "C" int fsync(int fd)
{
	static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
	if (durability::armed) {
		char path[PATH_MAX];
		ssize_t n = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), path, sizeof(path) - 1);
		durability::Record("sync " + std::string(path, n > 0 ? n : 0));
	}
	return real(fd);
}

extern "C" int rename(const char *from, const char *to)
{
	static auto real = reinterpret_cast<int (*)(const char *, const char *)>(dlsym(RTLD_NEXT, "rename"));
	int ret = real(from, to);
	if (durability::armed && ret == 0)
		durability::Record(std::string("rename ") + from + " " + to);
	return ret;
}

// tar for the SoftCheckTar cases; the real one, moved aside, does the work.
// With /tmp/tar.cut, an extraction leaves the database cut to 100 bytes. With
// /tmp/tar.hold, the first extraction stops once done until /tmp/tar.go1 is
// written; a second one puts its files in place with the database only
// half written (its name under the unpacked directory holding the rest
// later) and stops there until /tmp/tar.go2 is written.
const char kHeldTar[] = R"(#!/bin/sh
case " $* " in *" -xf "*) ;; *) exec /usr/bin/real-tar "$@" ;; esac
for dir; do :; done
db="$dir/disk-compatibility/qs420_host_v7.db"
/usr/bin/real-tar "$@" || exit $?
if [ -e /tmp/tar.cut ]; then
	head -c 100 "$db" > /tmp/tar.part && cat /tmp/tar.part > "$db"
fi
[ -e /tmp/tar.hold ] || exit 0
if mkdir /tmp/tar.first 2>/dev/null; then
	mkdir /tmp/tar.held1
	read go < /tmp/tar.go1
	exit 0
fi
cp "$db" /tmp/tar.full
head -c $(( $(wc -c < /tmp/tar.full) / 2 )) /tmp/tar.full > "$db"
mkdir /tmp/tar.held2
read go < /tmp/tar.go2
cat /tmp/tar.full > "$db"
)";

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	compat_test::Preload(box);
	if (test.find("SoftCheckTar") != std::string::npos) {
		box.BindReadOnly("/usr/bin/tar", "/usr/bin/real-tar");
		box.AddTool("/bin/tar", kHeldTar);
	}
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

// Installed files are root's 0644 whoever owned them in the archive and
// whatever modes they had there.
TEST_F(SoftCheck, InstalledFilesAreRoots)
{
	for (mode_t mode : {0644, 0666, 0600, 0755, 04777}) {
		SCOPED_TRACE(mode);
		fs::remove_all(kInstalledDir);
		fs::create_directories(kInstalledDir);
		static mode_t archived;
		archived = mode;
		ASSERT_NO_FATAL_FAILURE(PatchArchive(
			{{"qs420_host_v7.db", CompatDb("support")}, {"qs420_host_v7.version", "6\n"}},
			[](const std::string &dir) {
				for (const char *name : {"qs420_host_v7.db", "qs420_host_v7.version"})
					ASSERT_EQ(chmod((dir + "/" + name).c_str(), archived), 0);
			}));
		EXPECT_EQ(UPDTPreUpgradeCheck(), 0);
		for (const char *path : {kInstalledDb, kInstalledVersion}) {
			SCOPED_TRACE(path);
			struct stat st;
			ASSERT_EQ(lstat(path, &st), 0);
			EXPECT_TRUE(S_ISREG(st.st_mode));
			EXPECT_EQ(st.st_uid, 0u);
			EXPECT_EQ(st.st_gid, 0u);
			EXPECT_EQ(st.st_mode & 07777, 0644u);
		}
		EXPECT_EQ(ReadText(kInstalledVersion), "6\n");
	}
}

// An archive that is no regular file: the check neither hangs (a FIFO
// without a writer) nor reads through a link; nothing is installed and the
// drives are not judged.
TEST_F(SoftCheck, ArchiveThatIsNoRegularFileIsRefused)
{
	fs::create_directories(kInstalledDir);
	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
	} cases[] = {
		{"a FIFO", Planted::Fifo, {}},
		{"a link to an archive", Planted::Link, {.other = "/stage/real.tar"}},
		{"a directory", Planted::Directory, {}},
		{"a second name", Planted::SecondName, {.other = "/patch/real.tar"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		InstalledDb("not_support", 5);
		ASSERT_NO_FATAL_FAILURE(PatchDb("support", 6));
		fs::copy_file("/patch/DiskCompatibilityDB.tar", "/stage/real.tar", fs::copy_options::overwrite_existing);
		fs::remove("/patch/real.tar");
		fs::copy_file("/patch/DiskCompatibilityDB.tar", "/patch/real.tar");
		fs::remove("/patch/DiskCompatibilityDB.tar");
		ASSERT_NO_FATAL_FAILURE(harness::Plant("/patch/DiskCompatibilityDB.tar", c.what, c.how));
		log->Clear();

		EXPECT_EQ(harness::InChildWithin(60, [] { return UPDTPreUpgradeCheck(); }), 0);
		// A tar still waiting for a writer gets its end of file.
		if (int w = open("/patch/DiskCompatibilityDB.tar", O_WRONLY | O_NONBLOCK | O_CLOEXEC); w >= 0)
			close(w);
		EXPECT_EQ(ReadText(kVerdict), Verdict(""));
		EXPECT_EQ(ReadText(kInstalledVersion), "5\n");
		EXPECT_EQ(ReadText(kInstalledDb), CompatDb("not_support"));
		EXPECT_NO_FATAL_FAILURE(ExpectLogged("untar fail: -1"));
		fs::remove_all("/patch/DiskCompatibilityDB.tar");
		fs::remove_all("/patch/disk-compatibility");
	}
	fs::remove("/patch/real.tar");
}

// Each installed file is on disk before it takes its name, and each rename
// is made durable before the next: a power cut never leaves an empty version
// file, nor a new version beside an old database.
TEST_F(SoftCheck, InstallIsDurable)
{
	fs::create_directories(kInstalledDir);
	PatchDb("not_support", 6);
	durability::events.clear();
	durability::armed = true;
	EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
	durability::armed = false;
	const auto &ev = durability::events;
	auto renameOnto = [&](const std::string &target) {
		for (size_t i = 0; i < ev.size(); ++i) {
			const std::string suffix = " " + target;
			if (ev[i].rfind("rename ", 0) == 0 && ev[i].size() > suffix.size() &&
			    ev[i].compare(ev[i].size() - suffix.size(), suffix.size(), suffix) == 0)
				return static_cast<int>(i);
		}
		return -1;
	};
	auto find = [&](const std::string &event, int from, int to) {
		for (int i = from; i < to; ++i)
			if (ev[i] == event)
				return true;
		return false;
	};
	const int db = renameOnto(kInstalledDb);
	const int version = renameOnto(kInstalledVersion);
	ASSERT_GE(db, 0);
	ASSERT_GT(version, db);
	for (int r : {db, version}) {
		const std::string &line = ev[r];
		const std::string tmp = line.substr(7, line.find(' ', 7) - 7);
		EXPECT_TRUE(find("sync " + tmp, 0, r)) << tmp << " not synced before its rename";
	}
	const std::string dirSync = "sync " + std::string(kInstalledDir);
	EXPECT_TRUE(find(dirSync, db + 1, version)) << "the database's rename not synced before the version's";
	EXPECT_TRUE(find(dirSync, version + 1, static_cast<int>(ev.size()))) << "the version's rename not synced";
}

// A run killed between making its temporary and the rename left it behind:
// the next install of the same database takes it away, and only that.
TEST_F(SoftCheck, StaleTemporariesOfTheInstalledNamesGo)
{
	fs::create_directories(kInstalledDir);
	InstalledDb("support", 5);
	PatchDb("not_support", 6);
	const std::string dir = std::string(kInstalledDir) + "/";
	for (const char *name : {"qs420_host_v7.db.Ab12Cd", "qs420_host_v7.version.zZ09yY", "other_v1.db.Ab12Cd",
				 "qs420_host_v7.db.backup1", "qs420_host_v7.db.notes"})
		WriteText(dir + name, "left\n");
	EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
	EXPECT_EQ(ReadText(kInstalledVersion), "6\n");
	auto left = TempFiles(kInstalledDir);
	std::sort(left.begin(), left.end());
	EXPECT_EQ(left, (std::vector<std::string>{"other_v1.db.Ab12Cd", "qs420_host_v7.db.backup1",
						  "qs420_host_v7.db.notes"}));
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

// The archive's members are found in each form tar writes, long names (a
// name record of their own, or a prefix field) and a leading "./" included:
// every database is installed.
TEST_F(SoftCheck, ArchiveFormsInstall)
{
	const struct {
		const char *format;
		const char *top;    // the directory as tar was given it
		size_t longLength; // of a second database's name; 0: none
	} cases[] = {
		{"gnu", "disk-compatibility", 95},   {"oldgnu", "disk-compatibility", 95},
		{"pax", "disk-compatibility", 95},   {"ustar", "disk-compatibility", 90},
		{"v7", "disk-compatibility", 0},     {"gnu", "./disk-compatibility", 95},
		{"pax", "./disk-compatibility", 95},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.format) + " " + c.top);
		const std::string kLong(c.longLength, 'l');
		const bool longName = c.longLength > 0;
		fs::remove_all(kInstalledDir);
		fs::create_directories(kInstalledDir);
		fs::remove_all("/stage");
		fs::remove_all("/patch/disk-compatibility");
		WriteText("/stage/disk-compatibility/qs420_host_v7.db", CompatDb("not_support"));
		WriteText("/stage/disk-compatibility/qs420_host_v7.version", "6\n");
		if (longName) {
			WriteText("/stage/disk-compatibility/" + kLong + ".db", "long\n");
			WriteText("/stage/disk-compatibility/" + kLong + ".version", "3\n");
		}
		const std::string cmd = std::string("/bin/tar --format=") + c.format +
					" -cf /patch/DiskCompatibilityDB.tar -C /stage " + c.top + " 2>/tmp/tar.err";
		ASSERT_EQ(std::system(cmd.c_str()), 0) << ReadText("/tmp/tar.err");
		EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
		EXPECT_EQ(ReadText(kInstalledDb), CompatDb("not_support"));
		EXPECT_EQ(ReadText(kInstalledVersion), "6\n");
		if (longName) {
			EXPECT_EQ(ReadText(std::string(kInstalledDir) + "/" + kLong + ".db"), "long\n");
			EXPECT_EQ(ReadText(std::string(kInstalledDir) + "/" + kLong + ".version"), "3\n");
		}
	}
}

class SoftCheckTar : public SoftCheck {};

// A database that unpacked to another size than its member in the archive
// is not installed, and its version stays: the next run tries again.
TEST_F(SoftCheckTar, CutDatabaseIsNotInstalled)
{
	InstalledDb("support", 5);
	PatchDb("not_support", 6);
	WriteText("/tmp/tar.cut", "");
	EXPECT_EQ(UPDTPreUpgradeCheck(), 0);
	EXPECT_EQ(ReadText(kInstalledDb), CompatDb("support"));
	EXPECT_EQ(ReadText(kInstalledVersion), "5\n");
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("/patch/disk-compatibility/qs420_host_v7.db has 100 bytes, " +
					     std::to_string(CompatDb("not_support").size()) + " in the archive"));
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Fail to update /var/lib/disk-compatibility/qs420_host_v7.db with "
					     "/patch/disk-compatibility/qs420_host_v7.db"));
	EXPECT_EQ(TempFiles(kInstalledDir), std::vector<std::string>{});
	// Unpacked whole, it goes in.
	fs::remove("/tmp/tar.cut");
	EXPECT_EQ(UPDTPreUpgradeCheck(), 62);
	EXPECT_EQ(ReadText(kInstalledDb), CompatDb("not_support"));
	EXPECT_EQ(ReadText(kInstalledVersion), "6\n");
}

// Waits (60 s at most) until done() holds; false when it never did.
template <typename Fn> bool Eventually(Fn done)
{
	for (int i = 0; i < 6000; ++i) {
		if (done())
			return true;
		usleep(10000);
	}
	return false;
}

// A process waits for the lock file's flock (a "->" line of /proc/locks).
bool WaiterOnInstallLock()
{
	struct stat st;
	if (stat(UPDT_SZF_DISK_COMPATIBILITY_LOCK, &st) != 0)
		return false;
	const std::string inode = ":" + std::to_string(st.st_ino) + " ";
	for (const auto &line : harness::SplitLines(ReadText("/proc/locks")))
		if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos)
			return true;
	return false;
}

// A pre-check in a child that leads its own process group (EndsWithin).
pid_t StartCheck()
{
	pid_t pid = fork();
	if (pid == 0) {
		setpgid(0, 0);
		_exit(UPDTPreUpgradeCheck() & 0xff);
	}
	if (pid > 0)
		setpgid(pid, pid);
	return pid;
}

int EndOf(pid_t pid)
{
	if (!harness::EndsWithin(pid, 60))
		return -2;
	int status = 0;
	return waitpid(pid, &status, 0) == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Two pre-checks of one patch at once (two admin sessions): the second one
// started while the first is held inside its unpack neither unpacks over the
// first's files nor lets it install a database still being written; it waits
// for the first to finish. The whole database is installed.
TEST_F(SoftCheckTar, SecondCheckWaitsForTheFirstsUnpack)
{
	InstalledDb("support", 5);
	PatchDb("not_support", 6);
	WriteText("/tmp/tar.hold", "");
	ASSERT_EQ(mkfifo("/tmp/tar.go1", 0600), 0);
	ASSERT_EQ(mkfifo("/tmp/tar.go2", 0600), 0);
	auto release = [](const char *fifo) {
		int fd = open(fifo, O_WRONLY | O_CLOEXEC);
		ASSERT_GE(fd, 0) << strerror(errno);
		ASSERT_EQ(write(fd, "go\n", 3), 3);
		close(fd);
	};

	const pid_t first = StartCheck();
	ASSERT_GT(first, 0);
	ASSERT_TRUE(Eventually([] { return fs::exists("/tmp/tar.held1"); }));
	const pid_t second = StartCheck();
	ASSERT_GT(second, 0);
	// Either the second waits for the first, or its tar is already writing.
	ASSERT_TRUE(Eventually([] { return WaiterOnInstallLock() || fs::exists("/tmp/tar.held2"); }));
	EXPECT_FALSE(fs::exists("/tmp/tar.held2")) << "the second check unpacked while the first was unpacking";

	ASSERT_NO_FATAL_FAILURE(release("/tmp/tar.go1"));
	EXPECT_EQ(EndOf(first), 62);
	ASSERT_TRUE(Eventually([] { return fs::exists("/tmp/tar.held2"); }));
	ASSERT_NO_FATAL_FAILURE(release("/tmp/tar.go2"));
	EXPECT_EQ(EndOf(second), 62);

	EXPECT_EQ(ReadText(kInstalledDb), CompatDb("not_support"));
	EXPECT_EQ(ReadText(kInstalledVersion), "6\n");
	EXPECT_EQ(TempFiles(kInstalledDir), std::vector<std::string>{});
}

} // namespace
