// The installed system's root partition on /tmpRoot: mount and unmount, the list
// of patch files worth keeping, the recovery copy with its manifest, the
// firmware download and the SAS firmware tool of a small update.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "raii.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "quorhw/disk.h"
#include "quorsdk/fs.h"
#include "updater.h"
#include "updater_exec_internal.h"
#include "updater_patch_files.h"

namespace {

constexpr const char *kRecoveryDir = UPDT_ROOT_MOUNT_POINT UPDT_RECOVERY_SUBDIR;
constexpr const char *kManifest = "checksum.quor";
// The scratch manifest's directory in /tmp, made anew by each copy.
constexpr char kScratchTemplate[] = "/tmp/checksum.quor.recover.XXXXXX";
constexpr const char *kSasTool = "sas_fw_upgrade_tool";
constexpr const char *kFirmwareTool = "quorfwupgrade";
constexpr int kRowSize = 256;
constexpr int kSysDevLen = 32;
constexpr int kPutInPlaceTries = 3;
constexpr int kPlainRenameTries = 16;
// QLIBCExecl flags of the copies: as QLIBCExec's, but in the caller's directory
// so that the patch file names resolve in the patch directory.
constexpr int kCopyFlags = 0xAB;

// Large archives and the driver's own files are not worth keeping.
constexpr const char *kExcludedNames[] = {
	"hda1.tgz", "indexdb.txz", "quorhdpack_img.txz", "checksum.quor", "Quorvane.sig",
	"updater_manutil", "createvolume", "SkipCheckPackingMatch", "RedBoot.msys", "configupdate",
};

struct FsInfoFree {
	void operator()(FS_INFO *info) const { QUORFSInfoFree(info); }
};
using UniqueFsInfo = std::unique_ptr<FS_INFO, FsInfoFree>;

bool Exists(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0;
}

bool IsExcluded(const char *name)
{
	for (const char *excluded : kExcludedNames)
		if (strcmp(name, excluded) == 0)
			return true;
	return false;
}

bool IsListed(int dirFd, const struct dirent *entry)
{
	unsigned char type = entry->d_type;
	if (type == DT_UNKNOWN) {
		// Some file systems leave the type to be asked for.
		struct stat st;
		if (fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0)
			return false;
		type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : DT_UNKNOWN;
	}
	if (type == DT_REG)
		return !IsExcluded(entry->d_name);
	if (type == DT_DIR)
		return strcmp(entry->d_name, kSasTool) == 0;
	return false;
}

// Whether a rename failed because something stands at the name.
bool NameTaken(int err)
{
	return err == EEXIST || err == ENOTEMPTY || err == ENOTDIR || err == EISDIR;
}

// For a file system that does not know renameat2's flags: what took dst is
// moved into aside, a directory only root can enter, and a plain rename,
// which replaces nothing but an empty directory, puts copy there. Someone
// who takes the name again in between has to win every round.
bool PutInPlacePlainly(const char *copy, const char *dst, const char *aside)
{
	for (int attempt = 0; attempt < kPlainRenameTries; ++attempt) {
		if (rename(copy, dst) == 0)
			return true;
		if (!NameTaken(errno))
			return false;
		char taken[4096];
		int n = snprintf(taken, sizeof(taken), "%s/taken.%d", aside, attempt);
		if (n < 0 || static_cast<size_t>(n) >= sizeof(taken)) {
			errno = ENAMETOOLONG;
			return false;
		}
		if (rename(dst, taken) == 0)
			QLOG(LOG_ERR, "%s was taken by someone else during the copy, swapped out", dst);
		else if (errno != ENOENT)
			return false;
	}
	return false;
}

// Renames copy to dst; whatever stands at dst is swapped to copy's name.
// Someone who frees the name again between the two tries gets a few more.
bool PutInPlace(const char *copy, const char *dst, const char *aside)
{
	bool ok = false;
	for (int attempt = 0; attempt < kPutInPlaceTries; ++attempt) {
		if (renameat2(AT_FDCWD, copy, AT_FDCWD, dst, RENAME_NOREPLACE) == 0)
			return true;
		if (errno == EINVAL) {
			ok = PutInPlacePlainly(copy, dst, aside);
			break;
		}
		if (errno != EEXIST && errno != ENOTEMPTY)
			break;
		if (renameat2(AT_FDCWD, copy, AT_FDCWD, dst, RENAME_EXCHANGE) == 0) {
			QLOG(LOG_ERR, "%s was taken by someone else during the copy, swapped out", dst);
			return true;
		}
		if (errno == EINVAL) {
			ok = PutInPlacePlainly(copy, dst, aside);
			break;
		}
		if (errno != ENOENT)
			break;
	}
	if (!ok)
		QLOG(LOG_ERR, "cannot rename %s to %s [%m]", copy, dst);
	return ok;
}

// Copies the tree src to dst, a name in dir. The volume may be /tmp, where
// anyone can put a directory of their own at a freed name, and cp would copy
// into it: the copy is made in a directory only root can enter and renamed to
// dst. A name taken in the meantime is exchanged with the copy, so that what
// took it lands in the private directory, which is kept with it: it is
// someone else's (root's own copy left the name before), never removed.
// false when the copy could not be made or put there.
bool CopyTreeAside(const char *src, const char *dst, const char *dir)
{
	char scratch[4096];
	int n = snprintf(scratch, sizeof(scratch), "%s/.%s.XXXXXX", dir, kSasTool);
	if (n < 0 || static_cast<size_t>(n) >= sizeof(scratch) || !mkdtemp(scratch)) {
		QLOG(LOG_ERR, "cannot make a private directory in %s [%m]", dir);
		return false;
	}
	char copy[4096];
	bool ok = UPDTJoinPath(copy, sizeof(copy), scratch, kSasTool);
	if (ok) {
		// Without -p, as a copy straight to dst: the modes of src less the umask.
		const char *argv[] = {"/bin/cp", "-rf", "--", src, copy, nullptr};
		ok = UPDTExecute(argv) == 0;
	}
	bool placed = ok && PutInPlace(copy, dst, scratch);
	// Only root's copy goes when it did not go in; rm -rf never follows a link.
	struct stat st;
	if (!placed && lstat(copy, &st) == 0 && QLIBCExec("/bin/rm", "-rf", copy, nullptr, nullptr) != 0)
		QLOG(LOG_ERR, "remove %s fail [%m]", copy);
	if (rmdir(scratch) == 0)
		return placed;
	if (errno == ENOTEMPTY || errno == EEXIST)
		QLOG(LOG_ERR, "what took %s is someone else's, kept whole in %s", dst, scratch);
	else
		QLOG(LOG_ERR, "remove %s fail [%m]", scratch);
	return placed;
}

int MountSystemPartition()
{
	char device[kSysDevLen] = "";
	if (QUORDiskSysDevicePathGet(device, sizeof(device)) != 0)
		return -1;
	return UPDTMountRootPartition(device);
}

// Room on the root partition less what the listed files take up; an estimate
// only: the copy goes on when it falls short.
bool CheckRoom(const char (*rows)[kRowSize], int count)
{
	struct statfs sfs;
	if (statfs(UPDT_ROOT_MOUNT_POINT, &sfs) != 0) {
		QLOG(LOG_ERR, "failed to statfs %s", UPDT_ROOT_MOUNT_POINT);
		QLOG(LOG_ERR, "not enough space for backup quor image.");
		return false;
	}
	int64_t room = static_cast<int64_t>(sfs.f_bavail) * static_cast<int64_t>(sfs.f_bsize);
	for (int i = 0; i < count; ++i) {
		struct stat st;
		if (stat(rows[i], &st) != 0) {
			QLOG(LOG_ERR, "can't stat file %s", rows[i]);
			break;
		}
		room -= 512 * static_cast<int64_t>(st.st_blocks);
	}
	if (room < 0)
		QLOG(LOG_ERR, "not enough space.");
	return true;
}

// The scratch manifest, in a directory only root can enter, made under a
// name nobody could hold beforehand: nothing another user leaves in /tmp
// stands in its way or is taken for it. It goes again on every path.
class ScratchManifest {
public:
	ScratchManifest() = default;
	ScratchManifest(const ScratchManifest &) = delete;
	ScratchManifest &operator=(const ScratchManifest &) = delete;
	~ScratchManifest()
	{
		if (made_)
			unlink(path_);
		if (dir_[0])
			rmdir(dir_);
	}

