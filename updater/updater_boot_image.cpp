// The boot images on a boot partition mounted at /tmp/bootmnt: prepare,
// install and verify, and the two flash-phase sequences that use them
// (boot-device systems under the boot lock, eMMC boot systems). What they
// replace is kept and put back by the boot-image set (updater_boot_set.cpp).
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <new>
#include <string>

#include "qlibc/cksum.h"
#include "qlibc/feature.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "quorhw/boot.h"
#include "quorhw/system.h"
#include "quorsdk/fs.h"
#include "raii.h"
#include "updater.h"
#include "updater_boot_internal.h"
#include "updater_flash_internal.h"
#include "updater_exec_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr const char *kBootMnt = UPDT_BOOT_MOUNT_POINT;
constexpr const char *kManifest = QLIBC_CKSUM_MANIFEST;
constexpr const char *kScratchManifest = kUpdtScratchManifest;
constexpr const char *kEmmcDevice = UPDT_EMMC_BOOT_DEVICE;
constexpr int kPathLen = 4096;
constexpr int kCmdLen = 4096;
constexpr int kVerifyAttempts = 5;
constexpr unsigned kRemountWait = 5;

struct FsInfoFree {
	void operator()(FS_INFO *info) const { QUORFSInfoFree(info); }
};
using UniqueFsInfo = std::unique_ptr<FS_INFO, FsInfoFree>;

// True when dir is the root of a file system on device: a mount tool that
// says it mounted is not enough, dir may still be the bare directory.
bool IsMountedPartition(const char *dir, const char *device)
{
	struct stat dev, mnt, parent;
	char up[kPathLen];
	if (stat(device, &dev) != 0 || !S_ISBLK(dev.st_mode) || stat(dir, &mnt) != 0 || !S_ISDIR(mnt.st_mode) ||
	    !UPDTJoinPath(up, sizeof(up), dir, "..") || stat(up, &parent) != 0)
		return false;
	return mnt.st_dev == dev.st_rdev && parent.st_dev != mnt.st_dev;
}

