#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <string_view>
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
};

constexpr UpgradeFile kUpgradeFiles[] = {
	{kUnpackedName, false, nullptr},
	{kPackedName, false, kArchiveName},
	{kPackagesName, true, "packages"},
	{kIndexdbName, false, "indexdb.txz"},
	{kHdpackName, false, "quorhdpack_img.txz"},
	{kSasToolName, true, kSasToolName},
};
constexpr size_t kUpgradeCount = sizeof(kUpgradeFiles) / sizeof(kUpgradeFiles[0]);

// The moves outlive the run that made them (it may be killed, or the power
// cut, before it cleans up): each is recorded on the volume, synced, before
// it is made, and so is the unpacked archive. The record names the installed
// system, the patch, its directory and the chain of runs that made it; only a
// later run of that same chain, patch and system trusts it. Once the chain has
// ended its files are the volume's upgrade set: no clean-up moves them back
// or deletes them, nor anything else no record of its own chain proves.
constexpr const char *kMovesName = "QuorUpgradeMoved";
constexpr const char *kMovesNew = "QuorUpgradeMoved.new";
constexpr const char *kMovesStage = "archive";
constexpr const char *kMovesWhat = "the record of the moved upgrade files";
constexpr std::string_view kOwnerKey = "owner=";
constexpr std::string_view kMovedKey = "moved=";
constexpr std::string_view kMadeKey = "made=";
// The owner of a record of a run that finished without ending its chain.
constexpr const char *kEndedOwner = "ended";
constexpr size_t kMovesMax = 2 * kUpdtIdentityMax + 4096 + 512;
// In the patch directory: the volume that holds the record of its chain's
// moves, so that a run on another volume finds the moved files where they are
// and never splits one upgrade set across two volumes.
constexpr const char *kMovesNote = "quorb@ckup.moved";
constexpr std::string_view kVolumeKey = "volume=";

struct Moves {
	bool moved[kUpgradeCount] = {};
	bool made[kUpgradeCount] = {}; // written by the step itself (the unpacked archive)
};
// Room kept free on the volume beyond what the unpacked files need, in KB.
constexpr long long kSpareKB = 10239;
constexpr int kPathLen = 4096;
constexpr int kPartLen = 255;
constexpr int kExtractedProgress = 70;

bool MovesNotePath(char *dst, size_t size, const char *suffix = "")
{
	int n = snprintf(dst, size, "%s/%s%s", UPDTPatchDir(), kMovesNote, suffix);
	return n >= 0 && static_cast<size_t>(n) < size;
}

// The volume the note names, in out (kPathLen bytes): the run's own when
// there is no note. False when the note cannot be read.
bool MovesVolume(char *out)
{
	snprintf(out, kPathLen, "%s", gszUpgradeVolume);
	char path[kPathLen];
	if (!MovesNotePath(path, sizeof(path)))
		return false;
	qlibc::UniqueFd fd(UPDTOpenRegular(path, true));
	if (!fd)
		return errno == ENOENT;
	char text[kPathLen + 16];
	ssize_t n = UPDTReadAll(fd.get(), text, sizeof(text));
	if (n <= 0 || static_cast<size_t>(n) >= sizeof(text))
		return false;
	std::string_view note(text, static_cast<size_t>(n));
	if (note.substr(0, kVolumeKey.size()) != kVolumeKey || note.back() != '\n')
		return false;
	note = note.substr(kVolumeKey.size(), note.size() - kVolumeKey.size() - 1);
	if (note.empty() || note[0] != '/' || note.find('\n') != std::string_view::npos || note.size() >= kPathLen)
		return false;
	memcpy(out, note.data(), note.size());
	out[note.size()] = '\0';
	return true;
}