	bool Make()
	{
		memcpy(dir_, kScratchTemplate, sizeof(kScratchTemplate));
		if (!mkdtemp(dir_)) {
			QLOG(LOG_ERR, "failed to create %s [%m]", kScratchTemplate);
			dir_[0] = '\0';
			return false;
		}
		if (!UPDTJoinPath(path_, sizeof(path_), dir_, kManifest))
			return false;
		int fd = open(path_, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
		if (fd < 0) {
			QLOG(LOG_ERR, "failed to create %s [%m]", path_);
			return false;
		}
		made_ = true;
		fchmod(fd, 0644);
		close(fd);
		return true;
	}

	const char *Path() const { return path_; }

private:
	char dir_[sizeof(kScratchTemplate)] = "";
	char path_[sizeof(kScratchTemplate) + 32] = "";
	bool made_ = false;
};

// Steps 7 and 8 of the copy: each file with its manifest lines, then the manifest.
bool CopyFilesAndManifest(const char (*rows)[kRowSize], int count, const char *scratch)
{
	for (int i = 0; i < count; ++i) {
		const char *name = rows[i];
		// A file the patch files' check kept is copied from what it kept.
		char copy[1024];
		int copied = UPDTIsCheckedPatchFile(name)
				     ? (UPDTJoinPath(copy, sizeof(copy), kRecoveryDir, name) ? UPDTCopyPatchFile(name, copy) : 1)
				     : QLIBCExecl("/bin/cp", kCopyFlags, "-rf", "--", name, kRecoveryDir, nullptr);
		if (copied != 0) {
			QLOG(LOG_ERR, "fail to backup image files. file(%s), to path(%s)", name, kRecoveryDir);
			return false;
		}
		// grep reads the manifest the patch files' check kept, through the
		// descriptor it is given: the name may stand for something else now.
		qlibc::UniqueFd manifest(UPDTOpenPatchFile(kManifest));
		char checked[32];
		int ret = -1;
		if (manifest && UPDTPatchFileName(checked, sizeof(checked), manifest.get())) {
			const char *grep[] = {"/bin/grep", "-i", "-e", name, "--", checked, nullptr};
			ret = UPDTRunWords(grep, UPDTOutput::Append, scratch, manifest.get());
		}
		if (ret != 0) {
			QLOG(LOG_ERR, "failed to get checksum, file(%s), Error[%d]", name, ret);
			return false;
		}
	}
	char target[1024];
	if (!UPDTJoinPath(target, sizeof(target), kRecoveryDir, kManifest) ||
	    QLIBCExecl("/bin/cp", kCopyFlags, "-af", "--", scratch, target, nullptr) != 0) {
		QLOG(LOG_ERR, "failed to update recover patch checksum");
		return false;
	}
	return true;
}

// Everything of the copy after the mount; the caller unmounts.
bool CopyToMountedRoot(const char (*rows)[kRowSize], int count)
{
	if (!CheckRoom(rows, count))
		return false;
	const char *clear[] = {"/bin/rm", "-rf", "--", kRecoveryDir, nullptr};
	int ret = UPDTRunWords(clear);
	if (ret != 0)
		QLOG(LOG_ERR, "fail to clear quor boot folder (%s). WEXITSTATUS()=%d", kRecoveryDir, ret);
	const char *make[] = {"/bin/mkdir", "-p", "-m", "0755", kRecoveryDir, nullptr};
	ret = UPDTRunWords(make);
	if (ret != 0) {
		QLOG(LOG_ERR, "fail to create quor boot folder (%s). WEXITSTATUS()=%d", kRecoveryDir, ret);
		QLOG(LOG_ERR, "fail to make quor boot folder (%s).", kRecoveryDir);
		return false;
	}
	ScratchManifest scratch;
	if (!scratch.Make())
		return false;
	if (!CopyFilesAndManifest(rows, count, scratch.Path())) {
		QLOG(LOG_ERR, "fail to back up image to %s", kRecoveryDir);
		return false;
	}
	QLOG(LOG_ERR, "successfully backup image for System Migration in path (%s).", kRecoveryDir);
	return true;
}

} // namespace

extern "C" {

int UPDTMountRootPartition(const char *device)
{
	const char *mkdir[] = {"/bin/mkdir", "-p", UPDT_ROOT_MOUNT_POINT, nullptr};
	int ret = UPDTRunWords(mkdir, UPDTOutput::Null);
	if (ret != 0) {
		QLOG(LOG_ERR, "fail to make directory :%s", UPDT_ROOT_MOUNT_POINT);
		return ret;
	}
	if (!device) {
		QLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", "(null)", UPDT_ROOT_MOUNT_POINT);
		return -1;
	}
	FS_INFO *raw = nullptr;
	int found = QUORFSInfoGet(UPDT_ROOT_MOUNT_POINT, &raw);
	UniqueFsInfo info(found == 1 ? raw : nullptr);
	if (info && strcmp(info->device, device) == 0) {
		QLOG(LOG_ERR, "already mounted. dev=%s, path=%s", device, UPDT_ROOT_MOUNT_POINT);
		return 0;
	}
	const char *mount[] = {"/bin/mount", device, UPDT_ROOT_MOUNT_POINT, nullptr};
	ret = UPDTRunWords(mount);
	if (ret != 0)
		QLOG(LOG_ERR, "mount root partition failed. devPath=%s, path=%s", device, UPDT_ROOT_MOUNT_POINT);
	return ret;
}

int UPDTUmount(const char *path)
{
	if (!path)
		return -1;
	const char *umount[] = {"/bin/umount", gIsNetworkInstall ? "-f" : "-R", path, nullptr};
	return UPDTRunWords(umount);
}

int UPDTGetPatchFileNames(const char *dir, char (*rows)[256], int room, int *count)
{
	if (!dir || !rows || room <= 0 || !count) {
		QLOG(LOG_ERR, "parameter cannot be NULL");
		return -1;
	}
	qlibc::UniqueDir d(opendir(dir));
	if (!d) {
		QLOG(LOG_ERR, "failed to open %s directory", dir);
		return -5;
	}
	// Only whole rows inside the room are written.
	const int64_t rowsInRoom = room / kRowSize;
	int n = 0;
	while (struct dirent *entry = readdir(d.get())) {
		if (!IsListed(dirfd(d.get()), entry))
			continue;
		if (n >= rowsInRoom) {
			QLOG(LOG_ERR, "not enough space for rgszPathInfo[][]");
			*count = n;
			return -7;
		}
		snprintf(rows[n], kRowSize, "%s", entry->d_name);
		rows[n][kRowSize - 1] = '\0';
		++n;
	}
	*count = n;
	return 0;
}

int UPDTRecoveryCopy(void)
{
	char rows[UPDT_PATCH_NAME_ROWS][kRowSize];
	int count = 0;
	bool ok = false;
	if (UPDTGetPatchFileNames(".", rows, sizeof(rows), &count) < 0) {
		QLOG(LOG_ERR, "fail to get system patch file names");
	} else if (MountSystemPartition() != 0) {
		QLOG(LOG_ERR, "fail to mount root partition at %s", UPDT_ROOT_MOUNT_POINT);
	} else {
		ok = CopyToMountedRoot(rows, count);
	}
	UPDTUmount(UPDT_ROOT_MOUNT_POINT);
	return ok ? 0 : -1;
}

void UPDTDownloadFirmware(void)
{
	int ret = MountSystemPartition();
	if (ret != 0) {
		QLOG(LOG_ERR, "fail to mount root partition at /tmpRoot, ret=%d", ret);
		QLOG(LOG_ERR, "Failed to download firmwares");
		return;
	}
	char tool[4096];
	if (UPDTJoinPath(tool, sizeof(tool), UPDTPatchDir(), kFirmwareTool) && Exists(tool)) {
		// The tool is given the kept patch directory by a name valid in its process.
		const char *argv[] = {tool, "--download-fw-with-timeout", UPDTPatchDir(), UPDT_ROOT_MOUNT_POINT,
				      nullptr};
		UPDTPatchDirForChildren inherited;
		if (UPDTExecute(argv) != 0) {
			char cmd[1024];
			UPDTJoinWords(argv, cmd, sizeof(cmd));
			QLOG(LOG_ERR, "%s fail.", cmd);
			QLOG(LOG_ERR, "Failed to download firmwares");
		}
	}
	ret = UPDTUmount(UPDT_ROOT_MOUNT_POINT);
	if (ret != 0)
		QLOG(LOG_ERR, "fail to umount /tmpRoot, ret=%d", ret);
}

void UPDTReplaceSasFwTool(void)
{
	char src[4096];
	char dst[4096];
	if (!UPDTJoinPath(src, sizeof(src), UPDTPatchDir(), kSasTool) || !Exists(src))
		return;
	if (!UPDTJoinPath(dst, sizeof(dst), gszUpgradeVolume, kSasTool))
		return;
	// Whatever stands there leaves the name, a link included, so that cp never
	// writes through one: into a directory only root can enter, where it is
	// judged. Root's own earlier copy goes; anything else, which may be
	// another user's, is kept whole there.
	char aside[4096];
	const int moved = QLIBCTrustNameSetAsideAt(AT_FDCWD, dst, aside, sizeof(aside));
	char held[4096];
	if (moved < 0) {
		QLOG(LOG_ERR, "remove %s fail [%m]", dst);
	} else if (moved == 1 && UPDTJoinPath(held, sizeof(held), aside, kSasTool) && UPDTRootsOwnTree(AT_FDCWD, held)) {
		if (QLIBCExec("/bin/rm", "-rf", aside, nullptr, nullptr) != 0)
			QLOG(LOG_ERR, "remove %s fail [%m]", aside);
	} else if (moved == 1) {
		QLOG(LOG_ERR, "%s is not root's own, kept whole in %s", dst, aside);
	}
	UPDTPatchDirForChildren inherited;
	if (!CopyTreeAside(src, dst, gszUpgradeVolume)) {
		const char *argv[] = {"/bin/cp", "-rf", "--", src, dst, nullptr};
		char cmd[4096 * 2 + 32];
		UPDTJoinWords(argv, cmd, sizeof(cmd));
		QLOG(LOG_ERR, "%s fail.", cmd);
	}
}

int UPDTSyncRootFS(void)
{
	int fd = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
	if (fd < 0) {
		QLOG(LOG_ERR, "Open failed: %m");
		return -1;
	}
	if (syncfs(fd) != 0) {
		QLOG(LOG_ERR, "Failed syncfs: %m");
		close(fd);
		return -1;
	}
	close(fd);
	return 0;
}

} // extern "C"