// A name of our own in /tmp: whatever stood there is gone first, and a name
// planted again in between makes the create fail rather than be followed.
int CreateScratchManifest()
{
	int fd = open(kScratchManifest, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
	if (fd < 0)
		QLOG(LOG_ERR, "failed to create %s [%m]", kScratchManifest);
	return fd;
}

// Appends to the scratch manifest (created with the first line found) the
// patch manifest's lines of name. False when none is found or the scratch file
// cannot be written.
bool AppendManifestLines(const char *name, qlibc::UniqueFd &scratch)
{
	std::string lines;
	try {
		if (UPDTBootManifestLines(kManifest, name, &lines) <= 0)
			return false;
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory taking the manifest lines of %s", name);
		return false;
	}
	if (!scratch) {
		scratch.reset(CreateScratchManifest());
		if (!scratch)
			return false;
	}
	return UPDTWriteAll(scratch.get(), lines.data(), lines.size());
}

// "hda1.tgz" stays only where the system boots from eMMC; the driver's own
// files never go to the boot partition.
bool IsRemovedImage(const char *file)
{
	return (strcmp(file, "hda1.tgz") == 0 && !gSupportEmmcBoot) || strcmp(file, "updater") == 0 ||
	       strcmp(file, "VERSION") == 0;
}

// A group run keeps no copy of the boot images: before the install the
// change lists each image it copies to device, and the manifest it writes
// there, as half written; once the partition passes its check, as whole.
// False when one cannot be listed: nothing may be written then.
bool NoteBootWrites(const PATCHINFO *table, int count, int smallUpdate, const char *device, bool whole)
{
	if (!gIsGroupUpdate)
		return true;
	auto note = [&](const char *name) {
		std::string where;
		try {
			where.append(device).append(" ").append(name);
		} catch (const std::bad_alloc &) {
			QLOG(LOG_ERR, "out of memory noting %s on %s in the record of the change", name, device);
			return false;
		}
		return UPDTNoteUncopiedWrite(where.c_str(), whole) == 0;
	};
	bool copied = false;
	for (int i = 0; i < count; ++i) {
		const PATCHINFO &entry = table[i];
		if (entry.fneedupdate != 1 || !entry.part || !entry.file || strcmp(entry.part, kManifest) == 0 ||
		    IsRemovedImage(entry.file))
			continue;
		if (!note(entry.file))
			return false;
		copied = true;
	}
	// A small update keeps the partition's manifest; one with no image copied writes none.
	return smallUpdate || !copied || note(kManifest);
}

// An image the archive step of an earlier run moved to the volume is read
// there; the partition's verification holds it to the patch's manifest.
int CopyImage(const char *file, const char *target)
{
	struct stat st;
	if (lstat(file, &st) != 0 && errno == ENOENT) {
		qlibc::UniqueFd moved(UPDTOpenMovedPatchFile(file));
		if (moved)
			return UPDTCopyOpenFile(moved.get(), file, target);
	}
	return UPDTCopyPatchFile(file, target);
}

// One image of the install loop: its manifest lines, then the copy or removal.
int InstallImage(const PATCHINFO &entry, int smallUpdate, qlibc::UniqueFd &scratch)
{
	bool remove = IsRemovedImage(entry.file);
	if (!remove && !smallUpdate) {
		char cmd[kCmdLen];
		snprintf(cmd, sizeof(cmd), "/bin/grep -i %s %s >> /tmp/%s.tmp", entry.part, kManifest, kManifest);
		if (!AppendManifestLines(entry.part, scratch)) {
			QLOG(LOG_ERR, "Fail to get checksum. [%s]", cmd);
			return -1;
		}
		QLOG(LOG_ERR, "checksum generated by [%s]", cmd);
	}

	char target[kPathLen];
	if (!UPDTJoinPath(target, sizeof(target), kBootMnt, entry.file) || !UPDTIsOperand(entry.file)) {
		QLOG(LOG_ERR, "fail to install patch.");
		return -1;
	}
	const char *removeWords[] = {"/bin/rm", "-f", target, nullptr};
	if (remove)
		QLOG(LOG_ERR, "file [%s/%s] is being removed", kBootMnt, entry.file);
	else
		QLOG(LOG_ERR, "file [%s] is being copied to [%s]", entry.file, kBootMnt);
	if ((remove ? UPDTRunWords(removeWords) : CopyImage(entry.file, target)) != 0) {
		QLOG(LOG_ERR, "fail to install patch.");
		return -1;
	}
	QLOG(LOG_ERR, "file [%s/%s] process done.", kBootMnt, entry.file);
	return 0;
}

// A mount point we may mount on and write through: root's own directory, not a
// link, that nobody else may change.
bool IsOwnMountPoint(const char *dir)
{
	qlibc::UniqueFd fd(QLIBCTrustDirOpenAt(AT_FDCWD, dir));
	return static_cast<bool>(fd);
}

enum class EmmcMountResult { Mounted, Failed, Refused };

// Steps 1 and 2 of the eMMC sequence; a refused mount point must not be used at all.
EmmcMountResult EmmcMount()
{
	const char *mkdirWords[] = {"/bin/mkdir", "-p", kBootMnt, nullptr};
	bool made = UPDTRunWords(mkdirWords, UPDTOutput::Null) == 0;
	if (!made)
		QLOG(LOG_ERR, "Fail to make directory [%s]", kBootMnt);
	if (!IsOwnMountPoint(kBootMnt)) {
		QLOG(LOG_ERR, "%s is not a directory owned by root.", kBootMnt);
		return EmmcMountResult::Refused;
	}
	if (!made)
		return EmmcMountResult::Failed;

	FS_INFO *raw = nullptr;
	int found = QUORFSInfoGet(kBootMnt, &raw);
	UniqueFsInfo info(found == 1 ? raw : nullptr);
	if (info && strcmp(info->device, kEmmcDevice) == 0 && IsMountedPartition(kBootMnt, kEmmcDevice)) {
		QLOG(LOG_ERR, "root [%s] is already mounted on [%s]", kEmmcDevice, kBootMnt);
		return EmmcMountResult::Mounted;
	}
	const char *mountWords[] = {"/bin/mount", kEmmcDevice, kBootMnt, nullptr};
	if (UPDTRunWords(mountWords) != 0 || !IsMountedPartition(kBootMnt, kEmmcDevice)) {
		QLOG(LOG_ERR, "Fail to mount volume [%s] on [%s]", kEmmcDevice, kBootMnt);
		return EmmcMountResult::Failed;
	}
	return EmmcMountResult::Mounted;
}

// sleep() may be cut short by a signal; the partition needs the whole wait. A
// remainder no shorter than the request cannot be right and ends the wait.
void WaitSeconds(unsigned seconds)
{
	while (seconds > 0) {
		unsigned left = sleep(seconds);
		if (left >= seconds)
			break;
		seconds = left;
	}
}

UPDTPhaseResult Result(int err, int rollBack = 0)
{
	return UPDTPhaseResult{err, UPDT_PHASE_FLASH, rollBack};
}

} // namespace

