#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
#include <vector>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qlibc/cksum.h"
#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "qlibc/pipe.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_chain_internal.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"
#include "updater_size_internal.h"
#include "raii.h"

namespace {

constexpr const char *kArchiveName = "hda1.tgz";
constexpr const char *kUnpackedName = "QuorUpgrade.tar";
constexpr const char *kPackedName = "QuorUpgrade.tar.gz";
constexpr const char *kPackagesName = "QuorUpgradePackages";
constexpr const char *kIndexdbName = "QuorUpgradeIndexdb.txz";
constexpr const char *kHdpackName = "QuorUpgradeQuorhdpackImg.txz";
constexpr const char *kSasToolName = "sas_fw_upgrade_tool";
constexpr const char *kMv = "/bin/mv";
constexpr const char *kCp = "/bin/cp";
constexpr const char *kRm = "/bin/rm";
constexpr const char *kXz = "/usr/bin/xz";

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
// The record of the set under the final names, written when it went in.
constexpr const char *kSetName = "QuorUpgradeSet";
constexpr const char *kStagingPrefix = "QuorUpgradeStaging.";
// In the staging directory: the old set's files while the swap runs.
constexpr const char *kRetiredName = ".retired";
// In the staging directory: the swap's record as its undo has it, written
// before the swap begins and renamed over the record to undo it, so that an
// undo needs no room on the volume nor a name there someone else may take.
constexpr const char *kUndoName = ".undo";
// In the staging directory once its set is in: the record of the set it
// replaced (without one: a record that names no patch), which an undo puts
// back. The directory, with the replaced set, stays while the change that
// swapped it may still put the old flash back: a run of that change that
// does puts that set back too.
constexpr const char *kReplacedName = ".replaced";
// A copy across file systems is made under this suffix and renamed: one cut
// short is never taken for the file.
constexpr const char *kPartSuffix = ".part";
// In the patch directory: a copied tree on its way out, so that a cut removal
// never leaves part of it under its name.
constexpr const char *kGoneName = "quorb@ckup.gone";
constexpr const char *kMovesStage = "archive";
constexpr const char *kMovesWhat = "the record of the moved upgrade files";
constexpr const char *kSetWhat = "the record of the volume's upgrade set";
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
// The owner of a record no chain of runs owns any more.
constexpr const char *kEndedOwner = "ended";
constexpr size_t kMovesMax = 2 * kUpdtIdentityMax + 4096 + 2048;
// In the patch directory: the volume that holds the record of its chain's
// moves, so that a run on another volume finds the moved files where they are
// and never splits one upgrade set across two volumes. Below that line, the
// patch and which of its files its runs took out of the directory for a set:
// a set that goes later takes them with it, and the patch is no longer whole.
constexpr const char *kMovesNote = "quorb@ckup.moved";
constexpr std::string_view kVolumeKey = "volume=";
constexpr std::string_view kPatchKey = "patch=";

// Room kept free on the volume beyond what the unpacked files need, in KB.
constexpr long long kSpareKB = 10239;
constexpr int kPathLen = 4096;
constexpr int kPartLen = 255;
constexpr int kExtractedProgress = 70;
// Tries at a final name someone else keeps taking (the volume may be /tmp).
constexpr int kPlaceTries = 4;

bool MovesNotePath(char *dst, size_t size, const char *suffix = "")
{
	int n = snprintf(dst, size, "%s/%s%s", UPDTPatchDir(), kMovesNote, suffix);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// The note's text in *text, empty when there is none; false when it cannot be read.
bool ReadMovesNote(std::string *text)
{
	text->clear();
	char path[kPathLen];
	if (!MovesNotePath(path, sizeof(path)))
		return false;
	qlibc::UniqueFd fd(UPDTOpenRegular(path, true));
	if (!fd)
		return errno == ENOENT;
	char buf[2 * kPathLen];
	ssize_t n = UPDTReadAll(fd.get(), buf, sizeof(buf));
	if (n <= 0 || static_cast<size_t>(n) >= sizeof(buf) || buf[n - 1] != '\n')
		return false;
	text->assign(buf, static_cast<size_t>(n));
	return true;
}

// The volume the note names, in out (kPathLen bytes): the run's own when
// there is no note. False when the note cannot be read.
bool MovesVolume(char *out)
{
	snprintf(out, kPathLen, "%s", gszUpgradeVolume);
	std::string text;
	if (!ReadMovesNote(&text))
		return false;
	if (text.empty())
		return true;
	std::string_view note(text);
	note = note.substr(0, note.find('\n'));
	if (note.substr(0, kVolumeKey.size()) != kVolumeKey)
		return false;
	note.remove_prefix(kVolumeKey.size());
	if (note.empty() || note[0] != '/' || note.size() >= kPathLen)
		return false;
	memcpy(out, note.data(), note.size());
	out[note.size()] = '\0';
	return true;
}

// The files the note says runs of this patch took out of the directory, by
// their names in the set, into taken; none when it is another patch's note
// (a patch put into the directory since) or names none.
void NotedMoves(bool (&taken)[kUpgradeCount])
{
	std::string text;
	char patch[256];
	std::string_view named;
	if (!ReadMovesNote(&text) || !UPDTIdentityPatch(UPDTPatchDir(), patch, sizeof(patch)) ||
	    !UPDTRecordValue(text, kPatchKey, &named) || named != patch)
		return;
	std::string_view rest(text);
	while (!rest.empty()) {
		std::string_view line = rest.substr(0, rest.find('\n'));
		rest.remove_prefix(std::min(rest.size(), line.size() + 1));
		if (line.substr(0, kMovedKey.size()) != kMovedKey)
			continue;
		line.remove_prefix(kMovedKey.size());
		for (size_t i = 0; i < kUpgradeCount; ++i)
			if (line == kUpgradeFiles[i].name)
				taken[i] = true;
	}
}

// Notes, on the disk, that vol holds the record of this chain's moves, and
// that the files of the patch in taken (by their names in the set) leave or
// left the directory for a set, beside those noted before for this patch.
bool NoteMovesVolume(const char *vol, const bool (&taken)[kUpgradeCount])
{
	bool noted[kUpgradeCount] = {};
	NotedMoves(noted);
	std::string text = std::string(kVolumeKey) + vol + "\n";
	char patch[256];
	if (UPDTIdentityPatch(UPDTPatchDir(), patch, sizeof(patch))) {
		text.append(kPatchKey).append(patch).append("\n");
		for (size_t i = 0; i < kUpgradeCount; ++i)
			if (kUpgradeFiles[i].from && (noted[i] || taken[i]))
				text.append(kMovedKey).append(kUpgradeFiles[i].name).append("\n");
	}
	std::string now;
	if (ReadMovesNote(&now) && now == text)
		return true;
	char path[kPathLen], fresh[kPathLen];
	if (!MovesNotePath(path, sizeof(path)) || !MovesNotePath(fresh, sizeof(fresh), ".new") ||
	    (unlink(fresh) != 0 && errno != ENOENT) || text.size() >= 2 * kPathLen)
		return false;
	qlibc::UniqueFd out(open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	return out && UPDTWriteAll(out.get(), text.data(), text.size()) && fsync(out.get()) == 0 &&
	       close(out.release()) == 0 && rename(fresh, path) == 0 && UPDTSyncPatchDir();
}

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

bool ExistsAt(int dir, const char *name)
{
	struct stat st;
	return fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) == 0;
}

size_t IndexOf(const char *name)
{
	for (size_t i = 0; i < kUpgradeCount; ++i)
		if (strcmp(kUpgradeFiles[i].name, name) == 0)
			return i;
	return kUpgradeCount;
}

int OpenVolume(const char *name = gszUpgradeVolume)
{
	return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// rm -rf; false after its log line when path still stands. A path below
// UPDTPatchDir() names the kept directory in rm too.
bool RemoveTree(const char *path)
{
	UPDTPatchDirForChildren inherited;
	const bool ran = QLIBCExec(kRm, "-rf", path, nullptr, nullptr) == 0;
	// rm exits 0 for a name that means nothing to it: only lstat tells.
	struct stat st;
	if (ran && lstat(path, &st) != 0 && errno == ENOENT)
		return true;
	if (ran)
		errno = EEXIST;
	QLOG(LOG_ERR, "remove %s fail [%m]", UPDTShowPath(path).text);
	return false;
}

// Renames without replacing what stands at to (EEXIST); where the file system
// lacks the flag, a name found taken counts the same.
int RenameNew(int fromDir, const char *from, int toDir, const char *to)
{
	if (renameat2(fromDir, from, toDir, to, RENAME_NOREPLACE) == 0)
		return 0;
	if (errno != EINVAL)
		return -1;
	if (ExistsAt(toDir, to)) {
		errno = EEXIST;
		return -1;
	}
	return renameat(fromDir, from, toDir, to);
}

// Moves what stands at name in dir whole into a new directory only root can
// enter, ".<name>.XXXXXX" on the volume, nothing of it removed: its path in
// aside (kPathLen bytes). 1 when moved, 0 when nothing was there, -1 after a
// log line naming it as shown.
int MoveAside(int vol, const char *volName, int dir, const char *name, const char *shown, char *aside)
{
	if (!UPDTFormat(aside, kPathLen, "%s/.%s.XXXXXX", volName, name) || !mkdtemp(aside)) {
		QLOG(LOG_ERR, "cannot make a private directory in %s [%m]", volName);
		return -1;
	}
	qlibc::UniqueFd into(QLIBCTrustDirOpenAt(vol, strrchr(aside, '/') + 1));
	if (into && renameat(dir, name, into.get(), name) == 0) {
		// On the disk before the name is taken for anything else.
		if (fsync(into.get()) == 0 && fsync(vol) == 0)
			return 1;
		QLOG(LOG_ERR, "Failed to flush %s: %m", aside);
		return -1;
	}
	const int e = errno;
	rmdir(aside);
	if (into && e == ENOENT)
		return 0;
	errno = e;
	QLOG(LOG_ERR, "cannot move %s aside to %s [%m]", shown, aside);
	return -1;
}

// What stands at name in dir and is not proven the upgrade set's, which may
// be another user's, is kept whole aside, never removed; the log says where.
// 1 when kept, 0 when nothing was there, -1 when it cannot be set aside.
int KeepAside(int vol, const char *volName, int dir, const char *name, const char *shown)
{
	char aside[kPathLen];
	const int moved = MoveAside(vol, volName, dir, name, shown, aside);
	if (moved == 1)
		QLOG(LOG_ERR, "%s is not the upgrade set's, kept whole in %s", shown, aside);
	return moved;
}

// Removes what stands at name in dir when root alone owns it; anything else
// is kept aside. It is judged once out of its name, where no one else can
// change it any more. False when it stays where it was.
bool RemoveRootsOwn(int vol, const char *volName, int dir, const char *name, const char *shown)
{
	char aside[kPathLen];
	const int moved = MoveAside(vol, volName, dir, name, shown, aside);
	if (moved <= 0)
		return moved == 0;
	qlibc::UniqueFd into(QLIBCTrustDirOpenAt(vol, strrchr(aside, '/') + 1));
	if (into && UPDTRootsOwnTree(into.get(), name))
		RemoveTree(aside);
	else
		QLOG(LOG_ERR, "%s is not root's own, kept whole in %s", shown, aside);
	return true;
}

// What this run would write at the head of its record; false when the
// installed system or the patch cannot be told, which no record may stand for.
bool MovesHeader(char *out, size_t size)
{
	char identity[kUpdtIdentityMax];
	if (UPDTIdentityRecord(kMovesStage, identity, sizeof(identity)) != 0)
		return false;
	std::string_view text(identity);
	if (text.find("system=unknown\n") == 0 || text.find("\npatch=unknown\n") != std::string_view::npos)
		return false;
	int n = snprintf(out, size, "%sdir=%s\n", identity, gszUpdaterDir);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// A record's head without its directory line: the system and the patch.
std::string_view WithoutDir(std::string_view head)
{
	const size_t at = head.rfind("\ndir=");
	return at == std::string_view::npos ? head : head.substr(0, at + 1);
}

enum class State { Building, Staged, Retire, Install, Undo };
constexpr const char *kStateNames[] = {"building", "staged", "retire", "install", "undo"};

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

// The record's text split up; false when it has no owner line or names a
// state this run does not know. A last line without its newline was never
// complete and does not count.
bool ParseRecord(std::string_view text, Record *r)
{
	size_t owner = text.substr(0, kOwnerKey.size()) == kOwnerKey ? 0 : text.find("\nowner=");
	if (owner == std::string_view::npos)
		return false;
	if (owner != 0)
		++owner;
	r->head.assign(text.substr(0, owner));
	text.remove_prefix(owner);
	bool first = true;
	while (!text.empty()) {
		size_t nl = text.find('\n');
		if (nl == std::string_view::npos)
			break;
		std::string_view line = text.substr(0, nl);
		text.remove_prefix(nl + 1);
		if (first) {
			r->owner.assign(line.substr(kOwnerKey.size()));
			first = false;
			continue;
		}
		bool *to = nullptr;
		if (line.substr(0, kStagingKey.size()) == kStagingKey) {
			r->staging.assign(line.substr(kStagingKey.size()));
			continue;
		}
		if (line.substr(0, kRemoveKey.size()) == kRemoveKey) {
			r->remove.emplace_back(line.substr(kRemoveKey.size()));
			continue;
		}
		if (line.substr(0, kStateKey.size()) == kStateKey) {
			line.remove_prefix(kStateKey.size());
			size_t s = 0;
			while (s < std::size(kStateNames) && line != kStateNames[s])
				++s;
			if (s == std::size(kStateNames))
				return false;
			r->state = static_cast<State>(s);
			continue;
		}
		const std::pair<std::string_view, bool *> keys[] = {
			{kMovedKey, r->moved}, {kMadeKey, r->made}, {kCarryKey, r->carry}, {kSwapInKey, r->swapIn}};
		for (const auto &[key, set] : keys)
			if (line.substr(0, key.size()) == key) {
				line.remove_prefix(key.size());
				to = set;
				break;
			}
		if (!to)
			continue;
		for (size_t i = 0; i < kUpgradeCount; ++i)
			if (line == kUpgradeFiles[i].name)
				to[i] = true;
	}
	return !first;
}

std::string FormatRecord(const Record &r)
{
	std::string text = r.head;
	text.append(kOwnerKey).append(r.owner).append("\n");
	if (!r.staging.empty())
		text.append(kStagingKey).append(r.staging).append("\n");
	for (const std::string &name : r.remove)
		text.append(kRemoveKey).append(name).append("\n");
	const std::pair<std::string_view, const bool *> keys[] = {
		{kMovedKey, r.moved}, {kMadeKey, r.made}, {kCarryKey, r.carry}, {kSwapInKey, r.swapIn}};
	for (const auto &[key, set] : keys)
		for (size_t i = 0; i < kUpgradeCount; ++i)
			if (set[i])
				text.append(key).append(kUpgradeFiles[i].name).append("\n");
	if (!r.staging.empty())
		text.append(kStateKey).append(kStateNames[static_cast<int>(r.state)]).append("\n");
	return text;
}

// The record name on vol; false when there is none (errno ENOENT) or it
// cannot be used (logged). Its text in *text when asked.
bool ReadRecord(int vol, const char *name, const char *volName, Record *r, std::string *text = nullptr)
{
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(vol, name, O_RDONLY, 0));
	if (!fd) {
		if (errno != ENOENT)
			QLOG(LOG_ERR, "%s/%s cannot be used [%m]", volName, name);
		return false;
	}
	std::string buf(kMovesMax + 1, '\0');
	ssize_t n = UPDTReadAll(fd.get(), buf.data(), buf.size());
	if (n < 0 || static_cast<size_t>(n) > kMovesMax || !ParseRecord(std::string_view(buf.data(), n), r)) {
		QLOG(LOG_ERR, "%s/%s cannot be read", volName, name);
		errno = EINVAL;
		return false;
	}
	if (text)
		text->assign(buf.data(), static_cast<size_t>(n));
	return true;
}

// Replaces the record name on vol by r, synced with its directory: a new file
// beside it, renamed over it, so that a cut never leaves half a record.
bool WriteRecord(int vol, const char *name, const Record &r, const char *volName)
{
	const std::string text = FormatRecord(r);
	char fresh[64];
	snprintf(fresh, sizeof(fresh), "%s.new", name);
	if (text.size() > kMovesMax || (unlinkat(vol, fresh, 0) != 0 && errno != ENOENT)) {
		QLOG(LOG_ERR, "Failed to write %s/%s [%m]", volName, name);
		return false;
	}
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(vol, fresh, O_WRONLY | O_CREAT | O_EXCL, 0644));
	bool ok = fd && UPDTWriteAll(fd.get(), text.data(), text.size()) && fsync(fd.get()) == 0;
	ok = ok && close(fd.release()) == 0;
	ok = ok && renameat(vol, fresh, vol, name) == 0 && fsync(vol) == 0;
	if (!ok)
		QLOG(LOG_ERR, "Failed to write %s/%s [%m]", volName, name);
	return ok;
}

bool DropRecord(int vol, const char *name, const char *volName)
{
	if (unlinkat(vol, name, 0) != 0 && errno != ENOENT) {
		QLOG(LOG_ERR, "unlink %s/%s fail [%m]", volName, name);
		return false;
	}
	return fsync(vol) == 0;
}

// The patch directory the record's head names, or empty.
std::string_view DirOf(const std::string &head)
{
	std::string_view h(head);
	size_t at = h.substr(0, kDirKey.size()) == kDirKey ? 0 : h.find("\ndir=");
	if (at == std::string_view::npos)
		return {};
	h.remove_prefix(at + (at ? 1 : 0) + kDirKey.size());
	return h.substr(0, h.find('\n'));
}

// This chain's record on vol: one of this run's patch, directory and system
// whose chain of runs still stands. With ended, also one of this patch and
// system whose chain has ended (*ended set).
bool LoadMoves(int vol, const char *volName, Record *out, bool *ended = nullptr)
{
	Record r;
	std::string text;
	if (!ReadRecord(vol, kMovesName, volName, &r, &text))
		return false;
	if (UPDTIdentityJudge(text.data(), text.size(), kMovesWhat) != 1)
		return false;
	// Of this patch and system; which directory made it the chain's token
	// tells, wherever that directory went since.
	char header[kMovesMax];
	if (!MovesHeader(header, sizeof(header)))
		return false;
	if (WithoutDir(r.head) != WithoutDir(header)) {
		QLOG(LOG_ERR, "%s is of another patch", kMovesWhat);
		return false;
	}
	std::string standing;
	if (!UPDTChainRead(&standing) || r.owner != standing) {
		QLOG(LOG_ERR, "%s was made by a run of %s that has ended since", kMovesWhat, gszUpdaterDir);
		if (!ended)
			return false;
		*ended = true;
	}
	*out = std::move(r);
	return true;
}

// The record of the set under the final names on vol when a run of this
// patch, directory and system put it there; the record of an earlier layout
// (moves straight to the final names) counts once its chain has ended.
bool LoadSet(int vol, const char *volName, Record *out)
{
	Record r;
	std::string text;
	if (ReadRecord(vol, kSetName, volName, &r, &text)) {
		// Of this patch and installed system, from whichever directory: a
		// copy of the patch directory made after that run no longer holds
		// what the run moved, and takes it over as the original would.
		char header[kMovesMax];
		if (UPDTIdentityJudge(text.data(), text.size(), kSetWhat) != 1 || !MovesHeader(header, sizeof(header)) ||
		    WithoutDir(r.head) != WithoutDir(header))
			return false;
		*out = std::move(r);
		return true;
	}
	bool ended = false;
	if (!LoadMoves(vol, volName, &r, &ended) || !ended || !r.staging.empty())
		return false;
	*out = std::move(r);
	return true;
}

// Replaces this chain's record by r, or removes it when r holds nothing; false
// when that cannot be made sure of.
bool SaveChain(int vol, Record &r, const char *volName = gszUpgradeVolume)
{
	if (!r.Holds())
		return DropRecord(vol, kMovesName, volName);
	char header[kMovesMax];
	if (!MovesHeader(header, sizeof(header))) {
		QLOG(LOG_ERR, "cannot tell the installed system or the patch: %s is not written", kMovesWhat);
		return false;
	}
	r.head = header;
	if (!UPDTChainTake(&r.owner)) {
		QLOG(LOG_ERR, "fail to note the runs of %s in %s [%m]", gszUpdaterDir, UPDT_CHAIN_FILE);
		return false;
	}
	if (!UPDTChangeNote(UPDT_STATE_UPGRADE_FILES, volName))
		return false;
	// Moved, taken over, or copied to leave once the set is in place.
	bool taken[kUpgradeCount];
	for (size_t i = 0; i < kUpgradeCount; ++i)
		taken[i] = r.moved[i] || r.carry[i] || r.made[i];
	if (!NoteMovesVolume(volName, taken)) {
		QLOG(LOG_ERR, "fail to note in %s/%s which volume holds %s [%m]", gszUpdaterDir, kMovesNote, kMovesWhat);
		return false;
	}
	return WriteRecord(vol, kMovesName, r, volName);
}

// The patch directory of another chain of runs, still standing, whose record
// is on the volume, in *other: what it moved is that patch's only copy, which
// this run's record would no longer name.
bool OtherChainOnVolume(int vol, std::string *other)
{
	Record r;
	if (!ReadRecord(vol, kMovesName, gszUpgradeVolume, &r))
		return false;
	const std::string_view dir = DirOf(r.head);
	if (!r.AnyMoved() || dir.empty() || dir == gszUpdaterDir || r.owner.size() != kUpdtChainTokenLen)
		return false;
	other->assign(dir);
	return UPDTChainStands(other->c_str(), r.owner);
}

bool IsStagingName(std::string_view name)
{
	const size_t prefix = strlen(kStagingPrefix);
	return name.size() > prefix && name.substr(0, prefix) == kStagingPrefix &&
	       name.find('/') == std::string_view::npos;
}

// The staging directory r names on vol, root's own: its descriptor, or -1
// (ENOENT: there is none).
int OpenStaging(int vol, const Record &r)
{
	if (!IsStagingName(r.staging)) {
		errno = ENOENT;
		return -1;
	}
	return QLIBCTrustDirOpenAt(vol, r.staging.c_str());
}

// ---------------------------------------------------------------------------
// The swap. Under the state "retire" every name of the old set leaves the
// final names, the archive first: into the staging directory's ".retired", or
// into the staging directory itself when the new set takes it over. Under
// "install" the new set's names come in, the archive last. A start that finds
// an archive under its final name finds its whole set beside it, and never
// finds two sets' files together. Each step is judged by what stands where, so
// that a later run finishes a swap cut short, or undoes it ("undo") the same
// way, as one that failed in its own run is. The volume may be /tmp or open
// to all: only what a finished run's record names and root alone owns is
// removed with ".retired"; anything else at a final name is kept whole aside.

// The retired files in rd that nothing proves the old set's go aside whole:
// only what the set a finished run recorded names, and root alone owns, is
// removed with the staging directory. False when one cannot be set aside.
bool KeepUnproven(int vol, const char *volName, int rd)
{
	Record set;
	const bool recorded = ReadRecord(vol, kSetName, volName, &set);
	bool ok = true;
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		const char *name = kUpgradeFiles[i].name;
		if (!ExistsAt(rd, name) || (recorded && (set.moved[i] || set.made[i]) && UPDTRootsOwnTree(rd, name)))
			continue;
		char shown[kPathLen];
		ok = UPDTJoinPath(shown, kPathLen, volName, name) && KeepAside(vol, volName, rd, name, shown) >= 0 && ok;
	}
	return ok;
}

bool RetireAll(int vol, const char *volName, int sd, const Record &r)
{
	if (mkdirat(sd, kRetiredName, 0700) != 0 && errno != EEXIST)
		return false;
	qlibc::UniqueFd rd(openat(sd, kRetiredName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	if (!rd)
		return false;
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		const char *name = kUpgradeFiles[i].name;
		if (ExistsAt(vol, name) && RenameNew(vol, name, r.carry[i] ? sd : rd.get(), name) != 0) {
			QLOG(LOG_ERR, "cannot take %s/%s out of the upgrade set [%m]", volName, name);
			return false;
		}
	}
	// Judged once out of the final names, where no one else can change them.
	if (!KeepUnproven(vol, volName, rd.get()))
		return false;
	return fsync(rd.get()) == 0 && fsync(sd) == 0 && fsync(vol) == 0;
}

// Renames the staging directory's name to the final name; whatever someone
// else put at the free final name meanwhile is kept aside.
bool Place(int vol, const char *volName, int sd, const char *name)
{
	char shown[kPathLen];
	if (!UPDTJoinPath(shown, kPathLen, volName, name))
		return false;
	for (int attempt = 0; attempt < kPlaceTries; ++attempt) {
		if (RenameNew(sd, name, vol, name) == 0)
			return true;
		if (errno != EEXIST)
			break;
		QLOG(LOG_ERR, "%s was taken by someone else, set aside", shown);
		if (KeepAside(vol, volName, vol, name, shown) < 0)
			return false;
	}
	QLOG(LOG_ERR, "cannot put %s/%s in place [%m]", volName, name);
	return false;
}

bool InstallAll(int vol, const char *volName, int sd, const Record &r)
{
	for (size_t i = kUpgradeCount; i-- > 0;) {
		const char *name = kUpgradeFiles[i].name;
		if ((r.swapIn[i] || r.carry[i]) && ExistsAt(sd, name) && !Place(vol, volName, sd, name))
			return false;
	}
	return fsync(vol) == 0;
}

// A copied file or tree leaves the patch directory now that the set holds it:
// renamed away first, so that a cut removal never leaves part of a tree
// under its name.
void RemoveCopySource(const char *dir, const char *from)
{
	char source[kPathLen], gone[kPathLen];
	if (!UPDTJoinPath(source, kPathLen, dir, from) || !UPDTJoinPath(gone, kPathLen, dir, kGoneName))
		return;
	// One an earlier run left goes too, whether or not this file is still here.
	if (Exists(gone) && !RemoveTree(gone))
		return;
	if (!Exists(source))
		return;
	if (rename(source, gone) != 0) {
		QLOG(LOG_ERR, "remove %s fail [%m]", UPDTShowPath(source).text);
		return;
	}
	UPDTSyncPath(dir);
	RemoveTree(gone);
}

// Whether the swap out of staging directory sd was made by a change that may
// still put the old flash back: the set it replaced is that flash's.
bool SwappedByStandingChange(int sd, const char *shown)
{
	Record undo;
	return ReadRecord(sd, kUndoName, shown, &undo) && UPDTChangeMayRollBack(undo.owner);
}

// Removes the staging directories the set record on vol names as still to be
// removed (a removal cut short, or a change that has ended since), then drops
// their lines; one that stays stays named. Only a staging directory of root's
// that no run builds in, and whose change has ended, goes.
void EndRemovals(int vol, const char *volName, Record &set)
{
	if (set.remove.empty())
		return;
	Record moves;
	if (!ReadRecord(vol, kMovesName, volName, &moves) && errno != ENOENT)
		return;
	std::vector<std::string> left;
	for (const std::string &name : set.remove) {
		if (!IsStagingName(name) || name == moves.staging)
			continue;
		qlibc::UniqueFd sd(QLIBCTrustDirOpenAt(vol, name.c_str()));
		// Gone already, or not root's: nothing of a run's own to remove.
		if (!sd && (errno == ENOENT || errno == EPERM))
			continue;
		char path[kPathLen];
		if (!sd || !UPDTJoinPath(path, kPathLen, volName, name.c_str()) ||
		    SwappedByStandingChange(sd.get(), path) || !RemoveTree(path))
			left.push_back(name);
	}
	if (left.size() == set.remove.size())
		return;
	set.remove = std::move(left);
	WriteRecord(vol, kSetName, set, volName);
}

// The new set is in: its record says so, what the run copied leaves the patch
// directory that kept it, and the staging directory goes with the old set.
void FinishSwap(int vol, const char *volName, const Record &r)
{
	// Only a run of the same chain, patch and system removes them: a file put
	// there since may be a newer patch's.
	char header[kMovesMax];
	std::string standing;
	if (MovesHeader(header, sizeof(header)) && WithoutDir(r.head) == WithoutDir(header) &&
	    UPDTChainRead(&standing) && r.owner == standing)
		for (size_t i = 0; i < kUpgradeCount; ++i)
			if (r.made[i] && kUpgradeFiles[i].from)
				RemoveCopySource(UPDTPatchDir(), kUpgradeFiles[i].from);
	Record set;
	set.head = r.head;
	set.owner = kEndedOwner;
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		const bool fromPatch = kUpgradeFiles[i].from != nullptr;
		set.moved[i] = r.moved[i] || r.carry[i] || (r.made[i] && fromPatch);
		set.made[i] = r.made[i] && !fromPatch;
	}
	// The staging directory stays named until its removal has ended, as does
	// one whose removal an earlier run left unended.
	Record before;
	const bool had = ReadRecord(vol, kSetName, volName, &before);
	const bool known = had || errno == ENOENT;
	set.remove = std::move(before.remove);
	before.remove.clear();
	if (!had)
		before.owner = kEndedOwner;
	// What the set record said before, beside the set it named, once: a
	// finish begun again finds the new record in place.
	qlibc::UniqueFd sd(OpenStaging(vol, r));
	const std::string shown = std::string(volName) + "/" + r.staging;
	if (known && sd && !ExistsAt(sd.get(), kReplacedName) &&
	    !WriteRecord(sd.get(), kReplacedName, before, shown.c_str()))
		return;
	if (IsStagingName(r.staging))
		set.remove.push_back(r.staging);
	// A record left unwritten leaves the swap's record standing: the next run
	// finishes it again.
	if (!WriteRecord(vol, kSetName, set, volName) || !DropRecord(vol, kMovesName, volName))
		return;
	EndRemovals(vol, volName, set);
}

bool ForwardSwap(int vol, const char *volName, int sd, Record &r)
{
	if (r.state == State::Retire) {
		if (!RetireAll(vol, volName, sd, r))
			return false;
		r.state = State::Install;
		if (!WriteRecord(vol, kMovesName, r, volName))
			return false;
	}
	if (!InstallAll(vol, volName, sd, r))
		return false;
	FinishSwap(vol, volName, r);
	return true;
}

// Writes r's record as the undo of its swap has it into the staging directory.
bool PrepareUndo(const char *volName, int sd, const Record &r)
{
	Record undo = r;
	undo.state = State::Undo;
	const std::string shown = std::string(volName) + "/" + r.staging;
	return WriteRecord(sd, kUndoName, undo, shown.c_str());
}

// Renames the record the swap's undo has, written before it began, over r's
// on vol; false when there is none that says what r (state undo) says.
bool TakeUndoRecord(int vol, int sd, const Record &r)
{
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(sd, kUndoName, O_RDONLY, 0));
	if (!fd)
		return false;
	const std::string text = FormatRecord(r);
	std::string buf(kMovesMax + 1, '\0');
	const ssize_t n = UPDTReadAll(fd.get(), buf.data(), buf.size());
	return n >= 0 && std::string_view(buf.data(), static_cast<size_t>(n)) == text &&
	       renameat(sd, kUndoName, vol, kMovesName) == 0 && fsync(vol) == 0 && fsync(sd) == 0;
}

