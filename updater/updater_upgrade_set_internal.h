// The upgrade set on a volume: what the next start installs, built by the
// archive step (updater_archive.cpp), kept by its store (updater_upgrade_set.cpp:
// the record, the staging directory, the swap and its undo) and by the
// bookkeeping of the files moved into it out of the patch directory
// (updater_moved_files.cpp).
#ifndef UPDATER_UPGRADE_SET_INTERNAL_H
#define UPDATER_UPGRADE_SET_INTERNAL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "qlibc/cksum.h"
#include "raii.h"
#include "updater.h"

namespace upgrade_set {

constexpr const char *kArchiveName = "hda1.tgz";
constexpr const char *kUnpackedName = "QuorUpgrade.tar";
constexpr const char *kPackedName = "QuorUpgrade.tar.gz";
constexpr const char *kPackagesName = "QuorUpgradePackages";
constexpr const char *kIndexdbName = "QuorUpgradeIndexdb.txz";
constexpr const char *kHdpackName = "QuorUpgradeQuorhdpackImg.txz";
constexpr const char *kSasToolName = "sas_fw_upgrade_tool";
constexpr const char *kCp = "/bin/cp";

// The upgrade set: what the next start installs from the volume, under these
// names. A run builds its own set in a staging directory on the volume and
// puts it in place of the volume's only once it has finished; until then the
// set a finished run left stands as it was. The order is the swap's: the
// archive leaves the final names first and comes back last, so that an
// archive under its final name always stands beside its whole set.
struct UpgradeFile {
	const char *name;  // on the volume
	bool tree;         // a directory
	const char *from;  // its name in the patch directory when brought from there
};

constexpr UpgradeFile kUpgradeFiles[] = {
	{kUnpackedName, false, nullptr},
	{kPackedName, false, kArchiveName},
	{QLIBC_CKSUM_MANIFEST, false, nullptr},
	{kPackagesName, true, "packages"},
	{kIndexdbName, false, "indexdb.txz"},
	{kHdpackName, false, "quorhdpack_img.txz"},
	{kSasToolName, true, kSasToolName},
};
constexpr size_t kUpgradeCount = sizeof(kUpgradeFiles) / sizeof(kUpgradeFiles[0]);

// The record of a chain's staging directory outlives the run that made it (it
// may be killed, or the power cut): each move out of the patch directory is
// recorded on the volume, synced, before it is made. The record names the
// installed system, the patch, its directory and the chain of runs that made
// it; only a later run of that same chain, patch and system trusts it to move
// files back. The swap of a finished set into place is recorded there too:
// a later run finishes one cut short once it has succeeded, or undoes it.
constexpr const char *kMovesName = "QuorUpgradeMoved";
constexpr const char *kStagingPrefix = "QuorUpgradeStaging.";
// A copy across file systems is made under this suffix and renamed: one cut
// short is never taken for the file.
constexpr const char *kPartSuffix = ".part";
constexpr std::string_view kOwnerKey = "owner=";
constexpr std::string_view kMovedKey = "moved=";
constexpr std::string_view kMadeKey = "made=";
constexpr std::string_view kCarryKey = "carry=";
constexpr std::string_view kSwapInKey = "swapin=";
constexpr std::string_view kStagingKey = "staging=";
// In the set record: a staging directory, with the set it replaced, still to
// be removed; the line goes once it is gone.
constexpr std::string_view kRemoveKey = "remove=";
constexpr std::string_view kStateKey = "state=";
constexpr std::string_view kDirKey = "dir=";
// In the patch directory: the volume that holds the record of its chain's
// moves, so that a run on another volume finds the moved files where they are
// and never splits one upgrade set across two volumes. Below that line, the
// patch and which of its files its runs took out of the directory for a set:
// a set that goes later takes them with it, and the patch is no longer whole.
constexpr const char *kMovesNote = "quorb@ckup.moved";
constexpr int kPathLen = 4096;

enum class State { Building, Staged, Retire, Install, Undo };

// A record as it stands on the volume.
struct Record {
	std::string head;    // the identity and directory lines it was written with
	std::string owner;   // the chain's token, or "ended"
	std::string staging; // the staging directory on the volume; none: an earlier
			     // layout's record, its files under the final names
	bool moved[kUpgradeCount] = {}; // moved out of the patch directory: its only copy
	bool made[kUpgradeCount] = {};  // written or copied by the run
	bool carry[kUpgradeCount] = {}; // the finished set's, taken over by this one
	bool swapIn[kUpgradeCount] = {}; // in the staging directory when the swap began
	State state = State::Building;
	std::vector<std::string> remove; // staging directories whose removal has not ended