bool UPDTSyncPath(const char *path)
{
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	return fd && fsync(fd.get()) == 0;
}

const char *UPDTBootImagesDevice(int bootDevice)
{
	if (bootDevice)
		return QLIBCConfIsOruZms() ? QUOR_ORU_BOOT_PARTITION : QUOR_BOOT_PARTITION;
	return kEmmcDevice;
}

int UPDTBootManifestLines(const char *manifest, const char *name, std::string *lines)
{
	if (!manifest || !name || !lines)
		return -1;
	// The manifest the patch files' check kept, not what stands at its name now.
	int fd = UPDTOpenPatchFile(manifest);
	qlibc::UniqueFile in(fd >= 0 ? fdopen(fd, "r") : nullptr);
	if (!in) {
		if (fd >= 0)
			close(fd);
		return -1;
	}
	char *raw = nullptr;
	size_t cap = 0;
	int found = 0;
	ssize_t len;
	while ((len = getline(&raw, &cap, in.get())) > 0) {
		if (!strcasestr(raw, name))
			continue;
		lines->append(raw, static_cast<size_t>(len));
		// A last line without its newline still ends as a line.
		if (raw[len - 1] != '\n')
			lines->push_back('\n');
		++found;
	}
	free(raw);
	// getline gives up without the error flag when a line cannot be held.
	return ferror(in.get()) || !feof(in.get()) ? -1 : found;
}