// Puts back the set record a finished swap out of sd replaced, with the
// removals the record names now but sd's own (its moves record names sd
// again); false when it cannot be.
bool PutBackSetRecord(int vol, const char *volName, int sd, const Record &r)
{
	const std::string shown = std::string(volName) + "/" + r.staging;
	Record before, now;
	if (!ReadRecord(sd, kReplacedName, shown.c_str(), &before))
		return errno == ENOENT;
	if (!ReadRecord(vol, kSetName, volName, &now) && errno != ENOENT)
		return false;
	for (std::string &name : now.remove)
		if (name != r.staging)
			before.remove.push_back(std::move(name));
	const bool ok = before.head.empty() && before.remove.empty() ? DropRecord(vol, kSetName, volName)
								     : WriteRecord(vol, kSetName, before, volName);
	return ok && unlinkat(sd, kReplacedName, 0) == 0 && fsync(sd) == 0;
}

// Puts the old set back under the final names and the new one back into the
// staging directory, whose record is then as before the swap.
bool UndoSwap(int vol, const char *volName, int sd, Record &r)
{
	if (r.state != State::Undo) {
		r.state = State::Undo;
		if (!TakeUndoRecord(vol, sd, r) && !WriteRecord(vol, kMovesName, r, volName))
			return false;
	}
	if (!PutBackSetRecord(vol, volName, sd, r)) {
		QLOG(LOG_ERR, "the record of the upgrade set on %s cannot be put back as it was [%m]", volName);
		return false;
	}
	qlibc::UniqueFd rd(openat(sd, kRetiredName, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
	bool ok = true;
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		const char *name = kUpgradeFiles[i].name;
		if (r.swapIn[i] && ExistsAt(vol, name) && !ExistsAt(sd, name))
			ok = RenameNew(vol, name, sd, name) == 0 && ok;
	}
	for (size_t i = kUpgradeCount; i-- > 0;) {
		const char *name = kUpgradeFiles[i].name;
		const int from = r.carry[i] ? sd : rd.get();
		if (from >= 0 && ExistsAt(from, name) && !ExistsAt(vol, name))
			ok = RenameNew(from, name, vol, name) == 0 && ok;
	}
	if (!ok || fsync(vol) != 0 || fsync(sd) != 0) {
		QLOG(LOG_ERR, "the upgrade set on %s cannot be put back as it was [%m]", volName);
		return false;
	}
	// What is left there is the old set's whose final name someone else took
	// meanwhile; anything not proven its own goes aside first.
	if (rd && !KeepUnproven(vol, volName, rd.get())) {
		QLOG(LOG_ERR, "the upgrade set on %s cannot be put back as it was", volName);
		return false;
	}
	if (rd) {
		char path[kPathLen];
		if (UPDTFormat(path, sizeof(path), "%s/%s/%s", volName, r.staging.c_str(), kRetiredName))
			RemoveTree(path);
	}
	r.state = State::Staged;
	for (bool &s : r.swapIn)
		s = false;
	return WriteRecord(vol, kMovesName, r, volName);
}

// A swap this run began and failed: whatever its record could be made to say,
// it is undone, never finished, while the run rolls back.
std::string gFailedSwap;

// Swaps r's staged set into place; false when the old set stands again (or
// the next run is to put it back).
bool Swap(int vol, const char *volName, int sd, Record &r)
{
	// The whole set on the disk before the record says it goes in.
	if (syncfs(sd) != 0) {
		QLOG(LOG_ERR, "Failed to flush %s: %m", volName);
		return false;
	}
	for (size_t i = 0; i < kUpgradeCount; ++i)
		r.swapIn[i] = !r.carry[i] && ExistsAt(sd, kUpgradeFiles[i].name);
	r.state = State::Retire;
	if (!PrepareUndo(volName, sd, r))
		return false;
	if (WriteRecord(vol, kMovesName, r, volName) && ForwardSwap(vol, volName, sd, r))
		return true;
	gFailedSwap = std::string(volName) + "/" + r.staging;
	UndoSwap(vol, volName, sd, r);
	return false;
}

// What this run does with a swap cut short (a kill, a power cut), whichever
// patch directory's run it was. Until the run has succeeded or rolls the
// flash back, the set in that swap belongs to the flash the cut run left,
// and the swap stands as it is; it is undone before the run builds a set of
// its own, or when the flash goes back to what was there before; only a run
// that has succeeded finishes it.
enum class Cut { Keep, Undo, Finish };

// Resolves a swap cut short on volName as cut says: an undo begun (or one
// this run failed in) is finished whatever cut says. False when it stays.
bool FinishSwapOn(const char *volName, Cut cut)
{
	qlibc::UniqueFd vol(OpenVolume(volName));
	Record set;
	if (vol && ReadRecord(vol.get(), kSetName, volName, &set))
		EndRemovals(vol.get(), volName, set);
	Record r;
	if (!vol || !ReadRecord(vol.get(), kMovesName, volName, &r) || r.state < State::Retire)
		return true;
	const bool undo = r.state == State::Undo || gFailedSwap == std::string(volName) + "/" + r.staging ||
			  cut == Cut::Undo;
	if (!undo && cut == Cut::Keep)
		return false;
	QLOG(LOG_ERR, "the swap of the upgrade set on %s was cut short: it is %s", volName, undo ? "undone" : "finished");
	qlibc::UniqueFd sd(OpenStaging(vol.get(), r));
	bool ok = sd && (undo ? UndoSwap(vol.get(), volName, sd.get(), r) : ForwardSwap(vol.get(), volName, sd.get(), r));
	if (!ok)
		QLOG(LOG_ERR, "the swap of the upgrade set on %s is not finished, the next run tries again", volName);
	return ok;
}

// On the run's volume and on the one that holds this chain's record; false
// when a swap cut short stays on either.
bool FinishSwaps(Cut cut)
{
	bool ok = FinishSwapOn(gszUpgradeVolume, cut);
	char moves[kPathLen];
	if (MovesVolume(moves) && strcmp(moves, gszUpgradeVolume) != 0)
		ok = FinishSwapOn(moves, cut) && ok;
	return ok;
}

// ---------------------------------------------------------------------------
// Moving back.

// Puts the staging directory's name back into the patch directory dir (shown
// as shownDir) as from, copied under a temporary name first when the directory
// is on another volume now (it was moved since); false when it stays there.
bool MoveBack(int sd, const char *staging, const UpgradeFile &f, const char *dir = UPDTPatchDir(),
	      const char *shownDir = gszUpdaterDir)
{
	char back[kPathLen], part[kPathLen], held[kPathLen];
	if (!UPDTJoinPath(back, kPathLen, dir, f.from) ||
	    !UPDTFormat(part, sizeof(part), "%s%s", back, kPartSuffix) ||
	    !UPDTJoinPath(held, kPathLen, staging, f.name))
		return false;
	if (RenameNew(sd, f.name, AT_FDCWD, back) == 0)
		return true;
	bool ok = false;
	if (errno == EXDEV && !Exists(back)) {
		const char *argv[] = {kCp, "-a", "-T", "--", held, part, nullptr};
		UPDTPatchDirForChildren inherited;
		// The copy on the disk before its name says it is whole, and that name
		// before the staged one goes; cp -T into a tree left standing would
		// merge the two.
		qlibc::UniqueFd into(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
		ok = into && (!Exists(part) || RemoveTree(part)) && UPDTExecute(argv) == 0 && syncfs(into.get()) == 0 &&
		     RenameNew(AT_FDCWD, part, AT_FDCWD, back) == 0 && fsync(into.get()) == 0;
		if (ok)
			RemoveTree(held);
	}
	if (!ok)
		QLOG(LOG_ERR, "cannot move %s/%s back to %s/%s, it stays", staging, f.name, shownDir, f.from);
	return ok;
}

// Removes every entry of the staging directory but what keep names.
void ClearStaging(int sd, const char *staging, const bool (&keep)[kUpgradeCount])
{
	qlibc::UniqueDir d(fdopendir(dup(sd)));
	if (!d)
		return;
	while (struct dirent *e = readdir(d.get())) {
		if (strcmp(e->d_name, ".") == 0 || strcmp(e->d_name, "..") == 0)
			continue;
		size_t i = IndexOf(e->d_name);
		if (i < kUpgradeCount && keep[i])
			continue;
		char path[kPathLen];
		if (UPDTJoinPath(path, kPathLen, staging, e->d_name))
			RemoveTree(path);
	}
}

// The earlier layout: the chain's moved files under the final names.
bool ReturnFromFinalNames(int volFd, const char *vol, Record &r)
{
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		const UpgradeFile &f = kUpgradeFiles[i];
		char path[kPathLen], back[kPathLen];
		if (!UPDTJoinPath(path, kPathLen, vol, f.name) || !Exists(path)) {
			r.moved[i] = r.made[i] = false;
			continue;
		}
		if (r.moved[i] && f.from) {
			// Never deleted: the patch has no other copy.
			const char *argv[] = {kMv, "-f", "-T", "--", path, back, nullptr};
			UPDTPatchDirForChildren inherited;
			if (!UPDTJoinPath(back, kPathLen, UPDTPatchDir(), f.from) || Exists(back) || UPDTExecute(argv) != 0)
				QLOG(LOG_ERR, "cannot move %s back to %s/%s, it stays", path, gszUpdaterDir, f.from);
			else
				r.moved[i] = false;
		} else if (r.made[i]) {
			RemoveRootsOwn(volFd, vol, volFd, f.name, path);
			r.made[i] = false;
		}
	}
	SaveChain(volFd, r, vol);
	return !r.AnyMoved();
}

// Moves back into the patch directory what the record on vol proves this
// chain moved out of it, and removes the rest of its staging directory (in
// the earlier layout, what the record proves it wrote). Nothing else on the
// volume is touched: the set under the final names stays as it is. False when
// a file the record names as moved stays on vol.
bool ReturnUpgradeFilesOn(const char *vol)
{
	qlibc::UniqueFd volFd(OpenVolume(vol));
	Record r;
	if (!volFd || !LoadMoves(volFd.get(), vol, &r))
		return true;
	if (r.state >= State::Retire) {
		QLOG(LOG_ERR, "the swap of the upgrade set on %s is not finished, its files stay", vol);
		return false;
	}
	if (r.staging.empty())
		return ReturnFromFinalNames(volFd.get(), vol, r);
	char path[kPathLen];
	if (!UPDTJoinPath(path, kPathLen, vol, r.staging.c_str()))
		return false;
	qlibc::UniqueFd sd(OpenStaging(volFd.get(), r));
	if (!sd && errno != ENOENT) {
		QLOG(LOG_ERR, "%s cannot be used [%m], what it holds stays", path);
		return false;
	}
	Record left;
	for (size_t i = 0; sd && i < kUpgradeCount; ++i)
		left.moved[i] = r.moved[i] && ExistsAt(sd.get(), kUpgradeFiles[i].name) &&
				!MoveBack(sd.get(), path, kUpgradeFiles[i]);
	if (sd) {
		// Back in the patch directory on the disk before the record forgets them.
		if (syncfs(sd.get()) != 0)
			QLOG(LOG_ERR, "Failed to flush %s: %m", vol);
		ClearStaging(sd.get(), path, left.moved);
	}
	if (left.AnyMoved())
		left.staging = r.staging;
	else if (sd)
		RemoveTree(path);
	SaveChain(volFd.get(), left, vol);
	return !left.AnyMoved();
}

// The same on the volume that holds the record of this chain's moves, which
// may be another one than the run's.
bool ReturnUpgradeFiles()
{
	char vol[kPathLen];
	if (!MovesVolume(vol))
		QLOG(LOG_ERR, "fail to read %s/%s [%m]", gszUpdaterDir, kMovesNote);
	return ReturnUpgradeFilesOn(vol);
}

// Keeps r, the volume's record of files a stopped run of dir moved into its
// staging directory, under a name of its own (its chain's token and that
// directory's suffix: one chain may leave more than one; never a ".new" one,
// which is a record on its way), so that this run's record takes the volume's
// name without leaving them named by none. False when it cannot be kept.
bool KeepNamed(int vol, const char *volName, const Record &r, const char *dir)
{
	// Short enough for the ".new" name WriteRecord writes it under first.
	char path[kPathLen], aside[60];
	const std::string_view owner(r.owner.c_str());
	const char *suffix = r.staging.c_str() + strlen(kStagingPrefix);
	const std::string_view tail(".new");
	const bool named = IsStagingName(r.staging) && owner.find('/') == std::string_view::npos &&
			   UPDTFormat(aside, sizeof(aside), "%s.%s.%s", kMovesName, r.owner.c_str(), suffix) &&
			   !std::string_view(aside).ends_with(tail);
	if (!named || !UPDTJoinPath(path, kPathLen, volName, r.staging.c_str()) ||
	    !WriteRecord(vol, aside, r, volName) || !DropRecord(vol, kMovesName, volName)) {
		QLOG(LOG_ERR, "the files a stopped run of %s moved to %s cannot be kept named: they stay", dir, volName);
		return false;
	}
	QLOG(LOG_ERR, "the files a stopped run of %s moved stay in %s, named by %s/%s", dir, path, volName, aside);
	return true;
}

// Whether the patch directory dir holds the patch r's head names.
bool HoldsPatchOf(const char *dir, const Record &r)
{
	char patch[256];
	std::string_view named;
	return UPDTIdentityPatch(dir, patch, sizeof(patch)) && UPDTRecordValue(r.head, "patch=", &named) &&
	       named == patch;
}

// The moved files of another chain whose change was set aside as stale: this
// run's record takes the volume's name, so they go back to the patch directory
// that holds that chain's token and still that patch, where their record's
// directory line points. Where none does, its record stays under a name of its
// own, naming them. False when that record cannot be kept.
bool ReturnStaleChainFiles(int vol, const char *volName)
{
	Record r;
	if (!ReadRecord(vol, kMovesName, volName, &r))
		return true;
	std::string standing;
	const std::string_view dirView = DirOf(r.head);
	if ((UPDTChainRead(&standing) && r.owner == standing) || !r.AnyMoved() || r.staging.empty() ||
	    r.state >= State::Retire || r.owner.size() != kUpdtChainTokenLen || dirView.empty())
		return true;
	const std::string dir(dirView);
	if (UPDTChainStands(dir.c_str(), r.owner))
		return true; // its change stands: refused below
	char path[kPathLen];
	if (!UPDTJoinPath(path, kPathLen, volName, r.staging.c_str()))
		return false;
	qlibc::UniqueFd sd(OpenStaging(vol, r));
	Record left = r;
	// Never into a directory that holds another patch now: the two would mix.
	const bool home = UPDTChainFileHolds(dir.c_str(), r.owner) && HoldsPatchOf(dir.c_str(), r);
	for (size_t i = 0; sd && i < kUpgradeCount; ++i) {
		const UpgradeFile &f = kUpgradeFiles[i];
		left.moved[i] = r.moved[i] && ExistsAt(sd.get(), f.name) &&
				!(home && f.from && MoveBack(sd.get(), path, f, dir.c_str(), dir.c_str()));
	}
	if (!left.AnyMoved()) {
		QLOG(LOG_ERR, "the files a stopped run of %s moved to %s are back in its directory", dir.c_str(), volName);
		if (sd)
			RemoveTree(path);
		return DropRecord(vol, kMovesName, volName);
	}
	return KeepNamed(vol, volName, left, dir.c_str());
}

// The volume's record, left once this chain's own files went back, when it
// still names a staging directory that holds anything: another patch's, put in
// this directory since, or one of another system. What it moved never goes
// back into a directory that holds another patch, and may be its patch's only
// copy: the record stays, under a name of its own. False when it cannot.
bool KeepOtherPatchFiles(int vol, const char *volName)
{
	Record r;
	if (!ReadRecord(vol, kMovesName, volName, &r) || r.staging.empty())
		return true;
	qlibc::UniqueFd sd(OpenStaging(vol, r));
	if (!sd && errno == ENOENT)
		return true;
	bool held = !sd;
	qlibc::UniqueDir d(sd ? fdopendir(dup(sd.get())) : nullptr);
	if (sd && !d)
		held = true;
	while (d && !held) {
		const struct dirent *e = readdir(d.get());
		if (!e)
			break;
		held = strcmp(e->d_name, ".") != 0 && strcmp(e->d_name, "..") != 0;
	}
	if (!held)
		return true;
	const std::string dir(DirOf(r.head));
	return KeepNamed(vol, volName, r, dir.empty() ? "another patch" : dir.c_str());
}

// ---------------------------------------------------------------------------
// Building the set.

// This run's staging directory on its volume, and its record.
struct Stage {
	int vol = -1;
	qlibc::UniqueFd dir;
	std::string path;
	Record r;
	bool Save() { return SaveChain(vol, r); }
};

// Staging directories no record names and that hold nothing (their run was
// cut before it noted them) go; one with entries stays: it may hold a patch's
// only copy.
void DropEmptyStagings(int vol)
{
	qlibc::UniqueDir d(fdopendir(dup(vol)));
	while (d) {
		struct dirent *e = readdir(d.get());
		if (!e)
			break;
		if (IsStagingName(e->d_name))
			unlinkat(vol, e->d_name, AT_REMOVEDIR);
	}
}

// A staging directory of this chain's own, only root's to enter, noted in its
// record before anything goes in.
bool MakeStaging(Stage &st, int vol)
{
	DropEmptyStagings(vol);
	char path[kPathLen];
	if (!UPDTFormat(path, sizeof(path), "%s/%sXXXXXX", gszUpgradeVolume, kStagingPrefix) || !mkdtemp(path)) {
		QLOG(LOG_ERR, "cannot make a private directory in %s [%m]", gszUpgradeVolume);
		return false;
	}
	st.vol = vol;
	st.path = path;
	st.r = Record{};
	st.r.staging = st.path.substr(st.path.rfind('/') + 1);
	if (!st.Save()) {
		rmdir(path);
		return false;
	}
	st.dir.reset(OpenStaging(vol, st.r));
	return static_cast<bool>(st.dir);
}

// Without -x the archive is unpacked only when the volume keeps room to spare.
bool HasRoomToUnpack(const PatchIdentity *patch, const char *vol)
{
	long long need = patch->extractsize;
	need = UPDTSaturatingAdd(need, patch->packageextractsize);
	need = UPDTSaturatingAdd(need, patch->indexdbextractsize);
	need = UPDTSaturatingAdd(need, patch->quorhdpackimgextractsize);
	if (need <= 0) {
		QLOG(LOG_ERR, "Bad parameters %lld", need);
		return false;
	}
	struct statfs fs;
	if (statfs(vol, &fs) != 0) {
		QLOG(LOG_ERR, "Failed to statfs %s [%m]", vol);
		return false;
	}
	unsigned long long freeKB =
		static_cast<unsigned long long>(fs.f_bavail) * static_cast<unsigned long long>(fs.f_bsize) / 1024;
	unsigned long long wanted = static_cast<unsigned long long>(need) + kSpareKB;
	if (wanted < freeKB)
		return true;
	QLOG(LOG_ERR, "Require %llu KB > free space %llu KB", wanted + 1, freeKB);
	return false;
}

// Brings the patch directory's file for kUpgradeFiles[i] into the staging
// directory: renamed where both are on one file system (recorded as moved
// first: the staging directory then holds the patch's only copy), else copied
// under a temporary name and renamed, the patch keeping its own until the set
// is in place: a copy cut short is never taken for a move. True also when the
// patch has no such file; false with what failed (a command) in what.
bool Bring(Stage &st, size_t i, char *what, size_t size)
{
	const UpgradeFile &f = kUpgradeFiles[i];
	char source[kPathLen], target[kPathLen], part[kPathLen];
	what[0] = '\0';
	if (!UPDTJoinPath(source, kPathLen, UPDTPatchDir(), f.from) ||
	    !UPDTJoinPath(target, kPathLen, st.path.c_str(), f.name) ||
	    !UPDTFormat(part, sizeof(part), "%s%s", target, kPartSuffix))
		return false;
	if (!Exists(source))
		return true;
	st.r.moved[i] = true;
	if (!st.Save())
		return false;
	if (renameat(AT_FDCWD, source, st.dir.get(), f.name) == 0)
		return true;
	const int e = errno;
	st.r.moved[i] = false;
	if (!st.Save())
		return false;
	if (e != EXDEV) {
		errno = e;
		const UPDTShownPath shown = UPDTShowPath(source);
		QLOG(LOG_ERR, "rename %s to %s fail [%m]", shown.text, target);
		const char *words[] = {"rename", shown.text, target, nullptr};
		UPDTJoinWords(words, what, size);
		return false;
	}
	const char *argv[] = {kCp, "-a", "-T", "--", source, part, nullptr};
	const char *name = part + st.path.size() + 1;
	// cp -T into a tree left standing would merge the two.
	if (ExistsAt(st.dir.get(), name) && !RemoveTree(part))
		return false;
	UPDTPatchDirForChildren inherited;
	if (UPDTExecute(argv) != 0) {
		UPDTJoinWords(argv, what, size);
		return false;
	}
	st.r.made[i] = true;
	if (!st.Save())
		return false;
	if (renameat(st.dir.get(), name, st.dir.get(), f.name) != 0) {
		QLOG(LOG_ERR, "rename %s to %s fail [%m]", part, target);
		const char *words[] = {"rename", part, target, nullptr};
		UPDTJoinWords(words, what, size);
		return false;
	}
	return true;
}

int MoveArchive(Stage &st, char *archive)
{
	QLOG(LOG_ERR, "Move hda1.tgz to %s", kPackedName);
	if (!UPDTJoinPath(archive, kPathLen, st.path.c_str(), kPackedName))
		return -1;
	char what[2 * kPathLen];
	if (!Bring(st, IndexOf(kPackedName), what, sizeof(what))) {
		if (what[0])
			QLOG(LOG_ERR, "UPDTExecute(%s) fail.", what);
		return -1;
	}
	return 0;
}

// The package files join the set; a patch file that cannot fails the step:
// the set would be another patch's in part.
bool MovePatchFiles(Stage &st)
{
	UPDTSetProgress(UPDT_PHASE_COPY, kExtractedProgress);
	for (const char *name : {kPackagesName, kIndexdbName, kHdpackName, kSasToolName}) {
		const size_t i = IndexOf(name);
		char what[2 * kPathLen];
		if (Bring(st, i, what, sizeof(what)))
			continue;
		if (i == IndexOf(kSasToolName))
			QLOG(LOG_ERR, "%s fail.", what[0] ? what : kSasToolName);
		else
			QLOG(LOG_ERR, "mv %s to %s/%s fail.", kUpgradeFiles[i].from, gszUpgradeVolume, name);
		return false;
	}
	return true;
}

// In the forked child: xz reads the checked archive in on its standard input
// and writes straight into the target, which the child opens itself so that a
// link planted at its name is never followed.
[[noreturn]] void DecompressChild(int in, const char *source, const char *target)
{
	const char *words[] = {kXz, "-cd", "--", source, nullptr};
	const char *argv[] = {kXz, "-cd", nullptr};
	char cmd[kPathLen + kPathLen];
	UPDTJoinWords(words, cmd, sizeof(cmd));
	size_t used = strlen(cmd);
	snprintf(cmd + used, sizeof(cmd) - used, " > %s", target);

	// The volume may be /tmp: a FIFO there would block the open, a second name
	// of some other file would have that file overwritten, and another user's
	// file could be changed after it was checked.
	int fd = QLIBCTrustFileOpenAt(AT_FDCWD, target, O_WRONLY | O_CREAT, 0644);
	if (fd >= 0 && ftruncate(fd, 0) != 0) {
		close(fd);
		fd = -1;
	}
	if (fd < 0 || dup2(fd, STDOUT_FILENO) < 0 || dup2(in, STDIN_FILENO) < 0) {
		QLOG(LOG_ERR, "UPDTExecute(%s) fail.", cmd);
		_exit(1);
	}
	if (fd != STDOUT_FILENO)
		close(fd);
	if (UPDTExecute(argv) != 0) {
		QLOG(LOG_ERR, "UPDTExecute(%s) fail.", cmd);
		_exit(1);
	}
	_exit(0);
}

// Waits up to one second for pid to end (with block; else only looks); true
// with its status once it has.
bool WaitEnd(pid_t pid, int pidfd, int *status, bool block)
{
	return UPDTWaitChild(pid, pidfd, UPDTNowMs() + (block ? 1000 : 0), status);
}

int Decompress(const PatchIdentity *patch, int in, const char *source, Stage &st, char *archive)
{
	QLOG(LOG_ERR, "Decompress hda1.tgz to QuorUpgrade.tar");
	if (!UPDTJoinPath(archive, kPathLen, st.path.c_str(), kUnpackedName))
		return -1;
	st.r.made[IndexOf(kUnpackedName)] = true;
	if (!st.Save())
		return -1;
	// The plain fork does not flush: a buffer the child inherits would be written
	// again, and buffered standard output straight into the target.
	fflush(nullptr);
	pid_t pid = QLIBCProcFork();
	if (pid < 0) {
		QLOG(LOG_ERR, "QLIBCProcFork fail" QLIBC_ERR_FMT, QLIBC_ERR_ARGS);
		return -1;
	}
	if (pid == 0)
		DecompressChild(in, source, archive);

	const int pidfd = UPDTOpenPidfd(pid);
	long long size = 0;
	int status = 0;
	bool ended = WaitEnd(pid, pidfd, &status, false);
	while (!ended) {
		struct stat st;
		if (lstat(archive, &st) == 0)
			size = st.st_size;
		else if (errno != ENOENT)
			QLOG(LOG_ERR, "failed to stat %s, err=%m", archive);
		UPDTSetProgress(UPDT_PHASE_COPY, UPDTExtractProgress(size, patch->extractsize));
		ended = WaitEnd(pid, pidfd, &status, true);
	}
	if (pidfd >= 0)
		close(pidfd);
	if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
		return -1;
	return 0;
}

// The last line cksum prints for name (in the current directory), without its
// newline; false when it cannot be had.
bool CksumLine(const char *name, char *line, size_t size)
{
	FILE *fp = QLIBCPopen(QLIBC_CKSUM_TOOL, "r", "-o", "3", name, nullptr);
	if (!fp) {
		QLOG(LOG_ERR, "cksum popen failed!");
		return false;
	}
	char buf[512];
	line[0] = '\0';
	while (QLIBCProcFgets(buf, sizeof(buf), fp)) {
		buf[strcspn(buf, "\n")] = '\0';
		snprintf(line, size, "%s", buf);
	}
	int status = QLIBCPclose(fp);
	// A line without a checksum would make a manifest that never verifies.
	if (status != 0 || !line[0]) {
		// The tool's exit status (128 + the signal when killed), not the raw wait status.
		int shown = status;
		if (status > 0)
			shown = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
		QLOG(LOG_ERR, "cksum of %s failed, status %d", name, shown);
		return false;
	}
	return true;
}

// checksum.quor in dir, replaced by line. The volume may be /tmp: anything but
// a trusted file is left alone.
bool WriteManifestFile(const char *dir, const char *line)
{
	char path[kPathLen];
	if (!UPDTJoinPath(path, kPathLen, dir, QLIBC_CKSUM_MANIFEST))
		return false;
	int fd = QLIBCTrustFileOpenAt(AT_FDCWD, path, O_WRONLY | O_CREAT, 0644);
	if (fd >= 0 && ftruncate(fd, 0) != 0) {
		close(fd);
		fd = -1;
	}
	FILE *fp = fd >= 0 ? fdopen(fd, "w") : nullptr;
	if (!fp) {
		if (fd >= 0)
			close(fd);
		QLOG(LOG_ERR, "Failed to open file %s", path);
		QLOG(LOG_ERR, "Failed to write checksum file");
		return false;
	}
	bool ok = true;
	size_t len = strlen(line);
	if (fwrite(line, 1, len, fp) != len) {
		QLOG(LOG_ERR, "writing unequal bytes to file");
		ok = false;
	} else if (fflush(fp) != 0) {
		QLOG(LOG_ERR, "Failed to flush file: %m");
		ok = false;
	} else if (fsync(fileno(fp)) != 0) {
		QLOG(LOG_ERR, "Failed to sync file: %m");
		ok = false;
	}
	if (fclose(fp) != 0 && ok) {
		QLOG(LOG_ERR, "Failed to close file: %m");
		ok = false;
	}
	if (!ok)
		QLOG(LOG_ERR, "Failed to write checksum file");
	return ok;
}

// The one manifest line of the archive, naming it without a directory, in into.
bool WriteArchiveManifestIn(const char *archive, const char *dir, const char *name, const char *into)
{
	if (chdir(dir) != 0) {
		QLOG(LOG_ERR, "Failed to chdir [%m]");
		return false;
	}
	if (!QLIBCFileIsRegular(archive)) {
		QLOG(LOG_ERR, "%s not exists!", archive);
		return false;
	}
	char cksum[512];
	if (!CksumLine(name, cksum, sizeof(cksum)))
		return false;
	int offset = -1, sample = 0, size = 0;
	if (QLIBCCksumFileSample(archive, &offset, &sample, &size) != 0) {
		QLOG(LOG_ERR, "Failed to calculate checksum of %s", archive);
		return false;
	}
	char line[sizeof(cksum) + 64];
	snprintf(line, sizeof(line), "%s %ld %ld\n", cksum, static_cast<long>(size) + offset,
		 static_cast<long>(sample));
	return WriteManifestFile(into, line);
}

// The manifest of the set whose archive is archive, in the staging directory into.
bool WriteArchiveManifest(const char *archive, const char *into)
{
	// The way back is the directory itself: its name may stand for another by now.
	qlibc::UniqueFd back(open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	char *cwd = back ? getcwd(nullptr, 0) : nullptr;
	if (!cwd) {
		QLOG(LOG_ERR, "Failed to getcwd [%m]");
		return false;
	}
	const char *slash = strrchr(archive, '/');
	char dir[kPartLen + 1];
	char name[kPartLen + 1];
	size_t dirLen = slash ? static_cast<size_t>(slash - archive) : 0;
	const char *base = slash ? slash + 1 : archive;
	if (dirLen > kPartLen || strlen(base) > kPartLen) {
		errno = ENAMETOOLONG;
		QLOG(LOG_ERR, "Failed to strdup [%m]");
		free(cwd);
		return false;
	}
	if (slash == archive)
		snprintf(dir, sizeof(dir), "/");
	else if (slash)
		snprintf(dir, sizeof(dir), "%.*s", static_cast<int>(dirLen), archive);
	else
		snprintf(dir, sizeof(dir), ".");
	memcpy(name, base, strlen(base) + 1);

	bool ok = WriteArchiveManifestIn(archive, dir, name, into);
	// Back to where the run was, also after a failure: the caller's relative
	// paths name the patch directory.
	if (fchdir(back.get()) != 0) {
		QLOG(LOG_ERR, "Failed to chdir back to %s [%m]", cwd);
		ok = false;
	} else if (ok) {
		QLOG(LOG_ERR, "checksum of %s is written", archive);
	}
	free(cwd);
	return ok;
}
// The patch's own manifest line for its file name, split into its fields;
// false when the patch has no manifest or no such line.
bool PatchManifestLine(const char *want, char (&crc)[32], char (&size)[32], long *sizeOffset, long *sample)
{
	char path[kPathLen];
	if (!UPDTJoinPath(path, kPathLen, UPDTPatchDir(), QLIBC_CKSUM_MANIFEST))
		return false;
	qlibc::UniqueFd fd(UPDTOpenPatchFile(path));
	qlibc::UniqueFile fp(fd ? fdopen(fd.get(), "r") : nullptr);
	if (!fp)
		return false;
	fd.release();
	char line[1024];
	while (fgets(line, sizeof(line), fp.get())) {
		char name[kPathLen];
		if (sscanf(line, "%31s %31s %4095s %ld %ld", crc, size, name, sizeOffset, sample) != 5)
			continue;
		if (strcmp(name, want) == 0 || (strncmp(name, "./", 2) == 0 && strcmp(name + 2, want) == 0))
			return true;
	}
	return false;
}

enum class Verdict { Same, Other, NoLine };

// Whether the file at path holds the bytes the patch's manifest line for its
// file name vouches for.
Verdict VerifyAsPatchFile(const char *path, const char *name)
{
	char crc[32], size[32];
	long sizeOffset = 0, sample = 0;
	if (!PatchManifestLine(name, crc, size, &sizeOffset, &sample))
		return Verdict::NoLine;
	char line[512], gotCrc[32] = "", gotSize[32] = "";
	int offset = static_cast<int>(sizeOffset), gotSample = 0, bytes = 0;
	bool same = sizeOffset >= 0 && CksumLine(path, line, sizeof(line)) &&
		    sscanf(line, "%31s %31s", gotCrc, gotSize) == 2 && strcmp(gotCrc, crc) == 0 &&
		    strcmp(gotSize, size) == 0 && QLIBCCksumFileSample(path, &offset, &gotSample, &bytes) == 0 &&
		    gotSample == static_cast<int>(sample) && std::to_string(bytes) == size;
	return same ? Verdict::Same : Verdict::Other;
}

// The volume holds the moved archive of this very patch: its own manifest
// line for hda1.tgz verifies the volume's QuorUpgrade.tar.gz. Another patch's
// archive, or one no line can verify, is not installed in its place.
bool ArchiveOnVolume(const char *vol, char *archive)
{
	if (!UPDTJoinPath(archive, kPathLen, vol, kPackedName) || !QLIBCTrustFilePresentAt(AT_FDCWD, archive))
		return false;
	Verdict v = VerifyAsPatchFile(archive, kArchiveName);
	if (v == Verdict::NoLine)
		QLOG(LOG_ERR, "%s/%s has no line for %s", gszUpdaterDir, QLIBC_CKSUM_MANIFEST, kArchiveName);
	else if (v == Verdict::Other)
		QLOG(LOG_ERR, "%s is not the %s of this patch", archive, kArchiveName);
	return v == Verdict::Same;
}


// The finished set's file i, which the patch directory no longer holds, is
// this patch's own, for the new set to take over in place: the set's record
// shows a run of this patch put it there, or the patch's own manifest line
// vouches for its bytes. A newer patch's set replaces the older one whole.
bool TakesOver(size_t i, const Record *set)
{
	const UpgradeFile &f = kUpgradeFiles[i];
	char from[kPathLen], path[kPathLen];
	if (!f.from || !UPDTJoinPath(from, kPathLen, UPDTPatchDir(), f.from) || Exists(from) ||
	    !UPDTJoinPath(path, kPathLen, gszUpgradeVolume, f.name) || !Exists(path))
		return false;
	if (set && set->moved[i])
		return true;
	return !f.tree && QLIBCTrustFilePresentAt(AT_FDCWD, path) && VerifyAsPatchFile(path, f.from) == Verdict::Same;
}

int Fail()
{
	UPDTCleanUpgradeFiles();
	return -1;
}

} // namespace

int UPDTExtractProgress(long long sizeBytes, long long extractKB)
{
	if (extractKB <= 0 || sizeBytes <= 0)
		return 0;
	long long percent = (sizeBytes / 1024) * 100 / extractKB;
	if (percent > 1000)
		percent = 1000;
	// Both factors are non-negative: the division rounds down as the floor does.
	return static_cast<int>(percent * 7 / 10);
}

extern "C" int UPDTExtractPatch(const PatchIdentity *patch, int decompress)
{
	if (!patch)
		return Fail();
	const char *dir = UPDTPatchDir();
	const char *vol = gszUpgradeVolume;
	// A swap cut short is undone first: its record is the one this run's set
	// takes, and a run that fails then leaves the set of the flash it rolls
	// back to. Its set, back in its staging directory, is its chain's still.
	if (!FinishSwaps(Cut::Undo))
		return Fail();
	// An interrupted run of this chain may have staged files already: what it
	// moved goes back first, and the step starts from the patch as it came.
	// What it put on another volume goes altogether, so that one volume holds
	// the set.
	char moves[kPathLen];
	if (!MovesVolume(moves)) {
		QLOG(LOG_ERR, "fail to read %s/%s [%m]", gszUpdaterDir, kMovesNote);
		return Fail();
	}
	const bool elsewhere = strcmp(moves, vol) != 0;
	qlibc::UniqueFd own(OpenVolume());
	if (!own) {
		QLOG(LOG_ERR, "%s cannot be used [%m]", vol);
		return Fail();
	}
	if (!ReturnStaleChainFiles(own.get(), vol))
		return Fail();
	std::string other;
	if (OtherChainOnVolume(own.get(), &other)) {
		QLOG(LOG_ERR, "%s holds the files an unfinished run of %s moved there, they stay", vol, other.c_str());
		return Fail();
	}
	if (!ReturnUpgradeFilesOn(moves) && elsewhere) {
		QLOG(LOG_ERR, "the files of %s that a run moved to %s cannot all be moved back, they stay there",
		     gszUpdaterDir, moves);
		return Fail();
	}
	if (!KeepOtherPatchFiles(own.get(), vol))
		return Fail();
	char source[kPathLen];
	if (!UPDTJoinPath(source, kPathLen, dir, kArchiveName))
		return Fail();
	const UPDTShownPath shown = UPDTShowPath(source);
	qlibc::UniqueFd in(UPDTOpenPatchFile(source));
	if (!in && errno != ENOENT) {
		QLOG(LOG_ERR, "%s cannot be used [%m]", shown.text);
		return Fail();
	}
	char archive[kPathLen];
	const size_t packed = IndexOf(kPackedName);
	Record set;
	const bool haveSet = LoadSet(own.get(), vol, &set);
	bool takeArchive = false;
	if (!in && patch->extractsize > 0) {
		// The patch announces an archive: going on without it would install
		// nothing, unless this patch's own archive is on the volume already.
		if (!ArchiveOnVolume(vol, archive)) {
			QLOG(LOG_ERR, "%s is missing, the patch announces %lld KB", shown.text,
			     static_cast<long long>(patch->extractsize));
			return Fail();
		}
		takeArchive = true;
	} else if (!in) {
		takeArchive = TakesOver(packed, haveSet ? &set : nullptr) && UPDTJoinPath(archive, kPathLen, vol, kPackedName);
	}
	// The room as the volume holds it, before the step writes anything.
	const bool unpack = in && (decompress || HasRoomToUnpack(patch, vol));
	Stage st;
	if (!MakeStaging(st, own.get()))
		return Fail();
	if (in && (unpack ? Decompress(patch, in.get(), source, st, archive) != 0 : MoveArchive(st, archive) != 0))
		return Fail();
	if (in || takeArchive) {
		st.r.carry[packed] = takeArchive;
		st.r.made[IndexOf(QLIBC_CKSUM_MANIFEST)] = true;
		if (!st.Save() || !WriteArchiveManifest(archive, st.path.c_str())) {
			QLOG(LOG_ERR, "Failed to write checksum of %s under %s", archive, vol);
			return Fail();
		}
	}
	if (!MovePatchFiles(st))
		return Fail();
	for (size_t i = 0; i < kUpgradeCount; ++i)
		if (i != packed && !st.r.moved[i] && !st.r.made[i] && TakesOver(i, haveSet ? &set : nullptr))
			st.r.carry[i] = true;
	// Whole and on the disk: the set a finished run puts in place.
	if (syncfs(st.dir.get()) != 0) {
		QLOG(LOG_ERR, "Failed to flush %s: %m", vol);
		return Fail();
	}
	st.r.state = State::Staged;
	if (!st.Save())
		return Fail();
	return 0;
}

extern "C" void UPDTCleanUpgradeFiles(void)
{
	FinishSwaps(Cut::Undo);
	ReturnUpgradeFiles();
}

namespace {

// Undoes, the last first, each finished swap on volName that this chain made
// and whose set record still names its staging directory: the set it replaced
// goes back under the final names, and what the chain moved back into the
// patch directory. False when one stays.
bool PutBackReplacedSetsOn(const char *volName)
{
	qlibc::UniqueFd vol(OpenVolume(volName));
	Record set;
	std::string standing;
	if (!vol || !ReadRecord(vol.get(), kSetName, volName, &set) || !UPDTChainRead(&standing))
		return true;
	for (size_t n = set.remove.size(); n-- > 0;) {
		const std::string &name = set.remove[n];
		char path[kPathLen];
		qlibc::UniqueFd sd(IsStagingName(name) ? QLIBCTrustDirOpenAt(vol.get(), name.c_str()) : -1);
		Record r;
		if (!sd || !UPDTJoinPath(path, kPathLen, volName, name.c_str()) ||
		    !ReadRecord(sd.get(), kUndoName, path, &r) || r.owner != standing || r.staging != name ||
		    r.state != State::Undo)
			continue;
		if (ExistsAt(vol.get(), kMovesName)) {
			QLOG(LOG_ERR, "%s/%s stands: the upgrade set %s replaced is not put back", volName, kMovesName, path);
			return false;
		}
		// A copy whose source left the patch directory with the swap is the
		// patch's only one now: it goes back as a moved file does.
		for (size_t i = 0; i < kUpgradeCount; ++i) {
			char from[kPathLen];
			if (r.made[i] && kUpgradeFiles[i].from &&
			    UPDTJoinPath(from, kPathLen, UPDTPatchDir(), kUpgradeFiles[i].from) && !Exists(from)) {
				r.made[i] = false;
				r.moved[i] = true;
			}
		}
		QLOG(LOG_ERR, "the flash is back to what this change found: the upgrade set %s replaced on %s is put back",
		     path, volName);
		if (!WriteRecord(vol.get(), kMovesName, r, volName) || !UndoSwap(vol.get(), volName, sd.get(), r) ||
		    !ReturnUpgradeFilesOn(volName))
			return false;
	}
	return true;
}

} // namespace

extern "C" void UPDTPutBackReplacedSets(void)
{
	PutBackReplacedSetsOn(gszUpgradeVolume);
	char moves[kPathLen];
	if (MovesVolume(moves) && strcmp(moves, gszUpgradeVolume) != 0)
		PutBackReplacedSetsOn(moves);
}

extern "C" void UPDTRetireReplacedSets(void)
{
	char moves[kPathLen];
	const bool elsewhere = MovesVolume(moves) && strcmp(moves, gszUpgradeVolume) != 0;
	const char *volumes[] = {gszUpgradeVolume, elsewhere ? moves : nullptr};
	for (const char *volName : volumes) {
		qlibc::UniqueFd vol(volName ? OpenVolume(volName) : -1);
		Record set;
		if (vol && ReadRecord(vol.get(), kSetName, volName, &set))
			EndRemovals(vol.get(), volName, set);
	}
}

int UPDTOpenMovedPatchFile(const char *name)
{
	size_t i = 0;
	while (i < kUpgradeCount && (!kUpgradeFiles[i].from || kUpgradeFiles[i].tree || !name ||
				     strcmp(kUpgradeFiles[i].from, name) != 0))
		++i;
	if (i == kUpgradeCount) {
		errno = ENOENT;
		return -1;
	}
	const UpgradeFile &f = kUpgradeFiles[i];
	FinishSwaps(Cut::Keep);
	// Where this chain's record is: the volume of an earlier run of it.
	char volName[kPathLen];
	if (!MovesVolume(volName)) {
		errno = ENOENT;
		return -1;
	}
	qlibc::UniqueFd vol(OpenVolume(volName));
	char path[kPathLen];
	if (!vol || !UPDTJoinPath(path, kPathLen, volName, f.name)) {
		errno = ENOENT;
		return -1;
	}
	Record r;
	const bool ours = LoadMoves(vol.get(), volName, &r);
	// A stopped run of this chain moved it into its staging directory, or,
	// in a swap cut short, took the finished set's over into it.
	if (ours && !r.staging.empty() && (r.moved[i] || r.carry[i])) {
		qlibc::UniqueFd sd(OpenStaging(vol.get(), r));
		qlibc::UniqueFd fd(sd ? QLIBCTrustFileOpenAt(sd.get(), f.name, O_RDONLY, 0) : -1);
		if (fd) {
			QLOG(LOG_ERR, "%s/%s/%s is read as %s", volName, r.staging.c_str(), f.name, name);
			return fd.release();
		}
	}
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(vol.get(), f.name, O_RDONLY, 0));
	if (!fd)
		return -1;
	// In the set under the final names: this chain moved it there (the earlier
	// layout) or takes it over, or the patch's own manifest line vouches for it.
	const bool chains = ours && ((r.staging.empty() && r.moved[i]) || r.carry[i]);
	if (!chains && VerifyAsPatchFile(path, name) != Verdict::Same) {
		errno = ENOENT;
		return -1;
	}
	QLOG(LOG_ERR, "%s/%s is read as %s", volName, f.name, name);
	return fd.release();
}

