// The store of a volume's upgrade set: the record of the set a run builds
// and of the set under the final names, the staging directory the set is
// built in, the swap of a finished set into place and its undo, and the
// retirement or putting back of the set it replaced.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_chain_internal.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"
#include "updater_upgrade_set_internal.h"
#include "raii.h"

using namespace upgrade_set;

namespace {

constexpr const char *kRm = "/bin/rm";
// The record of the set under the final names, written when it went in.
constexpr const char *kSetName = "QuorUpgradeSet";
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
// In the patch directory: a copied tree on its way out, so that a cut removal
// never leaves part of it under its name.
constexpr const char *kGoneName = "quorb@ckup.gone";
constexpr const char *kMovesStage = "archive";
constexpr const char *kMovesWhat = "the record of the moved upgrade files";
constexpr const char *kSetWhat = "the record of the volume's upgrade set";
// The owner of a record no chain of runs owns any more.
constexpr const char *kEndedOwner = "ended";
constexpr size_t kMovesMax = 2 * kUpdtIdentityMax + 4096 + 2048;
// Tries at a final name someone else keeps taking (the volume may be /tmp).
constexpr int kPlaceTries = 4;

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

constexpr const char *kStateNames[] = {"building", "staged", "retire", "install", "undo"};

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

} // namespace

namespace upgrade_set {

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

int OpenVolume(const char *name)
{
	return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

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

bool ReadRecord(int vol, const char *name, const char *volName, Record *r, std::string *text)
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

std::string_view DirOf(const std::string &head)
{
	std::string_view h(head);
	size_t at = h.substr(0, kDirKey.size()) == kDirKey ? 0 : h.find("\ndir=");
	if (at == std::string_view::npos)
		return {};
	h.remove_prefix(at + (at ? 1 : 0) + kDirKey.size());
	return h.substr(0, h.find('\n'));
}

bool LoadMoves(int vol, const char *volName, Record *out, bool *ended)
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

bool SaveChain(int vol, Record &r, const char *volName)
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

bool IsStagingName(std::string_view name)
{
	const size_t prefix = strlen(kStagingPrefix);
	return name.size() > prefix && name.substr(0, prefix) == kStagingPrefix &&
	       name.find('/') == std::string_view::npos;
}

int OpenStaging(int vol, const Record &r)
{
	if (!IsStagingName(r.staging)) {
		errno = ENOENT;
		return -1;
	}
	return QLIBCTrustDirOpenAt(vol, r.staging.c_str());
}

} // namespace upgrade_set

namespace {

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

} // namespace

namespace upgrade_set {

bool FinishSwaps(Cut cut)
{
	bool ok = FinishSwapOn(gszUpgradeVolume, cut);
	char moves[kPathLen];
	if (MovesVolume(moves) && strcmp(moves, gszUpgradeVolume) != 0)
		ok = FinishSwapOn(moves, cut) && ok;
	return ok;
}

} // namespace upgrade_set

namespace {

// ---------------------------------------------------------------------------
// Building the set.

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

} // namespace

namespace upgrade_set {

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

} // namespace upgrade_set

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
