// The patch directory's files, opened once and checked before the run uses
// them: a FIFO or a link to a device would block a reader for ever, and a
// huge sparse file costs minutes and gigabytes before anything refuses it.
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "qlibc/log.h"
#include "raii.h"
#include "updater.h"
#include "updater_exec_internal.h"
#include "updater_flash_internal.h"
#include "updater_patch_files.h"
#include "updater_size_internal.h"

namespace {

enum class Bound {
	Text,   // a small text file
	Volume, // the file system that holds it
	Flash,  // the flash the image is written to
	Archive, // what the patch's VERSION says it unpacks to
};

constexpr off_t kVersionMax = 64 * 1024;
constexpr off_t kTextMax = 1024 * 1024;
// Below this a file may live in its inode or a tail block: too small to judge.
constexpr off_t kSparseFloor = 64 * 1024;

// Every file of the patch that a run reads, with what bounds its size.
struct PatchFile {
	const char *name;
	Bound bound;
	off_t max;        // for Bound::Text
	bool noBootDevice; // read only on systems without a boot device
};

constexpr PatchFile kPatchFiles[] = {
	{"VERSION", Bound::Text, kVersionMax, false},
	{"checksum.quor", Bound::Text, kTextMax, false},
	{"uboot_do_upd.sh", Bound::Text, kTextMax, false},
	{"hda1.tgz", Bound::Archive, 0, false},
	{"indexdb.txz", Bound::Volume, 0, false},
	{"quorhdpack_img.txz", Bound::Volume, 0, false},
	{"RedBoot.msys", Bound::Flash, 0, false},
	{"zImage", Bound::Flash, 0, true},
	{"rd.bin", Bound::Flash, 0, true},
	{"vendor", Bound::Flash, 0, true},
	{"RedBoot Config", Bound::Flash, 0, true},
	{"FIS directory", Bound::Flash, 0, true},
};

// One kept file: its directory and name, and the open file. A file the check
// kept stands for its name for the rest of the run: what is put at the name
// later is never looked at.
struct Kept {
	dev_t dirDev;
	ino_t dirIno;
	char name[NAME_MAX + 1];
	int fd;
	bool checked;
};

std::vector<Kept> gKept;

off_t VolumeBytes(int fd)
{
	struct statfs fs;
	if (fstatfs(fd, &fs) != 0)
		return 0;
	uint64_t unit = fs.f_frsize ? static_cast<uint64_t>(fs.f_frsize) : static_cast<uint64_t>(fs.f_bsize);
	uint64_t bytes = static_cast<uint64_t>(fs.f_blocks) * unit;
	return bytes > INT64_MAX ? INT64_MAX : static_cast<off_t>(bytes);
}

// An image cannot be larger than the whole flash: the partitions may be
// re-planned, but never beyond the flash there is, which the kernel's list of
// MTD partitions gives without a call to a device. Without that list, no more
// than a partition entry can describe (32 bits).
off_t FlashBytes()
{
	static off_t bytes = 0;
	if (bytes)
		return bytes;
	uint64_t total = 0;
	qlibc::UniqueFile fp(fopen("/proc/mtd", "re"));
	char line[256];
	// The first line holds the column titles.
	if (fp && fgets(line, sizeof(line), fp.get())) {
		unsigned size;
		while (fgets(line, sizeof(line), fp.get()))
			if (sscanf(line, "%*s %x", &size) == 1)
				total += size;
	}
	bytes = total ? static_cast<off_t>(total) : static_cast<off_t>(UINT32_MAX);
	return bytes;
}

// An xz file is never much larger than what it unpacks to: stored chunks
// add 3 bytes in 64 KiB, and each block a header, a check and an index
// record of at most about 1 KiB. 1/32 more and 1 MiB covers blocks down to
// 32 KiB. 0 when the patch's VERSION announces no size.
off_t AnnouncedArchiveBytes(const char *path)
{
	char dir[PATH_MAX];
	const char *slash = strrchr(path, '/');
	size_t len = slash ? (slash == path ? 1 : static_cast<size_t>(slash - path)) : 1;
	if (len >= sizeof(dir))
		return 0;
	memcpy(dir, slash ? path : ".", len);
	dir[len] = '\0';
	PatchIdentity patch = {};
	int err = 0;
	if (UPDTGetPatchIdentity(dir, &patch, &err) != 0 || patch.extractsize <= 0 ||
	    patch.extractsize > INT64_MAX / 2048)
		return 0;
	int64_t bytes = patch.extractsize * 1024;
	return UPDTSaturatingAdd(UPDTSaturatingAdd(bytes, bytes / 32), 1 << 20);
}

off_t BoundOf(const char *path, const char *name, int fd)
{
	for (const PatchFile &f : kPatchFiles) {
		if (strcmp(f.name, name) != 0)
			continue;
		if (f.bound == Bound::Text)
			return f.max;
		if (f.bound == Bound::Flash) {
			off_t flash = FlashBytes();
			off_t volume = VolumeBytes(fd);
			return flash < volume ? flash : volume;
		}
		if (f.bound == Bound::Archive) {
			off_t announced = AnnouncedArchiveBytes(path);
			off_t volume = VolumeBytes(fd);
			return announced > 0 && announced < volume ? announced : volume;
		}
		break;
	}
	return VolumeBytes(fd);
}

// Why the open file fd (at path, named name) cannot be used, or nullptr when it can.
const char *Refusal(int fd, const char *path, const char *name)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return "it cannot be examined";
	if (!S_ISREG(st.st_mode))
		return "it is not a regular file";
	// No name left (moved away and deleted) is still a file of its own.
	if (st.st_nlink > 1)
		return "it has more than one name";
	if (st.st_size > BoundOf(path, name, fd))
		return "it is larger than the run can use";
	// Compressed data leaves no holes: an archive with most of its blocks
	// missing is a sparse file that would be read for nothing.
	if (strcmp(name, "hda1.tgz") == 0 && st.st_size > kSparseFloor &&
	    static_cast<uint64_t>(st.st_blocks) * 512 < static_cast<uint64_t>(st.st_size) / 2)
		return "it is sparse";
	return nullptr;
}