extern "C" int UPDTMovesEnd(void)
{
	FinishSwaps(Cut::Finish);
	char volName[kPathLen];
	if (!MovesVolume(volName)) {
		QLOG(LOG_ERR, "fail to read %s/%s [%m]", gszUpdaterDir, kMovesNote);
		return 0;
	}
	qlibc::UniqueFd vol(OpenVolume(volName));
	Record r;
	if (!vol || !LoadMoves(vol.get(), volName, &r))
		return 0;
	if (r.staging.empty()) {
		// The earlier layout: its moved files stand under the final names
		// already. Named by no chain, no run moves them back or deletes them.
		r.owner = kEndedOwner;
		WriteRecord(vol.get(), kMovesName, r, volName);
		return 0;
	}
	if (r.state != State::Staged) {
		// A stopped run's part of a set, never whole: what it moved goes back
		// to the patch directory, and the volume keeps the set it had.
		QLOG(LOG_ERR, "%s/%s holds part of a set only, it is not put in place", volName, r.staging.c_str());
		ReturnUpgradeFilesOn(volName);
		return 0;
	}
	qlibc::UniqueFd sd(OpenStaging(vol.get(), r));
	if (!sd || !Swap(vol.get(), volName, sd.get(), r)) {
		QLOG(LOG_ERR, "the upgrade set on %s cannot be replaced", volName);
		UPDTCleanUpgradeFiles();
		return -1;
	}
	return 0;
}

