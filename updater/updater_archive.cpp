#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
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
#include "updater_exec_internal.h"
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
// Every move names its target exactly (-T): the volume may be /tmp, and a
// directory someone put at a target's name must not receive the file.
constexpr const char *kMv = "/bin/mv";
constexpr const char *kRm = "/bin/rm";
constexpr const char *kXz = "/usr/bin/xz";

// What the archive step puts on the volume: removed again on failure or
// roll-back, except what it moved out of the patch directory, which goes back
// there (it is the patch's only copy).
struct UpgradeFile {
	const char *name;  // on the volume
	bool tree;         // a directory
	const char *from;  // its name in the patch directory when moved from there
	bool moved;        // moved out of the patch directory by this run
};

UpgradeFile gUpgradeFiles[] = {
	{kUnpackedName, false, nullptr, false},
	{kPackedName, false, kArchiveName, false},
	{kPackagesName, true, "packages", false},
	{kIndexdbName, false, "indexdb.txz", false},
	{kHdpackName, false, "quorhdpack_img.txz", false},
	{kSasToolName, true, kSasToolName, false},
};

void MarkMoved(const char *name)
{
	for (UpgradeFile &f : gUpgradeFiles)
		if (strcmp(f.name, name) == 0)
			f.moved = true;
}

// Room kept free on the volume beyond what the unpacked files need, in KB.
constexpr long long kSpareKB = 10239;
constexpr int kPathLen = 4096;
constexpr int kPartLen = 255;
constexpr int kExtractedProgress = 70;

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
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