	bool Holds() const
	{
		for (size_t i = 0; i < kUpgradeCount; ++i)
			if (moved[i] || made[i] || carry[i])
				return true;
		return !staging.empty();
	}
	bool AnyMoved() const
	{
		for (bool m : moved)
			if (m)
				return true;
		return false;
	}
};

// The store of the set (updater_upgrade_set.cpp).

// Whether anything stands at path, or at name in dir; a link is not followed.
bool Exists(const char *path);
bool ExistsAt(int dir, const char *name);

// The index of the set's file name in kUpgradeFiles; kUpgradeCount for none.
size_t IndexOf(const char *name);

// The volume's directory, or -1 with errno.
int OpenVolume(const char *name = gszUpgradeVolume);

// rm -rf; false after its log line when path still stands. A path below
// UPDTPatchDir() names the kept directory in rm too.
bool RemoveTree(const char *path);

// Renames without replacing what stands at to (EEXIST); where the file system
// lacks the flag, a name found taken counts the same.
int RenameNew(int fromDir, const char *from, int toDir, const char *to);

// Removes what stands at name in dir when root alone owns it; anything else
// is kept aside. It is judged once out of its name, where no one else can
// change it any more. False when it stays where it was.
bool RemoveRootsOwn(int vol, const char *volName, int dir, const char *name, const char *shown);

// The record name on vol; false when there is none (errno ENOENT) or it
// cannot be used (logged). Its text in *text when asked.
bool ReadRecord(int vol, const char *name, const char *volName, Record *r, std::string *text = nullptr);

// Replaces the record name on vol by r, synced with its directory: a new file
// beside it, renamed over it, so that a cut never leaves half a record.
bool WriteRecord(int vol, const char *name, const Record &r, const char *volName);

// Removes the record name on vol, on the disk with its directory; false when
// it cannot be (logged when the name stays).
bool DropRecord(int vol, const char *name, const char *volName);

// The patch directory the record's head names, or empty.
std::string_view DirOf(const std::string &head);

// This chain's record on vol: one of this run's patch, directory and system
// whose chain of runs still stands. With ended, also one of this patch and
// system whose chain has ended (*ended set).
bool LoadMoves(int vol, const char *volName, Record *out, bool *ended = nullptr);

// The record of the set under the final names on vol when a run of this
// patch, directory and system put it there; the record of an earlier layout
// (moves straight to the final names) counts once its chain has ended.
bool LoadSet(int vol, const char *volName, Record *out);

// Replaces this chain's record by r, or removes it when r holds nothing; false
// when that cannot be made sure of.
bool SaveChain(int vol, Record &r, const char *volName = gszUpgradeVolume);

// Whether name could be a staging directory's on the volume: the prefix,
// something after it, and no slash.
bool IsStagingName(std::string_view name);

// The staging directory r names on vol, root's own: its descriptor, or -1
// (ENOENT: there is none).
int OpenStaging(int vol, const Record &r);

// What this run does with a swap cut short (a kill, a power cut), whichever
// patch directory's run it was. Until the run has succeeded or rolls the
// flash back, the set in that swap belongs to the flash the cut run left,
// and the swap stands as it is; it is undone before the run builds a set of
// its own, or when the flash goes back to what was there before; only a run
// that has succeeded finishes it.
enum class Cut { Keep, Undo, Finish };

// On the run's volume and on the one that holds this chain's record; false
// when a swap cut short stays on either.
bool FinishSwaps(Cut cut);

// This run's staging directory on its volume, and its record.
struct Stage {
	int vol = -1;
	qlibc::UniqueFd dir;
	std::string path;
	Record r;
	bool Save() { return SaveChain(vol, r); }
};

// A staging directory of this chain's own, only root's to enter, noted in its
// record before anything goes in.
bool MakeStaging(Stage &st, int vol);

// The files moved out of the patch directory (updater_moved_files.cpp).

// The volume the note (kMovesNote) names, in out (kPathLen bytes): the run's
// own when there is no note. False when the note cannot be read.
bool MovesVolume(char *out);

// Notes, on the disk, that vol holds the record of this chain's moves, and
// that the files of the patch in taken (by their names in the set) leave or
// left the directory for a set, beside those noted before for this patch.
bool NoteMovesVolume(const char *vol, const bool (&taken)[kUpgradeCount]);

// The patch directory of another chain of runs, still standing, whose record
// is on the volume, in *other: what it moved is that patch's only copy, which
// this run's record would no longer name.
bool OtherChainOnVolume(int vol, std::string *other);

// Moves back into the patch directory what the record on vol proves this
// chain moved out of it, and removes the rest of its staging directory (in
// the earlier layout, what the record proves it wrote). Nothing else on the
// volume is touched: the set under the final names stays as it is. False when
// a file the record names as moved stays on vol.
bool ReturnUpgradeFilesOn(const char *vol);

// The moved files of another chain whose change was set aside as stale: this
// run's record takes the volume's name, so they go back to the patch directory
// that holds that chain's token and still that patch, where their record's
// directory line points. Where none does, its record stays under a name of its
// own, naming them. False when that record cannot be kept.
bool ReturnStaleChainFiles(int vol, const char *volName);

// The volume's record, left once this chain's own files went back, when it
// still names a staging directory that holds anything: another patch's, put in
// this directory since, or one of another system. What it moved never goes
// back into a directory that holds another patch, and may be its patch's only
// copy: the record stays, under a name of its own. False when it cannot.
bool KeepOtherPatchFiles(int vol, const char *volName);

// The archive step (updater_archive.cpp).

enum class Verdict { Same, Other, NoLine };

// Whether the file at path holds the bytes the patch's manifest line for its
// file name vouches for.
Verdict VerifyAsPatchFile(const char *path, const char *name);

} // namespace upgrade_set

#endif