// Splits path into its directory (opened) and its last component (a name
// longer than a directory entry can hold is none).
bool OpenDirOf(const char *path, qlibc::UniqueFd &dir, char (&name)[NAME_MAX + 1])
{
	const char *slash = strrchr(path, '/');
	const char *last = slash ? slash + 1 : path;
	size_t dirLen = slash ? (slash == path ? 1 : static_cast<size_t>(slash - path)) : 1;
	char dirPath[PATH_MAX];
	if (strlen(last) > NAME_MAX || dirLen >= sizeof(dirPath)) {
		errno = ENAMETOOLONG;
		return false;
	}
	memcpy(dirPath, slash ? path : ".", dirLen);
	dirPath[dirLen] = '\0';
	strcpy(name, last);
	if (name[0] == '\0' || strcmp(name, ".") == 0 || strcmp(name, "..") == 0) {
		errno = EINVAL;
		return false;
	}
	dir.reset(open(dirPath, O_PATH | O_DIRECTORY | O_CLOEXEC));
	return static_cast<bool>(dir);
}

// The kept open file of path. The check (check set) opens it anew; a file the
// check kept is used as it is; any other is opened now when there is none or
// the name stands for another file since. -1 with errno, *why set when refused.
int KeptFd(const char *path, const char **why, bool check)
{
	*why = nullptr;
	qlibc::UniqueFd dir;
	char name[NAME_MAX + 1];
	if (!OpenDirOf(path, dir, name))
		return -1;
	struct stat dst, now;
	if (fstat(dir.get(), &dst) != 0)
		return -1;
	Kept *kept = nullptr;
	for (Kept &k : gKept)
		if (k.dirDev == dst.st_dev && k.dirIno == dst.st_ino && strcmp(k.name, name) == 0)
			kept = &k;
	if (kept && kept->checked && kept->fd >= 0 && !check) {
		*why = Refusal(kept->fd, path, name);
		if (*why) {
			errno = EINVAL;
			return -1;
		}
		return kept->fd;
	}
	if (kept && check)
		kept->checked = false;
	// Looked at without opening: a device or FIFO is never opened at all.
	if (fstatat(dir.get(), name, &now, AT_SYMLINK_NOFOLLOW) != 0)
		return -1;
	if (S_ISLNK(now.st_mode)) {
		*why = "it is a link";
		errno = ELOOP;
		return -1;
	}
	if (!S_ISREG(now.st_mode)) {
		*why = "it is not a regular file";
		errno = EINVAL;
		return -1;
	}

	struct stat st;
	if (kept && (fstat(kept->fd, &st) != 0 || st.st_dev != now.st_dev || st.st_ino != now.st_ino ||
		     st.st_nlink == 0)) {
		close(kept->fd);
		kept->fd = -1;
	}
	if (!kept || kept->fd < 0) {
		int fd = openat(dir.get(), name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
		if (fd < 0) {
			if (errno == ELOOP)
				*why = "it is a link";
			return -1;
		}
		if (kept) {
			kept->fd = fd;
		} else {
			try {
				gKept.push_back({dst.st_dev, dst.st_ino, {}, fd, false});
			} catch (const std::bad_alloc &) {
				QLOG(LOG_ERR, "out of memory keeping [%s] open", UPDTShowPath(path).text);
				close(fd);
				errno = ENOMEM;
				return -1;
			}
			kept = &gKept.back();
			strcpy(kept->name, name);
		}
	}
	// Judging may keep another file (the VERSION that bounds the archive),
	// which can move the kept entries.
	const size_t index = static_cast<size_t>(kept - gKept.data());
	const int fd = kept->fd;
	*why = Refusal(fd, path, name);
	if (*why) {
		errno = EINVAL;
		return -1;
	}
	if (check)
		gKept[index].checked = true;
	return fd;
}

} // namespace