extern "C" {

int QUORBootInitPatch(PATCHINFO *table, int count)
{
	if (!table || count < 0)
		return -1;
	for (int i = 0; i < count; ++i) {
		PATCHINFO &entry = table[i];
		if (!entry.file)
			return -1;
		struct stat st;
		if (stat(entry.file, &st) != 0) {
			if (errno != ENOENT && errno != ENOTDIR) {
				syslog(LOG_ERR, "%s(%d): failed to stat file %s", "QUORBootInitPatch", __LINE__, entry.file);
				return -1;
			}
			qlibc::UniqueFd moved(errno == ENOENT ? UPDTOpenMovedPatchFile(entry.file) : -1);
			if (moved && fstat(moved.get(), &st) == 0) {
				entry.fneedupdate = 1;
				entry.datalen = static_cast<uint32_t>(512 * static_cast<uint64_t>(st.st_blocks));
				continue;
			}
			entry.fneedupdate = 0;
			if (entry.required) {
				QLOG(LOG_ERR, "Lake of %s for upgrade", entry.file);
				return -1;
			}
			char copy[kPathLen];
			if (!UPDTJoinPath(copy, sizeof(copy), kBootMnt, entry.file)) {
				QLOG(LOG_ERR, "Failed to stat file %s", entry.file);
				return -1;
			}
			if (stat(copy, &st) == 0) {
				entry.datalen = static_cast<uint32_t>(512 * static_cast<uint64_t>(st.st_blocks));
			} else if (errno == ENOENT) {
				entry.datalen = 0;
			} else {
				QLOG(LOG_ERR, "Failed to stat file %s", copy);
				return -1;
			}
			continue;
		}
		entry.fneedupdate = 1;
		entry.datalen = static_cast<uint32_t>(512 * static_cast<uint64_t>(st.st_blocks));
	}
	return 0;
}

int QUORBootInstallPatch(const PATCHINFO *table, int count, int smallUpdate)
{
	if (!table || count < 0)
		return -1;
	SystemIdentity system{};
	int err = 0;
	if (UPDTGetSystemIdentity("/", &system, &err) != 0) {
		QLOG(LOG_ERR, "Failed to get sys (/) info");
		return err ? err : -1;
	}
	PatchIdentity patch{};
	err = 0;
	if (UPDTGetPatchIdentity(UPDTPatchDir(), &patch, &err) != 0) {
		QLOG(LOG_ERR, "Failed to get patch (%s) info", gszUpdaterDir);
		return err ? err : -1;
	}

	// An empty directory planted at the name goes too; one with entries
	// stays, and the create refuses it with its line.
	QLIBCTrustFileDropAt(AT_FDCWD, kScratchManifest);
	unlink(kScratchManifest);
	qlibc::UniqueFd scratch;
	for (int i = 0; i < count; ++i) {
		const PATCHINFO &entry = table[i];
		if (entry.fneedupdate != 1 || !entry.part || !entry.file || strcmp(entry.part, kManifest) == 0)
			continue;
		if (InstallImage(entry, smallUpdate, scratch) != 0)
			return -1;
	}
	// Without a line written the name is not ours: whatever stands there now was
	// put by another, and cp would follow it. The copy of a missing file fails
	// without a negative result, so the old manifest stays either way.
	bool haveScratch = static_cast<bool>(scratch);
	scratch.reset();

	if (!smallUpdate) {
		char target[kPathLen];
		UPDTJoinPath(target, sizeof(target), kBootMnt, kManifest);
		const char *copyWords[] = {"/bin/cp", "-f", kScratchManifest, target, nullptr};
		char cmd[kCmdLen];
		UPDTJoinWords(copyWords, cmd, sizeof(cmd));
		if (haveScratch && !UPDTBootNoteInstallingManifest()) {
			QLOG(LOG_ERR, "fail to keep the manifest being installed beside the backups [%m]");
			return -1;
		}
		int ret = haveScratch ? UPDTExecute(copyWords) : 1;
		if (ret < 0) {
			QLOG(LOG_ERR, "Cmd [%s] fail, ret = %d [%m]", cmd, ret);
			return -1;
		}
		QLOG(LOG_ERR, "checksum file updated by [%s]", cmd);
	}

	int ret = QUORSyncCmd(1);
	if (ret < 0) {
		QLOG(LOG_ERR, "QUORSyncCmd() fail, ret = %d", ret);
		return -1;
	}
	return 0;
}

int QUORBootVerifyPatch(const char *dir)
{
	if (QLIBCCksumCheckDir(dir) == 0)
		return 0;
	syslog(LOG_ERR, "%s(%d): fail to copy checksum file.", "QUORBootVerifyPatch", __LINE__);
	return -1;
}

int QUORSyncCmd(int dump)
{
	int ret;
	if (dump && (ret = QUORSysStatusDump()) < 0) {
		QLOG(LOG_ERR, "QUORSysStatusDump() failed");
		return ret;
	}
	ret = QLIBCExecl("/bin/sync", QLIBC_PROC_FORK_DEFAULT, nullptr);
	if (ret < 0) {
		QLOG(LOG_ERR, "QLIBCExecl(%s)i failed", "/bin/sync");
		return ret;
	}
	if (dump && (ret = QUORSysStatusDump()) < 0) {
		QLOG(LOG_ERR, "QUORSysStatusDump() failed");
		return ret;
	}
	return 0;
}

int UPDTEmmcMount(void)
{
	return EmmcMount() == EmmcMountResult::Mounted ? 0 : -1;
}

UPDTPhaseResult UPDTBootDeviceSequence(int smallUpdate)
{
	if (QUORBootPartitionUnlock() != 0) {
		QLOG(LOG_ERR, "fail to unlock boot partition");
		return Result(UPDT_ERR_BOOT_PARTITION);
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 10);
	if (QUORBootInitPatch(gPatchInfo, gPatchInfoCount) != 0) {
		QLOG(LOG_ERR, "fail to initialize patch info");
		QUORBootPartitionLock();
		return Result(UPDT_ERR_PREPARE_IMAGES);
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 30);
	if (!gIsGroupUpdate && QUORBootBackupPatch(gPatchInfo, gPatchInfoCount) != 0) {
		QLOG(LOG_ERR, "failed to backup images");
		QUORBootPartitionLock();
		return Result(UPDT_ERR_BACKUP);
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 40);
	const char *device = UPDTBootImagesDevice(1);
	if (!NoteBootWrites(gPatchInfo, gPatchInfoCount, smallUpdate, device, false)) {
		QUORBootPartitionLock();
		return Result(UPDT_ERR_BACKUP);
	}
	for (int attempt = 0;; ++attempt) {
		if (QUORBootInstallPatch(gPatchInfo, gPatchInfoCount, smallUpdate) != 0) {
			QLOG(LOG_ERR, "failed to install images");
			if (!gIsGroupUpdate)
				UPDTBootPutBack(gPatchInfo, gPatchInfoCount);
			QUORBootPartitionLock();
			return Result(UPDT_ERR_NO_SPACE);
		}
		UPDTSetProgress(UPDT_PHASE_FLASH, 60);
		if (smallUpdate)
			break;
		// Read back what reached the device, not what the page cache holds.
		QUORBootPartitionLock();
		WaitSeconds(kRemountWait);
		if (QUORBootPartitionUnlock() != 0) {
			QLOG(LOG_ERR, "fail to unlock boot partition");
			return Result(UPDT_ERR_BOOT_PARTITION);
		}
		if (QUORBootVerifyPatch(kBootMnt) == 0)
			break;
		QLOG(LOG_ERR, "failed to verify images, retry %d", attempt);
		if (gIsGroupUpdate || attempt + 1 >= kVerifyAttempts) {
			QUORBootPartitionLock();
			return Result(UPDT_ERR_BOOT_PARTITION, gIsGroupUpdate ? 0 : 1);
		}
	}
	NoteBootWrites(gPatchInfo, gPatchInfoCount, smallUpdate, device, true);
	UPDTSetProgress(UPDT_PHASE_FLASH, 70);
	UPDTPhaseResult result = Result(UPDT_OK);
	if (QUORBootPartitionLock() != 0) {
		QLOG(LOG_ERR, "fail to lock boot partition");
		result.err = UPDT_ERR_BOOT_PARTITION;
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 80);
	return result;
}

UPDTPhaseResult UPDTEmmcSequence(int smallUpdate)
{
	// Images are never backed up from, written to or put back into anything but
	// the partition itself: not a directory someone else controls, nor the
	// bare mount point a failed mount leaves.
	if (EmmcMount() != EmmcMountResult::Mounted)
		return Result(UPDT_ERR_PREPARE_IMAGES);
	UPDTSetProgress(UPDT_PHASE_FLASH, 10);
	if (QUORBootInitPatch(gEmmcPatchInfo, gEmmcPatchCount) < 0) {
		QLOG(LOG_ERR, "Fail to initialize patch info");
		UPDTUmount(kBootMnt);
		return Result(UPDT_ERR_PREPARE_IMAGES);
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 20);
	if (!gIsGroupUpdate && QUORBootBackupPatch(gEmmcPatchInfo, gEmmcPatchCount) < 0) {
		QLOG(LOG_ERR, "failed to backup images");
		UPDTUmount(kBootMnt);
		return Result(UPDT_ERR_BACKUP);
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 30);
	if (!NoteBootWrites(gEmmcPatchInfo, gEmmcPatchCount, smallUpdate, kEmmcDevice, false)) {
		UPDTUmount(kBootMnt);
		return Result(UPDT_ERR_BACKUP);
	}
	if (QUORBootInstallPatch(gEmmcPatchInfo, gEmmcPatchCount, smallUpdate) != 0) {
		QLOG(LOG_ERR, "failed to install images");
		if (!gIsGroupUpdate)
			UPDTBootPutBack(gEmmcPatchInfo, gEmmcPatchCount);
		UPDTUmount(kBootMnt);
		return Result(UPDT_ERR_NO_SPACE);
	}
	UPDTSetProgress(UPDT_PHASE_FLASH, 40);
	if (QUORBootVerifyPatch(kBootMnt) != 0) {
		QLOG(LOG_ERR, "failed to verify images");
		if (!gIsGroupUpdate)
			UPDTBootPutBack(gEmmcPatchInfo, gEmmcPatchCount);
		UPDTUmount(kBootMnt);
		return Result(UPDT_ERR_BOOT_PARTITION);
	}
	NoteBootWrites(gEmmcPatchInfo, gEmmcPatchCount, smallUpdate, kEmmcDevice, true);
	UPDTSetProgress(UPDT_PHASE_FLASH, 50);
	UPDTUmount(kBootMnt);
	return Result(UPDT_OK);
}

} // extern "C"