// Notes, on the disk, that vol holds the record of this chain's moves.
bool NoteMovesVolume(const char *vol)
{
	char noted[kPathLen];
	if (MovesVolume(noted) && strcmp(noted, vol) == 0) {
		char path[kPathLen];
		struct stat st;
		if (MovesNotePath(path, sizeof(path)) && lstat(path, &st) == 0)
			return true;
	}
	char path[kPathLen], fresh[kPathLen];
	if (!MovesNotePath(path, sizeof(path)) || !MovesNotePath(fresh, sizeof(fresh), ".new") ||
	    (unlink(fresh) != 0 && errno != ENOENT))
		return false;
	char text[kPathLen + 16];
	int n = snprintf(text, sizeof(text), "%.*s%s\n", static_cast<int>(kVolumeKey.size()), kVolumeKey.data(), vol);
	if (n < 0 || static_cast<size_t>(n) >= sizeof(text))
		return false;
	qlibc::UniqueFd out(open(fresh, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
	return out && UPDTWriteAll(out.get(), text, static_cast<size_t>(n)) && fsync(out.get()) == 0 &&
	       close(out.release()) == 0 && rename(fresh, path) == 0 && UPDTSyncPatchDir();
}

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

size_t IndexOf(const char *name)
{
	for (size_t i = 0; i < kUpgradeCount; ++i)
		if (strcmp(kUpgradeFiles[i].name, name) == 0)
			return i;
	return kUpgradeCount;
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

int OpenVolume(const char *name = gszUpgradeVolume)
{
	return open(name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
}

// The moves the record proves for this run's patch, system and chain; none
// when there is no record, it cannot be read, or it stands for another patch,
// system or a chain of runs that has ended. With ended, a record of this
// patch and system whose chain has ended gives its moves, *ended set: they
// are the volume's upgrade set.
Moves LoadMoves(int vol, const char *volName = gszUpgradeVolume, bool *ended = nullptr)
{
	Moves m;
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(vol, kMovesName, O_RDONLY, 0));
	if (!fd) {
		if (errno != ENOENT)
			QLOG(LOG_ERR, "%s/%s cannot be used [%m]", volName, kMovesName);
		return m;
	}
	static char text[kMovesMax + 1];
	ssize_t n = UPDTReadAll(fd.get(), text, sizeof(text));
	if (n < 0 || static_cast<size_t>(n) > kMovesMax) {
		QLOG(LOG_ERR, "%s/%s cannot be read", volName, kMovesName);
		return m;
	}
	std::string_view record(text, static_cast<size_t>(n));
	if (UPDTIdentityJudge(text, record.size(), kMovesWhat) != 1)
		return m;
	char header[kMovesMax];
	if (!MovesHeader(header, sizeof(header)))
		return m;
	if (record.substr(0, strlen(header)) != header) {
		QLOG(LOG_ERR, "%s is of another patch or patch directory", kMovesWhat);
		return m;
	}
	record.remove_prefix(strlen(header));
	std::string standing;
	size_t nl = record.find('\n');
	if (record.substr(0, kOwnerKey.size()) != kOwnerKey || nl == std::string_view::npos ||
	    !UPDTChainRead(&standing) || record.substr(kOwnerKey.size(), nl - kOwnerKey.size()) != standing) {
		QLOG(LOG_ERR, "%s was made by a run of %s that has ended since", kMovesWhat, gszUpdaterDir);
		if (!ended || nl == std::string_view::npos)
			return m;
		*ended = true;
	}
	record.remove_prefix(nl + 1);
	while (!record.empty()) {
		nl = record.find('\n');
		if (nl == std::string_view::npos)
			break; // cut short: the last entry was never complete
		std::string_view line = record.substr(0, nl);
		record.remove_prefix(nl + 1);
		bool *to = nullptr;
		if (line.substr(0, kMovedKey.size()) == kMovedKey) {
			line.remove_prefix(kMovedKey.size());
			to = m.moved;
		} else if (line.substr(0, kMadeKey.size()) == kMadeKey) {
			line.remove_prefix(kMadeKey.size());
			to = m.made;
		} else {
			continue;
		}
		for (size_t i = 0; i < kUpgradeCount; ++i)
			if (line == kUpgradeFiles[i].name)
				to[i] = true;
	}
	return m;
}

// The patch directory of another chain of runs, still standing, whose record
// is on the volume, in *other: its moved files are that patch's only copy,
// which this run's moves would overwrite and its record replace.
bool OtherChainOnVolume(int vol, std::string *other)
{
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(vol, kMovesName, O_RDONLY, 0));
	static char text[kMovesMax + 1];
	ssize_t n = fd ? UPDTReadAll(fd.get(), text, sizeof(text)) : -1;
	if (n < 0 || static_cast<size_t>(n) > kMovesMax)
		return false;
	std::string_view record(text, static_cast<size_t>(n)), dir, owner;
	bool moved = false;
	while (!record.empty()) {
		size_t nl = record.find('\n');
		if (nl == std::string_view::npos)
			break;
		std::string_view line = record.substr(0, nl);
		record.remove_prefix(nl + 1);
		if (line.substr(0, 4) == "dir=")
			dir = line.substr(4);
		else if (line.substr(0, kOwnerKey.size()) == kOwnerKey)
			owner = line.substr(kOwnerKey.size());
		else if (line.substr(0, kMovedKey.size()) == kMovedKey)
			moved = true;
	}
	if (!moved || dir.empty() || dir == gszUpdaterDir || owner.size() != kUpdtChainTokenLen)
		return false;
	char path[kPathLen];
	int len = snprintf(path, sizeof(path), "%.*s/%s", static_cast<int>(dir.size()), dir.data(), UPDT_CHAIN_FILE);
	if (len < 0 || len >= kPathLen)
		return false;
	qlibc::UniqueFd in(UPDTOpenRegular(path, true));
	char token[kUpdtChainTokenLen + 1];
	if (!in || UPDTReadAll(in.get(), token, sizeof(token)) != static_cast<ssize_t>(kUpdtChainTokenLen) ||
	    owner != std::string_view(token, kUpdtChainTokenLen))
		return false;
	other->assign(dir);
	return true;
}

bool Any(const Moves &m)
{
	for (size_t i = 0; i < kUpgradeCount; ++i)
		if (m.moved[i] || m.made[i])
			return true;
	return false;
}

bool Same(const Moves &a, const Moves &b)
{
	for (size_t i = 0; i < kUpgradeCount; ++i)
		if (a.moved[i] != b.moved[i] || a.made[i] != b.made[i])
			return false;
	return true;
}

void AppendEntries(char *text, size_t size, std::string_view key, const bool (&set)[kUpgradeCount])
{
	for (size_t i = 0; i < kUpgradeCount; ++i)
		if (set[i])
			snprintf(text + strlen(text), size - strlen(text), "%.*s%s\n", static_cast<int>(key.size()),
				 key.data(), kUpgradeFiles[i].name);
}

// Replaces the record by m, synced with its directory, or removes it when m
// holds nothing; false when that cannot be made sure of.
bool SaveMoves(int vol, const Moves &m, const char *volName = gszUpgradeVolume, const char *ended = nullptr)
{
	if (!Any(m)) {
		if (unlinkat(vol, kMovesName, 0) != 0 && errno != ENOENT) {
			QLOG(LOG_ERR, "unlink %s/%s fail [%m]", volName, kMovesName);
			return false;
		}
		return fsync(vol) == 0;
	}
	char text[kMovesMax];
	if (!MovesHeader(text, sizeof(text))) {
		QLOG(LOG_ERR, "cannot tell the installed system or the patch: %s is not written", kMovesWhat);
		return false;
	}
	std::string owner = ended ? ended : "";
	if (!ended && !UPDTChainTake(&owner)) {
		QLOG(LOG_ERR, "fail to note the runs of %s in %s [%m]", gszUpdaterDir, UPDT_CHAIN_FILE);
		return false;
	}
	snprintf(text + strlen(text), sizeof(text) - strlen(text), "%.*s%s\n", static_cast<int>(kOwnerKey.size()),
		 kOwnerKey.data(), owner.c_str());
	AppendEntries(text, sizeof(text), kMovedKey, m.moved);
	AppendEntries(text, sizeof(text), kMadeKey, m.made);
	if (!NoteMovesVolume(volName)) {
		QLOG(LOG_ERR, "fail to note in %s/%s which volume holds %s [%m]", gszUpdaterDir, kMovesNote, kMovesWhat);
		return false;
	}
	// A new file beside it, renamed over it: a cut never leaves half a record.
	if (unlinkat(vol, kMovesNew, 0) != 0 && errno != ENOENT) {
		QLOG(LOG_ERR, "unlink %s/%s fail [%m]", volName, kMovesNew);
		return false;
	}
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(vol, kMovesNew, O_WRONLY | O_CREAT | O_EXCL, 0644));
	bool ok = fd && UPDTWriteAll(fd.get(), text, strlen(text)) && fsync(fd.get()) == 0;
	ok = ok && close(fd.release()) == 0;
	ok = ok && renameat(vol, kMovesNew, vol, kMovesName) == 0 && fsync(vol) == 0;
	if (!ok)
		QLOG(LOG_ERR, "Failed to write %s/%s [%m]", volName, kMovesName);
	return ok;
}

// Records that name is about to be moved out of the patch directory, or
// written by the step (made), with set; or was not after all, without. The
// step goes ahead without its record (a full volume, an installed system that
// cannot be read): no clean-up then deletes it or moves it back.
bool NoteMove(const char *name, bool set, bool made = false)
{
	qlibc::UniqueFd vol(OpenVolume());
	size_t i = IndexOf(name);
	if (!vol || i == kUpgradeCount) {
		QLOG(LOG_ERR, "Failed to write %s/%s [%m]", gszUpgradeVolume, kMovesName);
		return false;
	}
	// What a record of another patch or of an ended chain names is not this
	// chain's: the record is this chain's from now on.
	Moves m = LoadMoves(vol.get());
	bool &entry = made ? m.made[i] : m.moved[i];
	if (entry == set)
		return true;
	entry = set;
	return SaveMoves(vol.get(), m);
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

// Moves source (in the patch directory) to the volume's target, the upgrade
// file to, recorded first; false with the command in cmd when the move
// failed. A failed copy across file systems may leave part of the file where
// nothing stood before: the step wrote it.
bool RecordedMove(const char *source, const char *target, const char *to, char *cmd, size_t size)
{
	const bool was = Exists(target);
	NoteMove(to, true);
	const char *argv[] = {kMv, "-f", "-T", "--", source, target, nullptr};
	UPDTPatchDirForChildren inherited;
	if (UPDTExecute(argv) == 0)
		return true;
	UPDTJoinWords(argv, cmd, size);
	if (Exists(source)) {
		NoteMove(to, false);
		if (!was && !kUpgradeFiles[IndexOf(to)].tree && QLIBCTrustFilePresentAt(AT_FDCWD, target))
			NoteMove(to, true, true);
	}
	return false;
}

int MoveArchive(const char *source, const char *vol, char *archive)
{
	QLOG(LOG_ERR, "Move hda1.tgz to %s", kPackedName);
	if (!UPDTJoinPath(archive, kPathLen, vol, kPackedName))
		return -1;
	char cmd[kPathLen];
	if (!RecordedMove(source, archive, kPackedName, cmd, sizeof(cmd))) {
		QLOG(LOG_ERR, "UPDTExecute(%s) fail.", cmd);
		return -1;
	}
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
	NoteMove(kUnpackedName, true, true);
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

	bool ok = WriteArchiveManifestIn(archive, dir, name);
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

// One move of the patch's files to the volume; a failure is only logged.
void MoveOne(const char *dir, const char *from, const char *vol, const char *to)
{
	char source[kPathLen], target[kPathLen];
	if (!UPDTJoinPath(source, kPathLen, dir, from) || !UPDTJoinPath(target, kPathLen, vol, to) || !Exists(source))
		return;
	char cmd[kPathLen];
	if (!RecordedMove(source, target, to, cmd, sizeof(cmd)))
		QLOG(LOG_ERR, "mv %s to %s/%s fail.", from, vol, to);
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
	char cmd[kPathLen];
	if (!RecordedMove(source, target, kSasToolName, cmd, sizeof(cmd)))
		QLOG(LOG_ERR, "%s fail.", cmd);
}

void MovePatchFiles(const char *dir, const char *vol)
{
	UPDTSetProgress(UPDT_PHASE_COPY, kExtractedProgress);
	MoveOne(dir, "packages", vol, kPackagesName);
	MoveOne(dir, "indexdb.txz", vol, kIndexdbName);
	MoveOne(dir, "quorhdpack_img.txz", vol, kHdpackName);
	MoveSasTool(dir, vol);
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

// A volume file no record of this chain names is deleted only as a second
// copy: it and the patch directory's own file both hold the bytes the patch's
// manifest vouches for. Anything else may be another patch's only copy.
bool IsSecondCopy(const UpgradeFile &f, const char *path)
{
	char from[kPathLen];
	// cksum reads the patch's file by its name in the kept directory.
	UPDTPatchDirForChildren inherited;
	return f.from && !f.tree && UPDTJoinPath(from, kPathLen, UPDTPatchDir(), f.from) &&
	       QLIBCTrustFilePresentAt(AT_FDCWD, from) && QLIBCTrustFilePresentAt(AT_FDCWD, path) &&
	       VerifyAsPatchFile(path, f.from) == Verdict::Same && VerifyAsPatchFile(from, f.from) == Verdict::Same;
}

// Puts f back into the patch directory; false when it stays on the volume.
bool MoveBack(const UpgradeFile &f, const char *path)
{
	char back[kPathLen];
	if (!UPDTJoinPath(back, kPathLen, UPDTPatchDir(), f.from) || Exists(back)) {
		QLOG(LOG_ERR, "cannot move %s back to %s/%s, it stays", path, gszUpdaterDir, f.from);
		return false;
	}
	const char *argv[] = {kMv, "-f", "-T", "--", path, back, nullptr};
	UPDTPatchDirForChildren inherited;
	if (UPDTExecute(argv) != 0) {
		QLOG(LOG_ERR, "cannot move %s back to %s, it stays", path, UPDTShowPath(back).text);
		return false;
	}
	return true;
}

void Remove(const UpgradeFile &f, const char *path)
{
	if (f.tree)
		RemoveTree(path);
	else if (unlink(path) != 0)
		QLOG(LOG_ERR, "unlink %s fail [%m]", path);
}

// Moves back into the patch directory what the record on vol proves this
// chain moved out of it; with clean, also removes what the record proves it
// wrote, and on the run's own volume second copies of the patch's own files.
// Everything else stays. False when a file the record names as moved stays
// on vol.
bool ReturnUpgradeFilesOn(const char *vol, bool clean)
{
	qlibc::UniqueFd volFd(OpenVolume(vol));
	Moves m = volFd ? LoadMoves(volFd.get(), vol) : Moves{};
	const Moves loaded = m;
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		const UpgradeFile &f = kUpgradeFiles[i];
		char path[kPathLen];
		if (!UPDTJoinPath(path, kPathLen, vol, f.name) || !Exists(path)) {
			m.moved[i] = m.made[i] = false;
			continue;
		}
		if (m.moved[i]) {
			// Never deleted: the patch has no other copy.
			if (MoveBack(f, path))
				m.moved[i] = false;
		} else if (!clean) {
			continue;
		} else if (m.made[i] || (strcmp(vol, gszUpgradeVolume) == 0 && IsSecondCopy(f, path))) {
			Remove(f, path);
			m.made[i] = false;
		} else if (f.from) {
			QLOG(LOG_ERR, "%s stays: no record shows it was moved from %s/%s", path, gszUpdaterDir, f.from);
		} else {
			QLOG(LOG_ERR, "%s stays: no record shows a run of %s wrote it", path, gszUpdaterDir);
		}
	}
	if (volFd && !Same(m, loaded))
		SaveMoves(volFd.get(), m, vol);
	for (size_t i = 0; i < kUpgradeCount; ++i)
		if (m.moved[i])
			return false;
	return true;
}

// The same on the volume that holds the record of this chain's moves, which
// may be another one than the run's.
bool ReturnUpgradeFiles(bool clean)
{
	char vol[kPathLen];
	if (!MovesVolume(vol))
		QLOG(LOG_ERR, "fail to read %s/%s [%m]", gszUpdaterDir, kMovesNote);
	return ReturnUpgradeFilesOn(vol, clean);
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
	// An interrupted run of this patch may have moved its files already: they
	// go back first, and the step starts from the patch as it came. What it
	// put on another volume goes altogether, so that one volume holds the set.
	char moves[kPathLen];
	if (!MovesVolume(moves)) {
		QLOG(LOG_ERR, "fail to read %s/%s [%m]", gszUpdaterDir, kMovesNote);
		return Fail();
	}
	const bool elsewhere = strcmp(moves, vol) != 0;
	{
		qlibc::UniqueFd own(OpenVolume());
		std::string other;
		if (own && OtherChainOnVolume(own.get(), &other)) {
			QLOG(LOG_ERR, "%s holds the files an unfinished run of %s moved there, they stay", vol, other.c_str());
			return Fail();
		}
	}
	if (!ReturnUpgradeFilesOn(moves, elsewhere) && elsewhere) {
		QLOG(LOG_ERR, "the files of %s that a run moved to %s cannot all be moved back, they stay there",
		     gszUpdaterDir, moves);
		return Fail();
	}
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
	if (!in && patch->extractsize > 0) {
		// The patch announces an archive: going on without it would install
		// nothing, unless this patch's own archive is on the volume already.
		if (!ArchiveOnVolume(vol, archive)) {
			QLOG(LOG_ERR, "%s is missing, the patch announces %lld KB", shown.text,
			     static_cast<long long>(patch->extractsize));
			return Fail();
		}
		if (!WriteArchiveManifest(archive)) {
			QLOG(LOG_ERR, "Failed to write checksum of %s under %s", archive, vol);
			return Fail();
		}
	}
	if (in) {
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

extern "C" void UPDTCleanUpgradeFiles(void)
{
	ReturnUpgradeFiles(true);
}

int UPDTOpenMovedPatchFile(const char *name)
{
	size_t i = 0;
	while (i < kUpgradeCount && (!kUpgradeFiles[i].from || kUpgradeFiles[i].tree || !name ||
				     strcmp(kUpgradeFiles[i].from, name) != 0))
		++i;
	// Where this chain's record is: the volume of an earlier run of it.
	char volName[kPathLen];
	if (!MovesVolume(volName)) {
		errno = ENOENT;
		return -1;
	}
	qlibc::UniqueFd vol(i < kUpgradeCount ? OpenVolume(volName) : -1);
	char path[kPathLen];
	if (!vol || !UPDTJoinPath(path, kPathLen, volName, kUpgradeFiles[i].name)) {
		errno = ENOENT;
		return -1;
	}
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(vol.get(), kUpgradeFiles[i].name, O_RDONLY, 0));
	if (!fd)
		return -1;
	// This chain moved it, or the patch's own manifest line vouches for it.
	if (!LoadMoves(vol.get(), volName).moved[i] && VerifyAsPatchFile(path, name) != Verdict::Same) {
		errno = ENOENT;
		return -1;
	}
	QLOG(LOG_ERR, "%s/%s is read as %s", volName, kUpgradeFiles[i].name, name);
	return fd.release();
}

extern "C" void UPDTMovesEnd(void)
{
	char vol[kPathLen];
	if (!MovesVolume(vol))
		return;
	qlibc::UniqueFd volFd(OpenVolume(vol));
	Moves m = volFd ? LoadMoves(volFd.get(), vol) : Moves{};
	// Names no chain: no run moves these files back or deletes them.
	if (Any(m))
		SaveMoves(volFd.get(), m, vol, kEndedOwner);
}

extern "C" int UPDTCheckMovedFiles(void)
{
	char vol[kPathLen];
	if (!MovesVolume(vol)) {
		QLOG(LOG_ERR, "the file [%s/%s] cannot be used: %m", gszUpdaterDir, kMovesNote);
		return UPDT_ERR_PATCH_VERSION;
	}
	if (strcmp(vol, gszUpgradeVolume) == 0)
		return UPDT_OK;
	qlibc::UniqueFd volFd(OpenVolume(vol));
	bool ended = false;
	Moves m = volFd ? LoadMoves(volFd.get(), vol, &ended) : Moves{};
	if (!ended)
		return UPDT_OK;
	// A finished run's files are that volume's upgrade set: this run would
	// either split it or undo it.
	for (size_t i = 0; i < kUpgradeCount; ++i) {
		char path[kPathLen];
		if (m.moved[i] && UPDTJoinPath(path, kPathLen, vol, kUpgradeFiles[i].name) && Exists(path)) {
			QLOG(LOG_ERR, "the files of [%s] are on %s, moved there by a run that finished: they cannot be used from %s",
			     gszUpdaterDir, vol, gszUpgradeVolume);
			return UPDT_ERR_PATCH_VERSION;
		}
	}
	return UPDT_OK;
}
