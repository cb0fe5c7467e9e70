// The backup directory "quorb@ckup" on a volume and the boot-image set it
// holds: taken before the boot images are installed, judged by a later run of
// the chain, put back when the install fails or the run rolls back, and
// retired once the run is over. The boot loader's copy beside it is in
// updater_boot_loader_copy.cpp.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <algorithm>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "qlibc/cksum.h"
#include "qlibc/log.h"
#include "qlibc/trust.h"
#include "quorhw/boot.h"
#include "raii.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_flash_internal.h"
#include "updater_exec_internal.h"
#include "updater_chain_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr const char *kBootMnt = UPDT_BOOT_MOUNT_POINT;
constexpr const char *kManifest = QLIBC_CKSUM_MANIFEST;
constexpr const char *kScratchManifest = kUpdtScratchManifest;
constexpr int kPathLen = 4096;
constexpr int kCmdLen = 4096;
constexpr size_t kCompareBlock = 65536;
// Beside the boot-image backups: the record of a set that is complete (the
// system it saved, the partition it came from, the volume that holds it) and
// the names it covers, each copy checked against the boot partition and on
// the disk.
constexpr const char *kSetMarker = "images.done";
constexpr const char *kSetMarkerNew = "images.done.new";
// Beside the set: the manifest its run is installing, so that a later run
// tells that install from one another run finished since.
constexpr const char *kInstallingManifest = "checksum.quor.installing";
constexpr const char *kSetStage = "boot images";
constexpr std::string_view kPartitionKey = "partition=";
constexpr std::string_view kVolumeKey = "volume=";
constexpr std::string_view kImageKey = "image=";
// A set names the chain of runs that made it (see updater_chain.cpp), so that
// no later run puts back images older than the ones a finished run installed.
constexpr std::string_view kOwnerKey = "owner=";
// In the patch directory: the volume that holds the set of its chain of runs,
// so that a run on another volume puts back that set, never the images a
// stopped run of the chain installed (which the partition may hold now).
constexpr const char *kSetNote = "quorb@ckup.volume";
constexpr const char *kMountInfo = "/proc/self/mountinfo";

// The volume whose backup directory holds this run's set; empty until the
// backup has chosen it: then the run's own.
char gSetVolume[sizeof(gszUpgradeVolume)];

const char *SetVolume()
{
	return gSetVolume[0] ? gSetVolume : gszUpgradeVolume;
}

