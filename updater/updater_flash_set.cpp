// The flash backup set kept in the patch directory (UPDT_FLASH_BACKUP_DIR):
// a copy of every partition of the directory, its completion mark with the
// record of the system and the chain of runs that took it, the judgement of
// a set an interrupted run left, and its retirement.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <syslog.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "qlibc/log.h"
#include "quorsdk/fs.h"
#include "raii.h"
#include "updater.h"
#include "updater_chain_internal.h"
#include "updater_file_internal.h"
#include "updater_flash_internal.h"
#include "updater_identity_internal.h"
#include "updater_patch_files.h"

// "name(line): " with the operation's own name, as the flash messages carry it.
#define FLOG_FN(fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, __func__, __LINE__ __VA_OPT__(, ) __VA_ARGS__)
// "op(line): " for a step split out of the operation op.
#define FLOG_AS(op, fmt, ...) syslog(LOG_ERR, "%s(%d): " fmt, (op), __LINE__ __VA_OPT__(, ) __VA_ARGS__)

namespace {

constexpr int kBackupProgressFirst = 30;
constexpr int kBackupProgressStep = 5;
constexpr size_t kPathMax = 256;
// The stage named in the record of the flash backup set.
constexpr const char *kBackupStage = "flash backup";
// After the record, the chain of runs that made the set (see
// updater_chain.cpp): the boot-image set names it too, and both stop
// standing for the system together, when a run of that chain succeeds.
constexpr const char *kOwnerKey = "owner=";
constexpr size_t kOwnerLineMax = 64;

bool BackupPaths(char (&dir)[kPathMax], char (&mark)[kPathMax])
{
	if (!UPDTFormat(dir, sizeof(dir), "%s/%s", UPDTPatchDir(), UPDT_FLASH_BACKUP_DIR) ||
	    !UPDTFormat(mark, sizeof(mark), "%s/%s", dir, UPDT_FLASH_BACKUP_MARK)) {
		syslog(LOG_ERR, "%s: path too long [%s/%s]", __func__, gszUpdaterDir, UPDT_FLASH_BACKUP_DIR);
		return false;
	}
	return true;
}

// The checks a step on the backup set starts with: entries given, and the
// set's paths whole.
bool BackupArgs(const char *op, const FisDirectoryEntry *entries, int count, char (&dir)[kPathMax],
		char (&mark)[kPathMax])
{
	if (!entries || count <= 0) {
		syslog(LOG_ERR, "%s(%d): parameter error ", op, __LINE__);
		return false;
	}
	return BackupPaths(dir, mark);
}

// The mark goes in last, through a synced file renamed into place: a set
// without it was never finished and is never trusted. It names the system
// the set was taken from and the chain of runs that took it, then holds the
// directory entries as they were saved.
bool WriteBackupMark(const char *dir, const char *mark, const FisDirectoryEntry *entries, int count)
{
	char record[kUpdtIdentityMax + kOwnerLineMax];
	std::string owner;
	if (UPDTIdentityRecord(kBackupStage, record, kUpdtIdentityMax) != 0)
		return false;
	if (!UPDTChainTake(&owner)) {
		syslog(LOG_ERR, "fail to note the runs of %s in %s: %m", gszUpdaterDir, UPDT_CHAIN_FILE);
		return false;
	}
	if (!UPDTChangeNote(UPDT_STATE_FLASH_SET, gszUpdaterDir))
		return false;
	const size_t used = strlen(record);
	if (!UPDTFormat(record + used, sizeof(record) - used, "%s%s\n", kOwnerKey, owner.c_str()))
		return false;
	char tmp[kPathMax];
	if (!UPDTFormat(tmp, sizeof(tmp), "%s.new", mark) || !UPDTSyncDir(dir))
		return false;
	if (unlink(tmp) != 0 && errno != ENOENT)
		return false;
	qlibc::UniqueFd out(open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	const size_t bytes = static_cast<size_t>(count) * sizeof(FisDirectoryEntry);
	if (!out || !UPDTWriteAll(out.get(), record, strlen(record)) || !UPDTWriteAll(out.get(), entries, bytes) ||
	    fsync(out.get()) != 0 || close(out.release()) != 0)
		return false;
	return rename(tmp, mark) == 0 && UPDTSyncDir(dir);
}

// The length of the record a mark starts with, its "stage=" line and the
// "owner=" line after it (a set of an earlier updater has none) included; 0
// when there is none (a mark that holds only entries). *owner: the owner's
// token, empty without that line.
size_t RecordLength(const char *text, size_t len, std::string_view *owner)
{
	*owner = {};
	size_t at = 0;
	auto line = [&](const char *key) {
		const size_t keyLen = strlen(key);
		if (len - at < keyLen || memcmp(text + at, key, keyLen) != 0)
			return false;
		const void *nl = memchr(text + at, '\n', len - at);
		if (!nl)
			return false;
		const size_t end = static_cast<size_t>(static_cast<const char *>(nl) - text);
		if (strcmp(key, kOwnerKey) == 0)
			*owner = std::string_view(text + at + keyLen, end - at - keyLen);
		at = end + 1;
		return true;
	};
	for (const char *key : {"system=", "unique=", "serial=", "patch=", "stage="})
		if (!line(key))
			return 0;
	line(kOwnerKey);
	return at;
}

// This run's backup is a set an interrupted run left: that run may have
// changed any partition, so the roll-back looks at every one.
bool gBackupReused = false;
// A set of the installed system that an interrupted run left, with its
// recorded entries: before the run ends, what it did not write must again
// be what the set holds.
bool gSettleSet = false;
std::vector<FisDirectoryEntry> gSavedSet;

// Takes a set of another system away, mark first.
bool RemoveStaleSet(const char *op, const char *dir)
{
	if (UPDTRemoveBackupMark() != 0 || !UPDTRemoveTree(dir) || !UPDTSyncPatchDir()) {
		FLOG_AS(op, "fail to remove [%s]: (%d) %s.", UPDTShowPath(dir).text, errno, strerror(errno));
		return false;
	}
	return true;
}

// Reads the complete set in the patch directory into gSavedSet. 0: none, or
// one of another system (removed); 1: a set of the installed system and of
// these partitions (same names, same order, every file there with its
// recorded size); -1 (logged): a set that can be neither used nor removed.
int LoadCompleteSet(const char *op, const FisDirectoryEntry *entries, int count)
{
	gSettleSet = false;
	gSavedSet.clear();
	char dir[kPathMax], mark[kPathMax];
	if (!BackupArgs(op, entries, count, dir, mark))
		return -1;
	const UPDTShownPath shownDir = UPDTShowPath(dir), shownMark = UPDTShowPath(mark);
	qlibc::UniqueFd in(UPDTOpenRegular(mark, true));
	if (!in) {
		if (errno == ENOENT || errno == ENOTDIR)
			return 0;
		FLOG_AS(op, "open [%s] error: (%d) %s.", shownMark.text, errno, strerror(errno));
		return -1;
	}
	const size_t bytes = static_cast<size_t>(count) * sizeof(FisDirectoryEntry);
	const size_t room = kUpdtIdentityMax + kOwnerLineMax + bytes + 1;
	qlibc::UniqueMalloc<char> text(static_cast<char *>(malloc(room)));
	if (!text) {
		FLOG_AS(op, "malloc [%zu] fail: (%d) %s.", room, errno, strerror(errno));
		return -1;
	}
	const ssize_t n = UPDTReadAll(in.get(), text.get(), room);
	if (n < 0) {
		FLOG_AS(op, "read file [%s] error: (%d) %s.", shownMark.text, errno, strerror(errno));
		return -1;
	}
	// The set stands for the flash of the system it was taken from, and
	// only while that system is the installed one.
	std::string_view owner;
	const size_t head = RecordLength(text.get(), static_cast<size_t>(n), &owner);
	char what[sizeof(shownDir.text) + 16];
	snprintf(what, sizeof(what), "backup set [%s]", shownDir.text);
	int same = UPDTIdentityJudge(text.get(), head, what);
	const char *stale = "of another system";
	if (same > 0) {
		// ... and only for the chain of runs that took it: once a run of it
		// has succeeded, the flash holds what that run wrote.
		if (owner.empty())
			FLOG_AS(op, "backup set [%s] does not say which runs of %s took it", shownDir.text,
				gszUpdaterDir);
		same = owner.empty() ? -1 : UPDTChainJudge(owner);
		stale = "of a finished run";
	}
	if (same < 0) {
		FLOG_AS(op, "backup set [%s] is neither used nor replaced", shownDir.text);
		return -1;
	}
	if (same == 0) {
		if (!RemoveStaleSet(op, dir))
			return -1;
		FLOG_AS(op, "backup set [%s] %s removed", shownDir.text, stale);
		return 0;
	}
	// Only the same partitions, in the same order, may be put back from it.
	const size_t held = static_cast<size_t>(n) - head;
	if (held != bytes) {
		FLOG_AS(op, "backup set [%s] is not of this flash: %zu bytes of directory, %zu expected", shownDir.text,
			held, bytes);
		return -1;
	}
	std::vector<FisDirectoryEntry> saved(static_cast<size_t>(count));
	memcpy(saved.data(), text.get() + head, bytes);
	for (int i = 0; i < count; ++i) {
		char name[sizeof(entries[i].name) + 1], was[sizeof(entries[i].name) + 1];
		UPDTEntryName(name, sizeof(name), entries[i]);
		UPDTEntryName(was, sizeof(was), saved[i]);
		char file[kPathMax];
		struct stat st;
		if (strcmp(name, was) != 0) {
			FLOG_AS(op, "backup set [%s] is not of this flash: entry %d is [%s], the directory has [%s]",
				shownDir.text, i, was, name);
			return -1;
		}
		if (!UPDTFormat(file, sizeof(file), "%s/mtd_%s", dir, was) || lstat(file, &st) != 0 ||
		    !S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) != saved[i].size) {
			FLOG_AS(op, "backup set [%s] is not of this flash: [%s] is missing or not 0x%08X bytes",
				shownDir.text, UPDTShowPath(file).text, saved[i].size);
			return -1;
		}
	}
	gSavedSet = std::move(saved);
	gSettleSet = true;
	return 1;
}
} // namespace