int MoveArchive(const char *source, const char *vol, char *archive)
{
	QLOG(LOG_ERR, "Move hda1.tgz to %s", kPackedName);
	if (!UPDTJoinPath(archive, kPathLen, vol, kPackedName))
		return -1;
	const char *argv[] = {kMv, "-f", "-T", "--", source, archive, nullptr};
	if (UPDTExecute(argv) != 0) {
		char cmd[kPathLen];
		UPDTJoinWords(argv, cmd, sizeof(cmd));
		QLOG(LOG_ERR, "UPDTExecute(%s) fail.", cmd);
		return -1;
	}
	MarkMoved(kPackedName);
	return 0;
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

// Waits up to one second for pid to end; true with its status once it has.
bool WaitEnd(pid_t pid, int pidfd, int *status, bool block)
{
	if (block) {
		if (pidfd >= 0) {
			struct pollfd p = {pidfd, POLLIN, 0};
			poll(&p, 1, 1000);
		} else {
			// No pidfd on this kernel: look every 50 ms instead.
			for (int i = 0; i < 20; ++i) {
				pid_t r = waitpid(pid, status, WNOHANG);
				if (r == pid)
					return true;
				if (r < 0 && errno != EINTR) {
					*status = -1;
					return true;
				}
				usleep(50 * 1000);
			}
			return false;
		}
	}
	pid_t r;
	do {
		r = waitpid(pid, status, WNOHANG);
	} while (r < 0 && errno == EINTR);
	if (r < 0) {
		// Nothing left to wait for: its status is lost, so it did not succeed.
		*status = -1;
		return true;
	}
	return r == pid;
}

int Decompress(const PatchIdentity *patch, int in, const char *source, const char *vol, char *archive)
{
	QLOG(LOG_ERR, "Decompress hda1.tgz to QuorUpgrade.tar");
	if (!UPDTJoinPath(archive, kPathLen, vol, kUnpackedName))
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

#ifdef SYS_pidfd_open
	int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
#else
	int pidfd = -1;
#endif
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

// The one manifest line of the archive, beside it, naming it without a directory.
bool WriteArchiveManifestIn(const char *archive, const char *dir, const char *name)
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
	return WriteManifestFile(dir, line);
}

bool WriteArchiveManifest(const char *archive)
{
	char *cwd = getcwd(nullptr, 0);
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

	bool ok = WriteArchiveManifestIn(archive, dir, name);
	// Back to where the run was, also after a failure: the caller's relative
	// paths name the patch directory.
	if (chdir(cwd) != 0) {
		QLOG(LOG_ERR, "Failed to chdir back to %s [%m]", cwd);
		ok = false;
	} else if (ok) {
		QLOG(LOG_ERR, "checksum of %s is written", archive);
	}
	free(cwd);
	return ok;
}

// One move of the patch's files to the volume; a failure is only logged.
void MoveOne(const char *dir, const char *from, const char *vol, const char *to)
{
	char source[kPathLen], target[kPathLen];
	if (!UPDTJoinPath(source, kPathLen, dir, from) || !UPDTJoinPath(target, kPathLen, vol, to) || !Exists(source))
		return;
	const char *argv[] = {kMv, "-f", "-T", "--", source, target, nullptr};
	if (UPDTExecute(argv) != 0)
		QLOG(LOG_ERR, "mv %s to %s/%s fail.", from, vol, to);
	else
		MarkMoved(to);
}

void RemoveTree(const char *path)
{
	if (QLIBCExec(kRm, "-rf", path, nullptr, nullptr) != 0)
		QLOG(LOG_ERR, "remove %s fail [%m]", path);
}

void MoveSasTool(const char *dir, const char *vol)
{
	char source[kPathLen], target[kPathLen];
	if (!UPDTJoinPath(source, kPathLen, dir, kSasToolName) || !UPDTJoinPath(target, kPathLen, vol, kSasToolName) || !Exists(source))
		return;
	if (Exists(target))
		RemoveTree(target);
	const char *argv[] = {kMv, "-f", "-T", "--", source, target, nullptr};
	if (UPDTExecute(argv) != 0) {
		char cmd[kPathLen];
		UPDTJoinWords(argv, cmd, sizeof(cmd));
		QLOG(LOG_ERR, "%s fail.", cmd);
	} else {
		MarkMoved(kSasToolName);
	}
}

void MovePatchFiles(const char *dir, const char *vol)
{
	UPDTSetProgress(UPDT_PHASE_COPY, kExtractedProgress);
	MoveOne(dir, "packages", vol, kPackagesName);
	MoveOne(dir, "indexdb.txz", vol, kIndexdbName);
	MoveOne(dir, "quorhdpack_img.txz", vol, kHdpackName);
	MoveSasTool(dir, vol);
}

// The volume holds an archive that its manifest verifies.
bool ArchiveOnVolume(const char *vol)
{
	bool found = false;
	for (const char *name : {kUnpackedName, kPackedName}) {
		char path[kPathLen];
		found = found || (UPDTJoinPath(path, kPathLen, vol, name) && QLIBCFileIsRegular(path));
	}
	return found && QLIBCCksumCheckDir(vol) == 0;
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
	for (UpgradeFile &f : gUpgradeFiles)
		f.moved = false;
	if (!patch)
		return Fail();
	const char *dir = gszUpdaterDir;
	const char *vol = gszUpgradeVolume;
	char source[kPathLen];
	if (!UPDTJoinPath(source, kPathLen, dir, kArchiveName))
		return Fail();
	qlibc::UniqueFd in(UPDTOpenPatchFile(source));
	if (!in && errno != ENOENT) {
		QLOG(LOG_ERR, "%s cannot be used [%m]", source);
		return Fail();
	}
	// The patch announces an archive: going on without it would install
	// nothing, unless an earlier run put it on the volume already.
	if (!in && patch->extractsize > 0 && !ArchiveOnVolume(vol)) {
		QLOG(LOG_ERR, "%s is missing, the patch announces %lld KB", source,
		     static_cast<long long>(patch->extractsize));
		return Fail();
	}
	if (in) {
		char archive[kPathLen];
		bool unpack = decompress || HasRoomToUnpack(patch, vol);
		if (unpack ? Decompress(patch, in.get(), source, vol, archive) != 0
			   : MoveArchive(source, vol, archive) != 0)
			return Fail();
		if (!WriteArchiveManifest(archive)) {
			QLOG(LOG_ERR, "Failed to write checksum of %s under %s", archive, vol);
			return Fail();
		}
	}
	MovePatchFiles(dir, vol);
	return 0;
}

namespace {

// Puts f back into the patch directory; false when it stays on the volume.
bool MoveBack(const UpgradeFile &f, const char *path)
{
	char back[kPathLen];
	if (!UPDTJoinPath(back, kPathLen, gszUpdaterDir, f.from) || Exists(back)) {
		QLOG(LOG_ERR, "cannot move %s back to %s/%s, it stays", path, gszUpdaterDir, f.from);
		return false;
	}
	const char *argv[] = {kMv, "-f", "-T", "--", path, back, nullptr};
	if (UPDTExecute(argv) != 0) {
		QLOG(LOG_ERR, "cannot move %s back to %s, it stays", path, back);
		return false;
	}
	return true;
}

} // namespace

extern "C" void UPDTCleanUpgradeFiles(void)
{
	const char *vol = gszUpgradeVolume;
	for (UpgradeFile &f : gUpgradeFiles) {
		char path[kPathLen];
		if (!UPDTJoinPath(path, kPathLen, vol, f.name) || !Exists(path))
			continue;
		if (f.moved) {
			// Never deleted: the patch has no other copy.
			if (MoveBack(f, path))
				f.moved = false;
		} else if (f.tree) {
			RemoveTree(path);
		} else if (unlink(path) != 0) {
			QLOG(LOG_ERR, "unlink %s fail [%m]", path);
		}
	}
}
