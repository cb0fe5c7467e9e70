// Runs in a row on a system that boots from eMMC: the first one stopped at a
// point (or run to its end), then another run, sometimes a third. After every
// run that ends, the flash and the boot partition hold one whole system: the
// run's patch after a success, else the one they held before (the installed
// one, or what a finished run left), unless the run refused and changed
// nothing; no two directory entries share a byte; every file of every patch
// directory is there or on a volume; a finished run leaves the files it
// installs from on its volume, and they stay there until a later run
// finishes (a group run leaves the upgrade files where it found them); a
// backup left behind holds the installed system.
// This is the sweep's system model: those whole systems, the files and
// backups that must be kept, and the runs killed at a system call, for the
// sweep's rows (full_run_sweep_test.cpp) and the explorer's cases.
#ifndef TESTS_UPDATER_FULL_RUN_SWEEP_MODEL_H
#define TESTS_UPDATER_FULL_RUN_SWEEP_MODEL_H

#include <cstdint>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "full_run_fixture.h"

namespace fullrun::sweep {

// A whole system as the flash and the eMMC boot partition hold it.
struct System {
	std::string name;
	std::string zImage, rdGz;		 // the two partitions' whole contents
	uint32_t zImageLength, rdGzLength;	 // their directory lengths
	uint32_t zImageBase, zImageSize;	 // their directory bounds
	uint32_t rdGzBase, rdGzSize;
	std::map<std::string, std::string> boot; // the boot partition's files
};

std::string Padded(const std::string &image, uint32_t size);

// The boot loader as the appliance was set up, and what each patch brings.
extern std::string gOldLoader;
extern std::vector<std::string> gLoaders;
constexpr uint32_t kLoaderSize = 0x10000;

// What the flash and boot partition hold now, as it is.
System Current(const std::string &name);

// The start of a file and its size, readable in a failure message.
std::string Shown(const std::string &content);

// What of b differs from a, for the failure message.
std::string Differences(const System &a, const System &b);

// The boot partition's files, its manifest included: a manifest that names
// another system's images would have the next start refuse them.
bool SameBoot(const System &a, const System &b);

bool SameSystem(const System &a, const System &b);

// The boot loader is whole: the old one or one a patch brought, never half
// of one.
bool WholeBootLoader();

// A patch for build `build`: its images, archive and package, written into
// a patch directory, with its manifest and VERSION.
struct Patch {
	const char *name;
	const char *build;
	unsigned seed;
	uint32_t zImageBytes = 0; // 0: a kernel that fits its partition
};

extern const Patch kFirst;
extern const Patch kNewer;

constexpr const char *kOtherPatchDir = "/volume1/upd2";
constexpr const char *kCopyPatchDir = "/volume1/upd@te.copy";
// Where the first run's directory goes, renamed or moved, in the follow-ups that move it.
constexpr const char *kRenamedPatchDir = "/volume1/upd@te.renamed";
constexpr const char *kMovedPatchDir = "/volume2/upd@te";

// What a patch written by WritePatch brings: its images as written.
struct PatchImages {
	std::string name;
	std::string dir;
	std::string zImage, rdBin; // no rd.bin: empty
	std::map<std::string, std::string> boot;
	std::map<std::string, std::string> files; // what the archive step moves, by its name in the patch
	// The packages tree, by path under it: each file's bytes, "" for a
	// directory (its path ends in '/').
	std::map<std::string, std::string> packages;
};

PatchImages WritePatch(const Patch &p, const std::string &dir = kPatchDir);

// What a run of patch p over `before` must leave: a kernel too large for its
// partition takes whole blocks from the start of rd.gz's. A small update
// writes the flash only.
System Installs(const PatchImages &p, const System &before, bool small = false);

// The chain of the change that stands: the one the unit's record names (on
// the running root, or the disk's in a network install) while a patch
// directory still holds it: the one the record names, or where a follow-up
// moved it; empty when none stands.
std::string StandingChain();

// The counted calls' names, for the count's breakdown.
extern const std::map<uint64_t, const char *> kCallNames;

// The program started from / with args under ptrace, killed (with its
// helpers) at the entry of its k-th changing call; k 0 lets it run out.
// calls: how many changing calls it entered (the k-th one included);
// at: the k-th call, as Describe tells it.
// The exit status, or 128 + the signal.
// With until, the run is killed at its nth changing call whose description
// starts with it instead of at its k-th.
int RunKilledAtChange(long k, const std::vector<std::string> &args, long &calls, std::string *at = nullptr,
		      std::map<uint64_t, long> *byCall = nullptr, const char *until = nullptr, int nth = 1,
		      const std::string &program = kProgram);

// The program started from / with args under ptrace, its helpers (mv, cp,
// xz, tar, rm, sync: every process started by an exec of its own) traced
// too, and its whole process group killed at the entry of the helpers' k-th
// changing call; k 0 lets it run out. calls: how many changing calls the
// helpers entered; at: the k-th one, with the helper's name. The program's
// exit status, or 128 + the signal.
// With until, the group is killed at the helpers' nth changing call that
// until accepts (as Describe tells it) instead of at their k-th.
int RunKilledAtChildChange(long k, const std::vector<std::string> &args, long &calls, std::string *at = nullptr,
			   std::map<uint64_t, long> *byCall = nullptr,
			   const std::function<bool(const std::string &)> &until = nullptr, int nth = 1);

enum class Stop {
	BeforeBackupMark, // in the dump of the flash backup, before its mark
	AfterBackupMark,  // the first erase
	InFlashWrite,     // rd.gz half written
	AfterFlash,	  // C:0: the flash written, the copy phase not started
	InCopyPhase,	  // C:70
	AfterMoves,	  // C:100: the patch's files moved to the volume
	AfterSuccess,	  // R:0
	Finished,	  // not stopped: the run ends well
	BetweenRetirements, // a run that succeeded, once its boot-image set is retired
	BeforeSetMark,	    // the boot-image set's volume noted, the set not yet marked complete
	InImagePutBack,	  // a failing run, as it mounts the boot partition to put the images back
	AfterGrownEntry,  // a kernel that outgrows its partition: its grown directory entry just written
	AtChange,	  // at the entry of its k-th changing system call
	AtCall,		  // at the entry of its first changing call that starts as the case says
	AtChildChange,	  // at the entry of its helpers' k-th changing system call
};

enum class Next {
	Same,		    // the same patch again
	SameFails,	    // the same patch, whose zImage cannot be written; then once more without fault
	NewerFails,	    // a reboot into the first run's system, then a newer patch that fails
	Group,		    // -g; then the same patch failing
	OtherVolume,	    // -v /volume2; then the same patch failing on /volume1
	WithoutRdBin,	    // the same build without rd.bin
	KilledEarly,	    // the same command killed after A:10; then once more
	FailsEarly,	    // the same patch, whose flash backup cannot be read
	OtherVolumeFails,   // -v /volume2 failing; then the same patch failing on /volume1
	OtherPatchDirFails, // a newer patch in another patch directory failing; then the first patch again
	CopyThenSameFails,  // a copy of the patch directory; then the same patch failing; then once more
	OtherPatchDirArchiveFails, // a newer patch in another patch directory failing at its archive step
	SameArchiveFails,	   // the same patch failing at its archive step
	NewerHere,		   // a newer patch in the same directory failing, then once more
	OtherVolumeCutCopy,	   // -v /volume2 killed inside its packages' copy there; then once more
	RenamedThenSameFails,	   // the patch directory renamed; then the same patch failing; then once more
	MovedThenSameFails,	   // the patch directory moved to /volume2; then the same patch failing; then once more
	RemovedThenOther,	   // the patch directory removed; then a newer patch in another directory
	RemovedThenOtherWithoutRdBin, // the same, the newer patch without rd.bin
	NoFlashUpdate,		   // the same patch with a noflashupdate file
	GroupFromOther,		   // -g from a newer patch in another directory
	// After a finished run, a newer patch killed at its own changing call
	// (SweepCase::laterKill), then failing, then succeeding: in the same
	// directory, or in another one.
	NewerHereKilled,
	NewerOtherKilled,
};

// The first run's command: a full install, a small update (-r), a group run (-g).
enum class Command { Install, Small, Group };

std::vector<std::string> ArgsOf(Command command);

struct SweepCase {
	const char *name;
	Stop stop;
	Next next;
	bool network;	 // a network install: the installed system is the disk's
	long killAt = 0; // Stop::AtChange: the call
	bool bootDevice = false; // a boot-device system, not the eMMC one
	const char *call = nullptr; // Stop::AtCall: how the call starts, as Describe tells it
	int nth = 1;		    // and which of those calls
	Command command = Command::Install;
	long laterKill = 0; // Next::NewerHereKilled, NewerOtherKilled: the newer run's call
};

void PrintTo(const SweepCase &c, std::ostream *os);

// The follow-ups by name.
const std::pair<const char *, Next> kNexts[] = {
	{"Same", Next::Same},
	{"SameFails", Next::SameFails},
	{"NewerFails", Next::NewerFails},
	{"Group", Next::Group},
	{"OtherVolume", Next::OtherVolume},
	{"WithoutRdBin", Next::WithoutRdBin},
	{"KilledEarly", Next::KilledEarly},
	{"FailsEarly", Next::FailsEarly},
	{"OtherVolumeFails", Next::OtherVolumeFails},
	{"OtherPatchDirFails", Next::OtherPatchDirFails},
	{"CopyThenSameFails", Next::CopyThenSameFails},
	{"OtherPatchDirArchiveFails", Next::OtherPatchDirArchiveFails},
	{"SameArchiveFails", Next::SameArchiveFails},
	{"NewerHere", Next::NewerHere},
	{"OtherVolumeCutCopy", Next::OtherVolumeCutCopy},
	{"RenamedThenSameFails", Next::RenamedThenSameFails},
	{"MovedThenSameFails", Next::MovedThenSameFails},
	{"RemovedThenOther", Next::RemovedThenOther},
	{"RemovedThenOtherWithoutRdBin", Next::RemovedThenOtherWithoutRdBin},
	{"NoFlashUpdate", Next::NoFlashUpdate},
	{"GroupFromOther", Next::GroupFromOther},
	{"NewerHereKilled", Next::NewerHereKilled},
	{"NewerOtherKilled", Next::NewerOtherKilled},
};

// The faults a run is given through SetRunFaults: zImage cannot be written;
// on a boot device, the boot images fail all five verifications; the archive
// step's check of the volume's archive fails. SetRunFaults tells the last
// one by its address.
extern const char *const kZImageFails;
extern const char *const kVerifyFails;
extern const char *const kArchiveFails;

// What a case's outcome says of a run cut inside a packages copy to /volume2.
extern const char *const kCutInCopy;

// A run that fails and rolls back, and its exit status.
const char *Failing();
int FailStatus();

// The faults for the next run: the flash stand-in's rules, or failed
// verifications of the boot images.
void SetRunFaults(const char *faults);

// A small update brings a kernel and a ramdisk: the boot partition holds the
// patch's boot images already, with their manifest.
void InstallBootImagesOf(const PatchImages &p);

// The restart a kill stands for: nothing stays mounted, /tmp starts empty.
void Restart();

// The appliance a case starts from, before its first patch is written.
void SetUpSystem(bool bootDevice, bool network);

// How a case ended: its runs checked; its follow-up not applicable where the
// first run stopped; or the first run ended before its kill point.
enum class CaseEnd { Ran, NotApplicable, Past };

// One case: the first run stopped as c says, then c's follow-up, and after
// every run that ends one whole system, the patches' files kept, no backup of
// another system. outcome: what each run left, for the figures.
void RunCase(const SweepCase &c, CaseEnd &end, std::string &outcome);

} // namespace fullrun::sweep

#endif
