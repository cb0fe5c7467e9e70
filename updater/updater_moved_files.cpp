// The files a run moves out of the patch directory into the upgrade set: the
// patch directory's note of the volume that holds them, their way back, the
// moved files other chains left on the volume, and reading or checking a
// moved file where it is now.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <string>
#include <string_view>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"
#include "updater_upgrade_set_internal.h"
#include "raii.h"

using namespace upgrade_set;

namespace {

constexpr const char *kMv = "/bin/mv";
constexpr std::string_view kVolumeKey = "volume=";
constexpr std::string_view kPatchKey = "patch=";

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

} // namespace

namespace upgrade_set {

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

} // namespace upgrade_set

namespace {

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

} // namespace

namespace upgrade_set {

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

} // namespace upgrade_set

namespace {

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

} // namespace

namespace upgrade_set {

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

} // namespace upgrade_set

extern "C" void UPDTCleanUpgradeFiles(void)
{
	FinishSwaps(Cut::Undo);
	ReturnUpgradeFiles();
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