namespace {

// Each file runs of this patch took out of the directory (the note says which)
// and that it no longer holds is where the archive step takes it from: in this
// chain's staging directory or under the final names on volName, by this
// chain's record, the record of a set of this patch, or the patch's manifest
// line. A set that went since took it with it. False after a line naming
// each that is nowhere.
bool NotedMovesHeld(const char *volName)
{
	bool noted[kUpgradeCount] = {};
	NotedMoves(noted);
	bool missing[kUpgradeCount] = {};
	bool any = false;
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		char from[kPathLen];
		missing[i] = noted[i] && UPDTJoinPath(from, kPathLen, UPDTPatchDir(), kUpgradeFiles[i].from) &&
			     !Exists(from);
		any = any || missing[i];
	}
	if (!any)
		return true;
	qlibc::UniqueFd vol(OpenVolume(volName));
	Record set, chain;
	const bool haveSet = vol && LoadSet(vol.get(), volName, &set);
	const bool haveChain = vol && LoadMoves(vol.get(), volName, &chain);
	qlibc::UniqueFd sd(haveChain ? OpenStaging(vol.get(), chain) : -1);
	bool held = true;
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		if (!missing[i])
			continue;
		const UpgradeFile &f = kUpgradeFiles[i];
		char path[kPathLen];
		const bool standing =
			vol && ExistsAt(vol.get(), f.name) && UPDTJoinPath(path, kPathLen, volName, f.name);
		const bool staged = sd && ExistsAt(sd.get(), f.name);
		if ((haveChain && (chain.moved[i] || chain.carry[i]) && (standing || staged)) ||
		    (standing && haveSet && set.moved[i]) ||
		    (standing && !f.tree && QLIBCTrustFilePresentAt(AT_FDCWD, path) &&
		     VerifyAsPatchFile(path, f.from) == Verdict::Same))
			continue;
		QLOG(LOG_ERR, "the file [%s/%s] is missing: a run of %s moved it into an upgrade set on %s that no longer holds it",
		     gszUpdaterDir, f.from, gszUpdaterDir, volName);
		held = false;
	}
	if (!held)
		QLOG(LOG_ERR, "the patch in %s is not whole: copy the patch into %s again, nothing is changed",
		     gszUpdaterDir, gszUpdaterDir);
	return held;
}

} // namespace