int UPDTFindCompleteBackup(FisDirectoryEntry *entries, int count)
{
	gBackupReused = false;
	const int found = LoadCompleteSet("UPDTFindCompleteBackup", entries, count);
	if (found != 1)
		return found;
	// An earlier run stopped between its backup and its end: the flash may
	// be half written and this set is all that is left of the old one. It
	// stands for this run's backup, with the places and sizes it recorded.
	memcpy(entries, gSavedSet.data(), gSavedSet.size() * sizeof(FisDirectoryEntry));
	char dir[kPathMax], mark[kPathMax];
	BackupPaths(dir, mark);
	FLOG_FN("reusing the complete backup set [%s] of an interrupted run", UPDTShowPath(dir).text);
	gBackupReused = true;
	return 1;
}

int UPDTFindBackupToSettle(FisDirectoryEntry *entries, int count)
{
	gBackupReused = false;
	const int found = LoadCompleteSet("UPDTFindBackupToSettle", entries, count);
	if (found == 1) {
		// The interrupted run may have moved or grown partitions without
		// moving their neighbours yet: the set's entries are the layout the
		// plan and the writing start from, as for a run that reuses the set.
		memcpy(entries, gSavedSet.data(), gSavedSet.size() * sizeof(FisDirectoryEntry));
		char dir[kPathMax], mark[kPathMax];
		BackupPaths(dir, mark);
		FLOG_FN("the partitions this run does not write are checked against the backup set [%s]",
			UPDTShowPath(dir).text);
	}
	return found;
}