// The backup directory on a volume, which must be an absolute path.
bool BackupPathOn(const char *volume, char *dst, size_t size, const char *name)
{
	if (volume[0] != '/')
		return false;
	int n = name ? snprintf(dst, size, "%s/%s/%s", volume, UPDT_BOOT_BACKUP_DIR, name)
		     : snprintf(dst, size, "%s/%s", volume, UPDT_BOOT_BACKUP_DIR);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// The backup directory of the set.
bool BackupPath(char *dst, size_t size, const char *name)
{
	return BackupPathOn(SetVolume(), dst, size, name);
}

// Where a backup copy reads the image it keeps.
int OpenBackupSource(const char *path)
{
	return UPDTOpenRegular(path, true);
}

// True when both files hold the same bytes.
bool SameContent(const char *source, const char *copy)
{
	qlibc::UniqueFd a(OpenBackupSource(source));
	qlibc::UniqueFd b(UPDTOpenRegular(copy, true));
	if (!a || !b)
		return false;
	qlibc::UniqueMalloc<char> x(static_cast<char *>(malloc(kCompareBlock)));
	qlibc::UniqueMalloc<char> y(x ? static_cast<char *>(malloc(kCompareBlock)) : nullptr);
	if (!y) {
		QLOG(LOG_ERR, "out of memory comparing %s with %s", copy, source);
		return false;
	}
	for (;;) {
		ssize_t n = UPDTReadAll(a.get(), x.get(), kCompareBlock);
		ssize_t m = UPDTReadAll(b.get(), y.get(), kCompareBlock);
		if (n < 0 || n != m || memcmp(x.get(), y.get(), static_cast<size_t>(n)) != 0)
			return false;
		if (n == 0)
			return true;
	}
}

// What the last mount at dir was mounted from, as the mount table gives it;
// false when nothing is mounted there.
bool MountSource(const char *dir, std::string *source)
{
	qlibc::UniqueFile in(fopen(kMountInfo, "re"));
	if (!in)
		return false;
	char *raw = nullptr;
	size_t cap = 0;
	bool found = false;
	// "id parent major:minor root mount-point options [tags] - type source super"
	while (getline(&raw, &cap, in.get()) > 0) {
		std::string_view line(raw);
		size_t at = 0;
		std::string_view point;
		for (int field = 0; field < 5; ++field) {
			size_t end = line.find(' ', at);
			if (end == std::string_view::npos)
				break;
			point = line.substr(at, end - at);
			at = end + 1;
		}
		size_t dash = line.find(" - ", at);
		if (point != dir || dash == std::string_view::npos)
			continue;
		std::string_view rest = line.substr(dash + 3);
		size_t type = rest.find(' ');
		if (type == std::string_view::npos)
			continue;
		rest = rest.substr(type + 1);
		try {
			source->assign(rest.substr(0, rest.find_first_of(" \n")));
		} catch (const std::bad_alloc &) {
			found = false;
			break;
		}
		found = true;
	}
	free(raw);
	return found;
}

// The record of the complete backup set an earlier run left, in *text. 1, 0
// when there is none, -1 when it cannot be read (also for want of memory).
int ReadCompleteSet(std::string *text)
{
	char path[kPathLen];
	if (!BackupPath(path, sizeof(path), kSetMarker))
		return -1;
	qlibc::UniqueFd fd(UPDTOpenRegular(path, true));
	if (!fd)
		return errno == ENOENT ? 0 : -1;
	// Read whole at the size it has, so that a huge marker fails one allocation.
	struct stat st;
	if (fstat(fd.get(), &st) != 0 || st.st_size < 0 || static_cast<uintmax_t>(st.st_size) >= SIZE_MAX)
		return -1;
	size_t size = static_cast<size_t>(st.st_size);
	try {
		text->resize(size);
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory reading %s (%zu bytes)", path, size);
		return -1;
	}
	ssize_t n = UPDTReadAll(fd.get(), text->data(), size);
	if (n < 0)
		return -1;
	text->resize(static_cast<size_t>(n));
	return 1;
}

bool SetNotePath(char *dst, size_t size, const char *suffix = "")
{
	return UPDTFormat(dst, size, "%s/%s%s", UPDTPatchDir(), kSetNote, suffix);
}

// The note of the volume that holds a chain's set, in *text: 1, 0 when there
// is none, -1 when it cannot be read.
int ReadSetNote(std::string *text)
{
	char path[kPathLen];
	if (!SetNotePath(path, sizeof(path)))
		return -1;
	qlibc::UniqueFd fd(UPDTOpenRegular(path, true));
	if (!fd)
		return errno == ENOENT ? 0 : -1;
	// A token and a volume name: far less than this.
	char buf[512];
	ssize_t n = UPDTReadAll(fd.get(), buf, sizeof(buf));
	if (n < 0 || static_cast<size_t>(n) >= sizeof(buf))
		return -1;
	try {
		text->assign(buf, static_cast<size_t>(n));
	} catch (const std::bad_alloc &) {
		return -1;
	}
	return 1;
}

// Notes, on the disk, that the set of the chain owner is on the set's volume.
bool WriteSetNote(const std::string &owner)
{
	char path[kPathLen], fresh[kPathLen];
	if (!SetNotePath(path, sizeof(path)) || !SetNotePath(fresh, sizeof(fresh), ".new") ||
	    (unlink(fresh) != 0 && errno != ENOENT))
		return false;
	std::string text;
	try {
		text.append(kOwnerKey).append(owner).push_back('\n');
		text.append(kVolumeKey).append(SetVolume()).push_back('\n');
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory writing %s", UPDTShowPath(fresh).text);
		return false;
	}
	qlibc::UniqueFd out(open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	return out && UPDTWriteAll(out.get(), text.data(), text.size()) && fsync(out.get()) == 0 &&
	       close(out.release()) == 0 && rename(fresh, path) == 0 && UPDTSyncPatchDir();
}

// True also when there was none.
bool RemoveSetNote()
{
	char path[kPathLen];
	if (!SetNotePath(path, sizeof(path)))
		return false;
	if (unlink(path) != 0)
		return errno == ENOENT;
	return UPDTSyncPatchDir();
}

// The set of the chain standing is where its note puts it, which may be
// another volume than the run's: a set taken afresh on the run's volume would
// save what a stopped run of the chain installed as the old images. False when
// that set cannot be found there now, or the note cannot be read.
bool ChooseSetVolume()
{
	gSetVolume[0] = '\0';
	std::string text, standing;
	int noted = ReadSetNote(&text);
	if (noted < 0) {
		QLOG(LOG_ERR, "fail to read %s/%s [%m]", gszUpdaterDir, kSetNote);
		return false;
	}
	std::string_view owner, volume;
	if (noted == 0 || !UPDTRecordValue(text, kOwnerKey, &owner) || !UPDTChainRead(&standing) || owner != standing)
		return true;
	if (!UPDTRecordValue(text, kVolumeKey, &volume) || volume.empty() || volume[0] != '/' ||
	    volume.size() >= sizeof(gSetVolume)) {
		QLOG(LOG_ERR, "%s/%s does not say which volume holds the backup set", gszUpdaterDir, kSetNote);
		return false;
	}
	if (volume == gszUpgradeVolume)
		return true;
	memcpy(gSetVolume, volume.data(), volume.size());
	gSetVolume[volume.size()] = '\0';
	char marker[kPathLen], dir[kPathLen];
	struct stat st;
	if (!BackupPath(marker, sizeof(marker), kSetMarker) || !BackupPath(dir, sizeof(dir), nullptr))
		return false;
	if (lstat(marker, &st) != 0) {
		// The note goes on the disk before the mark and comes off after it:
		// with the set's directory there and no mark, the set was never
		// complete or has been retired, and nothing was installed from it.
		const int err = errno;
		if (err == ENOENT && lstat(dir, &st) == 0 && S_ISDIR(st.st_mode)) {
			QLOG(LOG_ERR, "the backup set in %s was never marked complete or is retired, a new one is taken on %s",
			     dir, gszUpgradeVolume);
			gSetVolume[0] = '\0';
			return RemoveSetNote();
		}
		errno = err;
		QLOG(LOG_ERR, "the boot images of the runs of %s were backed up on %s, where %s cannot be found [%m]",
		     gszUpdaterDir, gSetVolume, marker);
		return false;
	}
	QLOG(LOG_ERR, "the boot images of the runs of %s are backed up on %s, not on %s", gszUpdaterDir, gSetVolume,
	     gszUpgradeVolume);
	return true;
}

// The names of the images a set's record covers.
bool SetNames(std::string_view text, std::vector<std::string> *names)
{
	try {
		for (size_t at = 0; at < text.size();) {
			size_t end = text.find('\n', at);
			if (end == std::string_view::npos)
				end = text.size();
			std::string_view line = text.substr(at, end - at);
			if (line.substr(0, kImageKey.size()) == kImageKey && line.size() > kImageKey.size())
				names->emplace_back(line.substr(kImageKey.size()));
			at = end + 1;
		}
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory reading the backup set");
		return false;
	}
	return true;
}

// The partition's manifest is the one the set saved (or, as then, none), or
// the one the set's own run was installing: no other install has finished
// on the partition since.
bool ManifestOfTheSet()
{
	char copy[kPathLen], installing[kPathLen], current[kPathLen];
	if (!BackupPath(copy, sizeof(copy), kManifest) || !BackupPath(installing, sizeof(installing), kInstallingManifest) ||
	    !UPDTJoinPath(current, sizeof(current), kBootMnt, kManifest))
		return false;
	struct stat st;
	bool haveCopy = lstat(copy, &st) == 0, haveCurrent = lstat(current, &st) == 0;
	if (!haveCurrent)
		return !haveCopy;
	return (haveCopy && SameContent(current, copy)) || SameContent(current, installing);
}

enum class SetVerdict { Use, Stale, Unknown };

// Whether an earlier run's set still holds what the partition held before the
// images now on it: the same installed system, partition and volume, and no
// other install finished on the partition since (its manifest is the one
// saved or the one the set's run was installing, or the partition does not
// pass it: an install cut short).
SetVerdict JudgeCompleteSet(std::string_view text, const char *dir)
{
	char what[kPathLen + 32];
	snprintf(what, sizeof(what), "the backup set in %s", dir);
	int same = UPDTIdentityJudge(text.data(), text.size(), what);
	if (same < 0)
		return SetVerdict::Unknown;
	if (same == 0)
		return SetVerdict::Stale;
	std::string source;
	std::string_view partition, volume;
	if (!MountSource(kBootMnt, &source)) {
		QLOG(LOG_ERR, "cannot tell which partition is mounted on [%s]", kBootMnt);
		return SetVerdict::Unknown;
	}
	if (!UPDTRecordValue(text, kPartitionKey, &partition) || partition != source) {
		QLOG(LOG_ERR, "%s was saved from another partition than [%s]", what, source.c_str());
		return SetVerdict::Stale;
	}
	if (!UPDTRecordValue(text, kVolumeKey, &volume) || volume != SetVolume()) {
		QLOG(LOG_ERR, "%s was saved for another volume than [%s]", what, SetVolume());
		return SetVerdict::Stale;
	}
	std::string_view owner;
	const int chain = UPDTRecordValue(text, kOwnerKey, &owner) ? UPDTChainJudge(owner) : 0;
	if (chain < 0)
		return SetVerdict::Unknown;
	if (chain == 0) {
		QLOG(LOG_ERR, "%s was saved by a run of %s that has ended since", what, gszUpdaterDir);
		return SetVerdict::Stale;
	}
	if (!ManifestOfTheSet() && QLIBCCksumCheckDir(kBootMnt) == 0) {
		QLOG(LOG_ERR, "%s is older than the images installed on [%s] since", what, kBootMnt);
		return SetVerdict::Stale;
	}
	return SetVerdict::Use;
}

// Marks the set of names complete with the record of what it saved: a new
// marker, on the disk, takes the old one's place in one step.
bool WriteCompleteSet(const std::vector<std::string> &names)
{
	char dir[kPathLen], marker[kPathLen], fresh[kPathLen], identity[kUpdtIdentityMax];
	if (!BackupPath(dir, sizeof(dir), nullptr) || !BackupPath(marker, sizeof(marker), kSetMarker) ||
	    !BackupPath(fresh, sizeof(fresh), kSetMarkerNew))
		return false;
	std::string source, owner;
	if (UPDTIdentityRecord(kSetStage, identity, sizeof(identity)) != 0 || !MountSource(kBootMnt, &source)) {
		QLOG(LOG_ERR, "cannot tell which partition is mounted on [%s]", kBootMnt);
		return false;
	}
	if (!UPDTChainTake(&owner)) {
		QLOG(LOG_ERR, "fail to note the runs of %s in %s [%m]", gszUpdaterDir, UPDT_CHAIN_FILE);
		return false;
	}
	if (!UPDTChangeNote(UPDT_STATE_BOOT_IMAGES, SetVolume()))
		return false;
	if (unlink(fresh) != 0 && errno != ENOENT)
		return false;
	qlibc::UniqueFd out(open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	if (!out)
		return false;
	std::string text;
	try {
		text.append(identity);
		text.append(kPartitionKey).append(source).push_back('\n');
		text.append(kVolumeKey).append(SetVolume()).push_back('\n');
		text.append(kOwnerKey).append(owner).push_back('\n');
		for (const auto &name : names)
			text.append(kImageKey).append(name).push_back('\n');
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory writing %s", fresh);
		return false;
	}
	if (!UPDTWriteAll(out.get(), text.data(), text.size()) || fsync(out.get()) != 0 || close(out.release()) != 0)
		return false;
	if (!WriteSetNote(owner)) {
		QLOG(LOG_ERR, "fail to note in %s/%s which volume holds the backup set [%m]", gszUpdaterDir, kSetNote);
		return false;
	}
	return rename(fresh, marker) == 0 && UPDTSyncPath(dir);
}

// One image of the backup: what stands under its name goes first, so that
// only a copy of this run is ever put back. An image the boot partition lacks
// keeps no copy (the restore removes it again); one it holds must be copied
// whole and on the disk.
bool BackupImage(const PATCHINFO &entry, const char *dir)
{
	char source[kPathLen], saved[kPathLen];
	if (!entry.part || !UPDTIsOperand(entry.part) || !UPDTJoinPath(source, sizeof(source), kBootMnt, entry.part) ||
	    !BackupPath(saved, sizeof(saved), entry.part))
		return false;
	if (unlink(saved) != 0 && errno != ENOENT) {
		QLOG(LOG_ERR, "fail to remove stale backup %s [%m]", saved);
		return false;
	}
	struct stat st;
	if (lstat(source, &st) != 0 && errno == ENOENT)
		return !entry.required;
	const char *copyWords[] = {"/bin/cp", "-f", source, dir, nullptr};
	if (UPDTRunWords(copyWords) != 0)
		return false;
	if (!SameContent(source, saved) || !UPDTSyncPath(saved)) {
		QLOG(LOG_ERR, "backup %s is not the same as %s", saved, source);
		return false;
	}
	return true;
}

// The partition's manifest as the backup found it, once its images are back:
// its copy, or none when the partition had none.
int RestoreManifest()
{
	char backup[kPathLen], target[kPathLen];
	if (!BackupPath(backup, sizeof(backup), kManifest) || !UPDTJoinPath(target, sizeof(target), kBootMnt, kManifest))
		return -1;
	struct stat st;
	int ret;
	if (stat(backup, &st) != 0) {
		ret = unlink(target) == 0 || errno == ENOENT ? 0 : -1;
		QLOG(LOG_ERR, "no boot manifest before the install, [%s] removed, result[%d]", target, ret);
	} else {
		const char *copyWords[] = {"/bin/cp", "-f", backup, target, nullptr};
		ret = UPDTRunWords(copyWords);
		QLOG(LOG_ERR, "boot manifest [%s] put back as [%s], result[%d]", backup, target, ret);
	}
	return ret;
}

// The set stops being one: its marker goes, durably, then the note that sends
// runs to it. True also when there was none.
bool RetireCompleteSet()
{
	char dir[kPathLen], marker[kPathLen];
	if (!BackupPath(dir, sizeof(dir), nullptr) || !BackupPath(marker, sizeof(marker), kSetMarker))
		return false;
	if (unlink(marker) != 0 ? errno != ENOENT : !UPDTSyncPath(dir))
		return false;
	if (!RemoveSetNote()) {
		QLOG(LOG_ERR, "fail to remove %s/%s [%m]", gszUpdaterDir, kSetNote);
		return false;
	}
	return true;
}

// The volume of the boot loader's copy: where the record of the chain lists
// it, so that a run of the chain in any mode, given any volume, finds it;
// else beside the set.
bool LoaderVolume(std::string *volume)
{
	try {
		if (UPDTChangeWhere(UPDT_STATE_BOOT_LOADER, volume) != 1)
			volume->assign(SetVolume());
	} catch (const std::bad_alloc &) {
		return false;
	}
	return true;
}

} // namespace

bool UPDTBootNoteInstallingManifest()
{
	if (gIsGroupUpdate)
		return true;
	char dir[kPathLen], marker[kPathLen], note[kPathLen], fresh[kPathLen];
	if (!BackupPath(dir, sizeof(dir), nullptr) || !BackupPath(marker, sizeof(marker), kSetMarker) ||
	    !BackupPath(note, sizeof(note), kInstallingManifest) ||
	    !UPDTFormat(fresh, sizeof(fresh), "%s%s", note, ".new"))
		return false;
	struct stat st;
	if (lstat(marker, &st) != 0)
		return errno == ENOENT;
	qlibc::UniqueFd in(QLIBCTrustFileOpenAt(AT_FDCWD, kScratchManifest, O_RDONLY, 0));
	if (!in || fstat(in.get(), &st) != 0 || st.st_size < 0 || static_cast<uintmax_t>(st.st_size) >= SIZE_MAX)
		return false;
	std::string text;
	try {
		text.resize(static_cast<size_t>(st.st_size));
	} catch (const std::bad_alloc &) {
		return false;
	}
	if (UPDTReadAll(in.get(), text.data(), text.size()) != static_cast<ssize_t>(text.size()))
		return false;
	if (unlink(fresh) != 0 && errno != ENOENT)
		return false;
	qlibc::UniqueFd out(open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	return out && UPDTWriteAll(out.get(), text.data(), text.size()) && fsync(out.get()) == 0 &&
	       close(out.release()) == 0 && rename(fresh, note) == 0 && UPDTSyncPath(dir);
}

int UPDTBootPutBack(const PATCHINFO *table, int count)
{
	// Every image the set saved goes back, also one this run found no file
	// for: an earlier run of the chain may have installed it.
	std::vector<PATCHINFO> all;
	std::vector<std::string> names;
	std::string record;
	try {
		if (table && count > 0 && ReadCompleteSet(&record) == 1 && SetNames(record, &names)) {
			all.assign(table, table + count);
			for (PATCHINFO &entry : all)
				if (entry.part && std::find(names.begin(), names.end(), entry.part) != names.end())
					entry.fneedupdate = 1;
			table = all.data();
		}
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory reading the backup set");
		return -1;
	}
	int ret = QUORBootRestorePatch(table, count);
	if (ret != 0)
		return ret;
	if (QUORSyncCmd(0) != 0) {
		QLOG(LOG_ERR, "the images put back may not be on [%s]: the backup set is kept", kBootMnt);
		return -1;
	}
	UPDTBootBackupRetire();
	return 0;
}

bool UPDTBootBackupDir(char *dir, size_t size)
{
	std::string volume, token;
	if (!LoaderVolume(&volume) || !BackupPathOn(volume.c_str(), dir, size, nullptr))
		return false;
	if (mkdir(dir, 0755) != 0 && errno != EEXIST)
		return false;
	// The copy is the change's: listed before it is taken.
	if (!UPDTChainTake(&token) || !UPDTChangeNote(UPDT_STATE_BOOT_LOADER, volume.c_str())) {
		QLOG(LOG_ERR, "fail to note the boot loader's copy on %s in the record of the change [%m]", volume.c_str());
		return false;
	}
	return true;
}

bool UPDTBootBackupPath(char *path, size_t size, const char *name)
{
	std::string volume;
	return LoaderVolume(&volume) && BackupPathOn(volume.c_str(), path, size, name);
}

bool UPDTBootBackupPathOn(const char *volume, char *path, size_t size, const char *name)
{
	return volume && BackupPathOn(volume, path, size, name);
}

int UPDTBootSetLeft(const char *volume, std::string_view token)
{
	char path[kPathLen];
	std::string text;
	if (!BackupPathOn(volume, path, sizeof(path), kSetMarker))
		return -1;
	const int r = UPDTReadSmall(path, &text, 64 * 1024);
	if (r <= 0)
		return r;
	try {
		return UPDTHasLine(text, std::string(kOwnerKey) + std::string(token) + "\n") ? 1 : 0;
	} catch (const std::bad_alloc &) {
		return -1;
	}
}

int UPDTBootSetNoted(const char *dir, std::string *volume)
{
	return UPDTReadVolumeNote(dir, kSetNote, volume);
}

extern "C" {

int QUORBootBackupPatch(const PATCHINFO *table, int count)
{
	if (!table || count < 0)
		return -1;
	char dir[kPathLen];
	const char *mkdirWords[] = {"/bin/mkdir", "-p", dir, nullptr};
	auto makeDir = [&] {
		if (!BackupPath(dir, sizeof(dir), nullptr) || UPDTRunWords(mkdirWords) != 0) {
			QLOG(LOG_ERR, "fail to create %s.", UPDT_BOOT_BACKUP_DIR);
			return false;
		}
		return true;
	};
	if (!ChooseSetVolume() || !makeDir())
		return -1;
	// A complete set from an earlier run holds what was there before that run
	// touched the partition, which may since hold its half-installed images:
	// its copies are kept, never taken again, as long as it still stands for
	// this system and partition. A set no one can place is left as it is.
	std::vector<std::string> kept;
	std::string record;
	int complete = ReadCompleteSet(&record);
	if (complete < 0) {
		QLOG(LOG_ERR, "fail to read %s/%s", dir, kSetMarker);
		return -1;
	}
	if (complete) {
		switch (JudgeCompleteSet(record, dir)) {
		case SetVerdict::Unknown:
			QLOG(LOG_ERR, "cannot tell whether the backup set in %s may be put back; it is left as it is", dir);
			return -1;
		case SetVerdict::Stale:
			if (!RetireCompleteSet()) {
				QLOG(LOG_ERR, "fail to remove %s/%s [%m]", dir, kSetMarker);
				return -1;
			}
			// A new set is the run's own, on its volume.
			gSetVolume[0] = '\0';
			if (!makeDir())
				return -1;
			complete = 0;
			break;
		case SetVerdict::Use:
			if (!SetNames(record, &kept))
				return -1;
			break;
		}
	}
	// A new set starts without an install noted.
	char note[kPathLen];
	if (!complete && (!BackupPath(note, sizeof(note), kInstallingManifest) || (unlink(note) != 0 && errno != ENOENT))) {
		QLOG(LOG_ERR, "fail to remove %s/%s [%m]", dir, kInstallingManifest);
		return -1;
	}
	bool added = false;
	auto backUp = [&](const PATCHINFO &entry) {
		if (complete && entry.part && std::find(kept.begin(), kept.end(), entry.part) != kept.end()) {
			QLOG(LOG_ERR, "keep the backup of %s from an earlier run", entry.part);
			return true;
		}
		if (!BackupImage(entry, dir)) {
			char source[kPathLen];
			if (!entry.part || !UPDTJoinPath(source, sizeof(source), kBootMnt, entry.part))
				source[0] = '\0';
			const char *copyWords[] = {"cp", "-f", source, dir, nullptr};
			char cmd[kCmdLen];
			UPDTJoinWords(copyWords, cmd, sizeof(cmd));
			QLOG(LOG_ERR, "fail to backup images. %s", cmd);
			return false;
		}
		try {
			kept.push_back(entry.part);
		} catch (const std::bad_alloc &) {
			QLOG(LOG_ERR, "out of memory keeping the backup of %s", entry.part);
			return false;
		}
		added = true;
		return true;
	};
	for (int i = 0; i < count; ++i) {
		if (table[i].fneedupdate == 1 && !backUp(table[i]))
			return -1;
	}
	// The install rewrites the partition's manifest: it belongs to the set, so
	// that a restore never leaves a manifest of the images that went. Kept
	// like an image: none on the partition, no copy (the restore removes it).
	PATCHINFO manifest{};
	manifest.part = manifest.file = kManifest;
	if (!backUp(manifest))
		return -1;
	// The copies' names are on the disk before the marker that vouches for them.
	if ((added || !complete) && (!UPDTSyncPath(dir) || !WriteCompleteSet(kept))) {
		QLOG(LOG_ERR, "fail to mark the backups in %s complete [%m]", dir);
		return -1;
	}
	return 0;
}

int QUORBootRestorePatch(const PATCHINFO *table, int count)
{
	if (!table || count < 0)
		return -1;
	int result = 0;
	bool restored = false;
	for (int i = 0; i < count; ++i) {
		const PATCHINFO &entry = table[i];
		const char *part = entry.part ? entry.part : "";
		if (entry.fneedupdate != 1) {
			QLOG(LOG_ERR, "Skip restoring [%s]", part);
			continue;
		}
		restored = true;
		QLOG(LOG_ERR, "Restoring [%s]", part);
		char backup[kPathLen], target[kPathLen];
		int ret = -1;
		if (entry.part && BackupPath(backup, sizeof(backup), entry.part) &&
		    UPDTJoinPath(target, sizeof(target), kBootMnt, entry.part)) {
			struct stat st;
			if (stat(backup, &st) != 0) {
				// Not there either: the partition is as the set found it.
				ret = remove(target) == 0 || errno == ENOENT ? 0 : -1;
				QLOG(LOG_ERR, "Removing file [%s], result[%d]", target, ret);
			} else {
				const char *copyWords[] = {"/bin/cp", "-f", backup, target, nullptr};
				ret = UPDTRunWords(copyWords);
				QLOG(LOG_ERR, "Copying file [%s] as [%s], result[%d]", backup, target, ret);
			}
		}
		if (ret != 0) {
			QLOG(LOG_ERR, "Restore [%s] fail, remove it from quorboot", part);
			result = -1;
		}
	}
	if (restored && RestoreManifest() != 0)
		result = -1;
	return result;
}

void UPDTEmmcRestore(void)
{
	// Group mode keeps no backups: there is nothing to put back.
	if (gIsGroupUpdate)
		return;
	// Images go back only into the partition itself, never into a bare mount point.
	if (UPDTEmmcMount() == 0) {
		UPDTBootPutBack(gEmmcPatchInfo, gEmmcPatchCount);
		UPDTUmount(kBootMnt);
	}
}

void UPDTBootDeviceRestore(void)
{
	if (gIsGroupUpdate)
		return;
	if (QUORBootPartitionUnlock() != 0) {
		QLOG(LOG_ERR, "fail to unlock boot partition");
		return;
	}
	UPDTBootPutBack(gPatchInfo, gPatchInfoCount);
	QUORBootPartitionLock();
}

void UPDTBootBackupRetire(void)
{
	char marker[kPathLen];
	if (!RetireCompleteSet() && BackupPath(marker, sizeof(marker), kSetMarker))
		QLOG(LOG_ERR, "fail to remove %s [%m]", marker);
}

} // extern "C"