extern "C" int UPDTCheckMovedFiles(void)
{
	FinishSwaps(Cut::Keep);
	char vol[kPathLen];
	if (!MovesVolume(vol)) {
		QLOG(LOG_ERR, "the file [%s/%s] cannot be used: %m", gszUpdaterDir, kMovesNote);
		return UPDT_ERR_PATCH_VERSION;
	}
	if (!NotedMovesHeld(vol))
		return UPDT_ERR_PATCH_VERSION;
	if (strcmp(vol, gszUpgradeVolume) == 0)
		return UPDT_OK;
	qlibc::UniqueFd volFd(OpenVolume(vol));
	Record set;
	if (!volFd || !LoadSet(volFd.get(), vol, &set))
		return UPDT_OK;
	// A finished run's files are that volume's upgrade set: this run would
	// either split it or undo it.
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		char path[kPathLen];
		if (set.moved[i] && UPDTJoinPath(path, kPathLen, vol, kUpgradeFiles[i].name) && Exists(path)) {
			QLOG(LOG_ERR, "the files of [%s] are on %s, moved there by a run that finished: they cannot be used from %s",
			     gszUpdaterDir, vol, gszUpgradeVolume);
			return UPDT_ERR_PATCH_VERSION;
		}
	}
	return UPDT_OK;
}

int UPDTUpgradeFilesLeft(const char *volume, std::string_view token)
{
	char path[kPathLen];
	std::string text;
	if (!UPDTFormat(path, sizeof(path), "%s/%s", volume, kMovesName))
		return -1;
	const int r = UPDTReadSmall(path, &text, 64 * 1024);
	if (r <= 0)
		return r;
	try {
		// Files it moved or made, or the staging directory it builds its set in.
		return UPDTHasLine(text, std::string(kOwnerKey) + std::string(token) + "\n") &&
				       (UPDTHasLine(text, kMovedKey) || UPDTHasLine(text, kMadeKey) ||
					UPDTHasLine(text, kStagingKey))
			       ? 1
			       : 0;
	} catch (const std::bad_alloc &) {
		return -1;
	}
}

int UPDTUpgradeFilesNoted(const char *dir, std::string *volume)
{
	return UPDTReadVolumeNote(dir, kMovesNote, volume);
}