bool UPDTBackupReused(void)
{
	return gBackupReused;
}

const std::vector<FisDirectoryEntry> *UPDTSetToSettle(void)
{
	return gSettleSet ? &gSavedSet : nullptr;
}

namespace {
// Whether the set found is this unit's: its copy of every fixed partition that
// unwritten(entry of gPatchInfo) says this run does not write, the directory
// aside, holds the unit's bytes. 0 yes (or no set was found), -1 (logged, the
// set dropped from this run) when one differs or cannot be compared.
template <class Unwritten> int HoldsUnitPartitions(const char *op, Unwritten unwritten)
{
	if (!gSettleSet)
		return 0;
	char dir[kPathMax], mark[kPathMax];
	if (!BackupPaths(dir, mark))
		return -1;
	char what[sizeof(UPDTShownPath::text) + 16];
	snprintf(what, sizeof(what), "backup set [%s]", UPDTShowPath(dir).text);
	const FisDirectoryEntry *saved = gSavedSet.data();
	const int count = static_cast<int>(gSavedSet.size());
	const int n = gPatchInfoCount < UPDT_PATCH_INFO_MAX ? gPatchInfoCount : UPDT_PATCH_INFO_MAX;
	for (int k = 0; k < n; ++k) {
		const PATCHINFO &e = gPatchInfo[k];
		// No run moves a fixed partition, and none writes one without an
		// image of it: what the set holds of it is what the unit held. The
		// directory is rewritten by every run; the others an interrupted run
		// may have written, and the settling puts them back.
		if (!e.part || !UPDTIsFixedPartition(e.part) || !unwritten(e))
			continue;
		const char *device = SzUPDTGetDeviceByName(e.part);
		if (device && strcmp(device, gszDevMtdPartition) == 0)
			continue;
		const int idx = GetIdxByName(e.part, saved, count);
		char name[sizeof(saved[0].name) + 1], file[kPathMax];
		int same = -1;
		if (device && idx >= 0) {
			UPDTEntryName(name, sizeof(name), saved[idx]);
			if (UPDTFormat(file, sizeof(file), "%s/mtd_%s", dir, name))
				same = UPDTSameAsSaved(op, file, device, saved[idx].size);
		}
		if (same == 1)
			continue;
		// Serial numbers that could not be read tell no unit apart, its
		// partitions do: a set of another unit is never put back here, nor
		// one that could not be compared.
		QLOG(LOG_ERR, "cannot tell whether %s is of the installed system: its copy of [%s] %s", what, e.part,
		     same == 0 ? "differs from the unit's" : "cannot be compared with the unit's");
		FLOG_AS(op, "backup set [%s] is neither used nor replaced", UPDTShowPath(dir).text);
		gSettleSet = false;
		gBackupReused = false;
		gSavedSet.clear();
		return -1;
	}
	return 0;
}
} // namespace

