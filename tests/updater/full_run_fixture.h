// The whole-run tests' fixture: the appliance a case sets up in its sandbox
// (full_run_fixture.cpp makes the sandbox), the program run from its patch
// directory, stopped at a point or let run out, and what a run must leave.
#ifndef TESTS_UPDATER_FULL_RUN_FIXTURE_H
#define TESTS_UPDATER_FULL_RUN_FIXTURE_H

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <sys/types.h>
#include <vector>

#include "files.h"
#include "flash_layout.h"
#include "log_capture.h"

namespace fs = std::filesystem;

namespace fullrun {

using harness::ReadText;
using harness::WriteText;

constexpr const char *kEmmcDevice = "/dev/sda4";
constexpr const char *kDiskRoot = "/run/diskroot";
constexpr const char *kBootDevice = "/dev/quorboot2";

constexpr const char *kVolume = "/volume1";
constexpr const char *kPatchDir = "/volume1/upd@te";
constexpr const char *kProgram = "/volume1/upd@te/updater";
constexpr const char *kUnique = "quor_x86_ts-x53";
constexpr const char *kUpdateLog = "/var/log/quorupdate.log";
constexpr const char *kCongratulations =
	"Congratulations!! The update has been completed!! Do configupdate when next bootup.";

using Pairs = std::map<std::string, std::string>;

extern const Pairs kPatchVersion;
extern const Pairs kSystemVersion;

void WriteKeys(const std::string &path, const Pairs &pairs);

using flashtest::FisEntry;
using flashtest::kEb;
using flashtest::kParts;
using flashtest::Part;

// Every file under root (path: content), the directory skip left out.
std::map<std::string, std::string> Tree(const std::string &root, const std::string &skip = "");

// What a run must leave alone or put back.
struct Installed {
	std::vector<std::string> flash; // each device's bytes, in kParts order
	std::string version;
	std::map<std::string, std::string> settings; // /etc.defaults
	std::map<std::string, std::string> volume;   // /volume1 but the patch directory
};

Installed Snapshot();
void ExpectUntouched(const Installed &before);

// An installed system at build 7400 on a roomy disk, its flash, and a patch
// for build 8100 in /volume1/upd@te with the program itself.
void SetUpAppliance();

// Runs the program from dir as argv[0] names it; its exit status.
int RunUpdater(const std::string &dir, const std::string &argv0, const std::vector<std::string> &args);

// The progress records in the order written ("A:10").
std::vector<std::string> Records();

std::string Join(const std::vector<std::string> &v);
bool UpdateLogHas(const std::string &text);

// A failed run says so in both logs, and never says it succeeded first.
void ExpectFailureMessage(harness::LogCapture &log, int err);

// A boot partition's files, and files written to it: a boot device's, or
// eMMC's.
std::map<std::string, std::string> BootPartition(const char *device = kBootDevice);
void SetBootPartition(const std::map<std::string, std::string> &files, const char *device = kBootDevice);

std::string NewBootImage(const std::string &name);

extern const std::map<std::string, std::string> kOldBootImages;

// Two new boot images in the patch (hda1.tgz is there already) and the
// manifest lines of all three.
void WritePatchBootImages();

// The appliance of SetUpAppliance, booting from eMMC, with the boot images in the patch.
void SetUpEmmcAppliance();

// The flash system, with its boot images on eMMC or not.
void SetUpApplianceOf(bool emmc);

// What an uninterrupted run leaves: new images on flash (and eMMC), the
// archive on the volume, no flash backup.
void ExpectInstalled(const Installed &before, bool emmc);

// Where a record stands in a run: letters in their order, then the value.
int Rank(const std::string &record);

// The progress record as the file holds it now ("P:66"), read past the
// stand-in so that looking leaves no journal line.
std::string ProgressNow();

// The program started under ptrace, stopped before its exec; its own process
// group, so that a kill takes its helpers too.
pid_t StartTraced(const std::vector<std::string> &args, const std::string &program = kProgram);

// Stray helpers of the run go with it; its end status in *status.
void EndTraced(pid_t pid, int *status);

// Starts the program from / with args (-x unless told) under ptrace and stops
// it at each of its system calls; the first call made once stop() holds gets
// the program SIGKILLed. True when it died so.
bool RunKilledWhen(const std::function<bool()> &stop, const std::vector<std::string> &args = {"-x"});

// Killed once a record at or past `after` stands in the progress file.
bool RunKilledAfter(const std::string &after, const std::vector<std::string> &args = {"-x"});

// The stand-in's journal as it stands, read past the stand-in.
std::string JournalText();

// Killed once the stand-in journaled a line starting with `call` ("erase\t/dev/mtd1\t").
bool RunKilledAtCall(const std::string &call);

constexpr const char *kZImageWritesFail = "write /dev/mtd1 1 EIO; write /dev/mtd1 2 EIO; write /dev/mtd1 3 EIO";

// The stand-in's journal without the progress records: the device calls.
std::string DeviceCalls();

constexpr const char *kTooLargeToUnpack = "60000"; // KB, more than the volume holds

// The staging directory a run left on volume (its set, not yet in place), or
// "" when there is none.
std::string Staging(const std::string &volume = kVolume);

// The patch of SetUpAppliance with an archive the volume cannot hold unpacked;
// its hda1.tgz bytes.
std::string MovedArchivePatch(const std::string &dir, const char *build, const std::string &indexdb);

constexpr const char *kSetNames[] = {"QuorUpgrade.tar",	       "QuorUpgrade.tar.gz",	 "checksum.quor",
				     "QuorUpgradePackages",    "QuorUpgradeIndexdb.txz", "QuorUpgradeQuorhdpackImg.txz",
				     "sas_fw_upgrade_tool"};

// The set under its final names on volume, path: content.
std::map<std::string, std::string> SetOn(const std::string &volume = kVolume);

// The paths that differ between two sets (not their bytes, which may be large).
std::string SetDifferences(const std::map<std::string, std::string> &a, const std::map<std::string, std::string> &b);

// A newer patch, build 8200 unless told, in dir (with the program when it has
// none): its own kernel, archive, packages and indexdb.txz; with moved an
// archive the volume cannot hold unpacked. /tmp/expected.tar: its archive
// unpacked.
void WriteNewerPatch(const std::string &dir, bool moved, const std::string &build = "8200");

} // namespace fullrun

#endif
