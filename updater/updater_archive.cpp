// The archive step: the patch's archive unpacked (or moved) into this run's
// staging directory on the volume, its checksum written beside it, and the
// patch's other files brought in, so that the set is whole before it is
// swapped into place.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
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
#include "updater_flash_internal.h"
#include "updater_patch_files.h"
#include "updater_size_internal.h"
#include "updater_upgrade_set_internal.h"
#include "raii.h"

using namespace upgrade_set;

namespace {

constexpr const char *kXz = "/usr/bin/xz";

// Room kept free on the volume beyond what the unpacked files need, in KB.
constexpr long long kSpareKB = 10239;
constexpr int kPartLen = 255;
constexpr int kExtractedProgress = 70;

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


} // namespace

namespace upgrade_set {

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

} // namespace upgrade_set

namespace {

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