int UPDTJudgeBackupSet(void)
{
	const char *op = __func__;
	gSettleSet = false;
	int bytes = 0;
	if (QUORMTDGetPartitionInfo(gszDevMtdPartition, nullptr, 0, &bytes) < 0 || bytes <= 0)
		return 0;
	qlibc::UniqueMalloc<FisDirectoryEntry> entries(static_cast<FisDirectoryEntry *>(malloc(bytes)));
	const int n = entries ? QUORMTDGetPartitionInfo(gszDevMtdPartition, entries.get(), bytes, &bytes) : -1;
	if (n <= 0)
		return 0;
	if (LoadCompleteSet(op, entries.get(), n) < 0)
		return -1;
	// The plan writes a fixed partition exactly when the patch holds its
	// image; one that cannot be used stops the plan.
	if (HoldsUnitPartitions(op, [](const PATCHINFO &e) {
		    off_t size = 0;
		    return e.file && UPDTPatchFileSize(e.file, &size) != 0 && errno == ENOENT;
	    }) != 0)
		return -1;
	// Only judged here: the flash sequence finds the set again.
	gSettleSet = false;
	gSavedSet.clear();
	return 0;
}

int UPDTCheckBackupUnit(void)
{
	return HoldsUnitPartitions(__func__, [](const PATCHINFO &e) { return e.fneedupdate == 0; });
}