int UPDTOpenPatchFile(const char *path)
{
	if (!path) {
		errno = EINVAL;
		return -1;
	}
	const char *why;
	int kept = KeptFd(path, &why, false);
	if (kept < 0)
		return -1;
	int fd = fcntl(kept, F_DUPFD_CLOEXEC, 0);
	if (fd >= 0 && lseek(fd, 0, SEEK_SET) != 0) {
		close(fd);
		return -1;
	}
	return fd;
}

int UPDTPatchFileSize(const char *path, off_t *size)
{
	struct stat st;
	if (UPDTIsCheckedPatchFile(path)) {
		qlibc::UniqueFd fd(UPDTOpenPatchFile(path));
		if (!fd || fstat(fd.get(), &st) != 0)
			return -1;
	} else if (stat(path, &st) != 0) {
		return -1;
	} else if (!S_ISREG(st.st_mode)) {
		errno = EINVAL;
		return -1;
	}
	*size = st.st_size;
	return 0;
}

bool UPDTIsCheckedPatchFile(const char *path)
{
	qlibc::UniqueFd dir;
	char name[NAME_MAX + 1];
	struct stat dst;
	if (!path || !OpenDirOf(path, dir, name) || fstat(dir.get(), &dst) != 0)
		return false;
	for (const Kept &k : gKept)
		if (k.checked && k.fd >= 0 && k.dirDev == dst.st_dev && k.dirIno == dst.st_ino && strcmp(k.name, name) == 0)
			return true;
	return false;
}

bool UPDTPatchFileName(char *dst, size_t size, int fd)
{
	int n = snprintf(dst, size, "/proc/self/fd/%d", fd);
	return fd >= 0 && n >= 0 && static_cast<size_t>(n) < size;
}

int UPDTCheckPatchFiles(int bootDevice)
{
	for (const PatchFile &f : kPatchFiles) {
		if (bootDevice && f.noBootDevice)
			continue;
		char path[4096];
		if (!UPDTJoinPath(path, sizeof(path), UPDTPatchDir(), f.name)) {
			QLOG(LOG_ERR, "the file [%s/%s] cannot be used: path too long", gszUpdaterDir, f.name);
			return UPDT_ERR_PATCH_VERSION;
		}
		const char *why;
		if (KeptFd(path, &why, true) >= 0 || (!why && errno == ENOENT))
			continue;
		QLOG(LOG_ERR, "the file [%s] cannot be used: %s", UPDTShowPath(path).text, why ? why : strerror(errno));
		return UPDT_ERR_PATCH_VERSION;
	}
	return UPDT_OK;
}

int UPDTCopyPatchFile(const char *path, const char *target)
{
	qlibc::UniqueFd in(UPDTOpenPatchFile(path));
	if (!in) {
		QLOG(LOG_ERR, "cannot read [%s] [%m]", path);
		return 1;
	}
	return UPDTCopyOpenFile(in.get(), path, target);
}

int UPDTCopyOpenFile(int in, const char *path, const char *target)
{
	struct stat st;
	mode_t mode = fstat(in, &st) == 0 ? (st.st_mode & 0777) : 0644;
	// cp -f: what stands at the target and cannot be written is replaced.
	const int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
	qlibc::UniqueFd out(open(target, flags, mode));
	if (!out || fstat(out.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
		out.reset();
		unlink(target);
		out.reset(open(target, flags | O_EXCL, mode));
	}
	if (!out || ftruncate(out.get(), 0) != 0) {
		QLOG(LOG_ERR, "cannot write [%s] [%m]", target);
		return 1;
	}
	char buf[65536];
	for (;;) {
		ssize_t n = UPDTReadAll(in, buf, sizeof(buf));
		if (n < 0) {
			QLOG(LOG_ERR, "cannot read [%s] [%m]", path);
			return 1;
		}
		if (n == 0)
			break;
		if (!UPDTWriteAll(out.get(), buf, static_cast<size_t>(n))) {
			QLOG(LOG_ERR, "cannot write [%s] [%m]", target);
			return 1;
		}
	}
	if (close(out.release()) != 0) {
		QLOG(LOG_ERR, "cannot write [%s] [%m]", target);
		return 1;
	}
	return 0;
}