int UPDTFlashSetLeft(const char *dir)
{
	char mark[kPathMax];
	struct stat st;
	if (!UPDTFormat(mark, sizeof(mark), "%s/%s/%s", dir, UPDT_FLASH_BACKUP_DIR, UPDT_FLASH_BACKUP_MARK))
		return -1;
	if (lstat(mark, &st) == 0)
		return 1;
	return errno == ENOENT || errno == ENOTDIR ? 0 : -1;
}

int UPDTRemoveBackupMark(void)
{
	char dir[kPathMax], mark[kPathMax];
	if (!BackupPaths(dir, mark))
		return -1;
	if (unlink(mark) != 0) {
		if (errno == ENOENT || errno == ENOTDIR)
			return 0;
		FLOG_FN("fail to remove [%s]: (%d) %s.", UPDTShowPath(mark).text, errno, strerror(errno));
		return -1;
	}
	if (!UPDTSyncDir(dir)) {
		FLOG_FN("fail to sync [%s]: (%d) %s.", UPDTShowPath(dir).text, errno, strerror(errno));
		return -1;
	}
	return 0;
}

extern "C" int UPDTBackupOldPartition(const FisDirectoryEntry *entries, int count)
{
	char dir[kPathMax], mark[kPathMax];
	if (!BackupArgs(__func__, entries, count, dir, mark))
		return -1;
	const UPDTShownPath shown = UPDTShowPath(dir);
	// A complete set may be the only copy of a flash an interrupted run left
	// half written: never replaced by a copy of that flash.
	struct stat st;
	if (lstat(mark, &st) == 0 || (errno != ENOENT && errno != ENOTDIR)) {
		FLOG_FN("[%s] holds a complete backup set: not replaced", shown.text);
		return -1;
	}
	syslog(LOG_ERR, "szCmd=[/bin/rm -rf %s; /bin/mkdir -p %s]", shown.text, shown.text);
	if (!UPDTRemoveTree(dir) || QUORFSMkdirP(dir, nullptr, 0, -1, -1, -1) != 0 || !UPDTSyncPatchDir()) {
		FLOG_FN("fail to recreate [%s], errno = %d", shown.text, errno);
		return -1;
	}
	for (int i = 0; i < count; ++i) {
		char name[sizeof(entries[i].name) + 1];
		UPDTEntryName(name, sizeof(name), entries[i]);
		const char *device = SzUPDTGetDeviceByName(name);
		if (!device) {
			FLOG_FN("fail to get device path");
			return -1;
		}
		char file[kPathMax];
		if (!UPDTFormat(file, sizeof(file), "%s/mtd_%s", dir, name)) {
			FLOG_FN("path too long [%s/mtd_%s]", shown.text, name);
			return -1;
		}
		FLOG_FN("command=[/bin/dd if=\"%s\" of=\"%s\" bs=%d]", device, UPDTShowPath(file).text,
			kUpdtFlashBackupBlock);
		if (UPDTDumpDevice(device, file, kUpdtFlashBackupBlock) != 0)
			return -1;
		UPDTSetProgress(UPDT_PHASE_FLASH, kBackupProgressFirst + kBackupProgressStep * i);
	}
	if (!WriteBackupMark(dir, mark, entries, count)) {
		FLOG_FN("fail to mark [%s] complete: (%d) %s.", shown.text, errno, strerror(errno));
		return -1;
	}
	return 0;
}
