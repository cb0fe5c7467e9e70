// The patch's disk-compatibility databases replace older installed ones
// before the pre-check judges the drives against the patch.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <libgen.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "qlibc/trust.h"
#include "raii.h"
#include "updater.h"
#include "updater_exec_internal.h"
#include "updater_patch_files.h"
#include "updater_precheck_disk_db.h"

namespace {

constexpr size_t kPathLen = 1024;
constexpr size_t kNameLen = 128;
constexpr const char *kVersionExt = ".version";
constexpr const char *kDbExt = ".db";

struct GlobFree {
	void operator()(glob_t *g) const { globfree(g); }
};

bool IsRegularNoFollow(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0 && S_ISREG(st.st_mode);
}

// The decimal number in a version file: 1 read, 0 unreadable (logged). The
// patch's files come from an archive, so nothing but a regular file is read.
int ReadVersion(const char *path, long long *version)
{
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) {
		QLOG(LOG_ERR, "%s not exist", path);
		return 0;
	}
	qlibc::UniqueFile fp(fdopen(fd.get(), "r"));
	if (!fp) {
		QLOG(LOG_ERR, "%s not exist", path);
		return 0;
	}
	fd.release();
	if (fscanf(fp.get(), "%lld", version) != 1) {
		QLOG(LOG_ERR, "Fail to fscanf from %s", path);
		return 0;
	}
	return 1;
}

// The installed file is root's 0644 whatever the archive said (a file others
// could write would let them pin the database), and on disk before it takes
// the installed name: a power cut must never leave an empty file there. With
// size 0 or more, only a file of that many bytes (the archive's member) is
// taken: a cut one would stand under the new version, and no later run
// would replace it.
bool SettleTemporary(const char *tmp, const char *from, long long size)
{
	qlibc::UniqueFd fd(open(tmp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
		return false;
	if (size >= 0 && st.st_size != size) {
		QLOG(LOG_ERR, "%s has %lld bytes, %lld in the archive", from, static_cast<long long>(st.st_size), size);
		return false;
	}
	return fchown(fd.get(), 0, 0) == 0 && fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0;
}

// The rename made durable: until then a power cut may undo it.
bool SyncInstalledDir()
{
	qlibc::UniqueFd dir(open(UPDT_SZD_DISK_COMPATIBILITY, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	return dir && fsync(dir.get()) == 0;
}

// Puts from at to through a private name beside to, so that a failed move
// never leaves a half-copied file under the installed name; size as for
// SettleTemporary. true on success; a failure is logged and leaves to as it
// was.
bool ReplaceFile(const char *from, const char *to, long long size = -1)
{
	char tmp[kPathLen];
	int n = snprintf(tmp, sizeof(tmp), "%s.XXXXXX", to);
	bool ok = false;
	if (n > 0 && static_cast<size_t>(n) < sizeof(tmp)) {
		qlibc::UniqueFd fd(mkostemp(tmp, O_CLOEXEC));
		if (fd) {
			fd.reset();
			ok = UPDTMoveFile(from, tmp) == 0 && SettleTemporary(tmp, from, size) && rename(tmp, to) == 0;
			if (!ok)
				unlink(tmp);
			else
				ok = SyncInstalledDir();
		}
	}
	if (!ok)
		QLOG(LOG_ERR, "Fail to update %s with %s", to, from);
	return ok;
}

// A temporary of ReplaceFile for the installed file "<dir>/<base>": base, ".",
// and mkostemp's six letters and digits.
bool IsTemporaryOf(const char *entry, const char *base)
{
	size_t len = strlen(base);
	if (strncmp(entry, base, len) != 0 || entry[len] != '.' || strlen(entry + len + 1) != 6)
		return false;
	for (const char *c = entry + len + 1; *c; ++c)
		if (!((*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9')))
			return false;
	return true;
}

// A run killed between mkostemp and the rename leaves its temporary: the
// next install of the same names takes those away.
void RemoveStaleTemporaries(const char *db, const char *version)
{
	const char *dbBase = strrchr(db, '/');
	const char *versionBase = strrchr(version, '/');
	qlibc::UniqueFd dir(open(UPDT_SZD_DISK_COMPATIBILITY, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!dbBase || !versionBase || !dir)
		return;
	int listFd = fcntl(dir.get(), F_DUPFD_CLOEXEC, 0);
	DIR *list = listFd >= 0 ? fdopendir(listFd) : nullptr;
	if (!list) {
		if (listFd >= 0)
			close(listFd);
		return;
	}
	while (struct dirent *e = readdir(list)) {
		struct stat st;
		if ((IsTemporaryOf(e->d_name, dbBase + 1) || IsTemporaryOf(e->d_name, versionBase + 1)) &&
		    fstatat(dir.get(), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
			unlinkat(dir.get(), e->d_name, 0);
	}
	closedir(list);
}

bool FitsPath(int n)
{
	return n >= 0 && static_cast<size_t>(n) < kPathLen;
}

// ---- the archive's members ----

constexpr size_t kBlock = 512;
constexpr size_t kLongNameMax = 4096;
constexpr long long kNotRegular = -1;

// Sizes of the archive's members by name, as extraction leaves them: the
// last member of a name decides, and one that is no regular file counts as
// kNotRegular.
using MemberSizes = std::map<std::string, long long, std::less<>>;

// A numeric header field: octal digits (blanks and NULs around them), or
// base-256 with the high bit of its first byte set. false when it is neither
// or does not fit.
bool HeaderNumber(const unsigned char *field, size_t len, long long *value)
{
	unsigned long long v = 0;
	if (field[0] & 0x80) {
		if (field[0] & 0x40)
			return false; // negative
		v = field[0] & 0x3f;
		for (size_t i = 1; i < len; ++i) {
			if (v >> 55)
				return false;
			v = v << 8 | field[i];
		}
		*value = static_cast<long long>(v);
		return true;
	}
	size_t i = 0;
	while (i < len && field[i] == ' ')
		++i;
	size_t digits = 0;
	for (; i < len && field[i] >= '0' && field[i] <= '7'; ++i, ++digits) {
		if (v >> 60)
			return false;
		v = v << 3 | static_cast<unsigned>(field[i] - '0');
	}
	for (; i < len; ++i)
		if (field[i] != ' ' && field[i] != '\0')
			return false;
	if (!digits)
		return false;
	*value = static_cast<long long>(v);
	return true;
}

// The header's checksum: its bytes summed with the checksum field as blanks,
// taken as unsigned or (as some old writers did) signed.
bool HeaderSumMatches(const unsigned char *h)
{
	long long stored;
	if (!HeaderNumber(h + 148, 8, &stored))
		return false;
	long long sum = 0, signedSum = 0;
	for (size_t i = 0; i < kBlock; ++i) {
		const bool field = i >= 148 && i < 156;
		sum += field ? ' ' : h[i];
		signedSum += field ? ' ' : static_cast<signed char>(h[i]);
	}
	return sum == stored || signedSum == stored;
}

std::string Field(const unsigned char *field, size_t len)
{
	size_t n = 0;
	while (n < len && field[n])
		++n;
	return std::string(reinterpret_cast<const char *>(field), n);
}

// The name extraction gives: without leading "/" and "./".
std::string MemberName(std::string name)
{
	size_t i = 0;
	for (;;) {
		if (i < name.size() && name[i] == '/')
			++i;
		else if (name.compare(i, 2, "./") == 0)
			i += 2;
		else
			break;
	}
	return name.substr(i);
}

// The "path" and "size" records of an extended header.
void PaxRecords(const std::string &data, std::string *path, long long *size)
{
	size_t pos = 0;
	while (pos < data.size()) {
		size_t space = data.find(' ', pos);
		if (space == std::string::npos)
			return;
		char *end = nullptr;
		unsigned long long len = strtoull(data.c_str() + pos, &end, 10);
		if (end != data.c_str() + space || len <= space - pos + 1 || len > data.size() - pos)
			return;
		const std::string record = data.substr(space + 1, len - (space - pos) - 2); // without the newline
		pos += len;
		size_t eq = record.find('=');
		if (eq == std::string::npos)
			continue;
		const std::string key = record.substr(0, eq), value = record.substr(eq + 1);
		if (key == "path") {
			*path = value;
		} else if (key == "size") {
			errno = 0;
			unsigned long long v = strtoull(value.c_str(), &end, 10);
			if (!value.empty() && !*end && errno == 0 && v <= static_cast<unsigned long long>(LLONG_MAX))
				*size = static_cast<long long>(v);
		}
	}
}

bool ReadAt(int fd, void *buf, size_t len, long long offset)
{
	size_t done = 0;
	while (done < len) {
		ssize_t n = pread(fd, static_cast<char *>(buf) + done, len - done, offset + done);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		done += static_cast<size_t>(n);
	}
	return true;
}

// Walks the headers of the archive open at fd (plain, GNU and POSIX forms)
// to its end, or to the first header that cannot be read.
void WalkMembers(int fd, MemberSizes &sizes)
{
	struct stat st;
	if (fstat(fd, &st) != 0)
		return;
	const long long total = st.st_size;
	std::string longName, paxPath;
	long long paxSize = -1;
	unsigned char h[kBlock];
	for (long long pos = 0; pos + static_cast<long long>(kBlock) <= total;) {
		if (!ReadAt(fd, h, kBlock, pos))
			break;
		bool zero = true;
		for (unsigned char c : h)
			zero = zero && !c;
		long long size;
		if (zero || !HeaderSumMatches(h) || !HeaderNumber(h + 124, 12, &size))
			break;
		const long long data = pos + static_cast<long long>(kBlock);
		const char type = static_cast<char>(h[156]);
		// Links, devices, directories and FIFOs carry no data.
		const bool hasData = !(type >= '1' && type <= '6');
		if (hasData && size > total - data)
			break;
		const long long blocks = hasData ? (size + static_cast<long long>(kBlock) - 1) / kBlock : 0;
		if (type == 'L' || type == 'x') {
			if (size > static_cast<long long>(kLongNameMax) * 16)
				break;
			std::string text(static_cast<size_t>(size), '\0');
			if (!ReadAt(fd, text.data(), text.size(), data))
				break;
			if (type == 'L')
				longName = text.substr(0, text.find('\0'));
			else
				PaxRecords(text, &paxPath, &paxSize);
		} else if (type != 'g' && type != 'K') {
			std::string name;
			if (!paxPath.empty())
				name = paxPath;
			else if (!longName.empty())
				name = longName;
			else if (memcmp(h + 257, "ustar\0", 6) == 0 && h[345])
				name = Field(h + 345, 155) + "/" + Field(h, 100);
			else
				name = Field(h, 100);
			const bool regular = type == '0' || type == '\0' || type == '7';
			sizes[MemberName(name)] = regular ? (paxSize >= 0 ? paxSize : size) : kNotRegular;
			longName.clear();
			paxPath.clear();
			paxSize = -1;
		}
		pos = data + blocks * static_cast<long long>(kBlock);
	}
}

// The sizes of the archive's members; none when memory runs out (logged),
// so that nothing is installed unchecked.
MemberSizes ReadMemberSizes(int fd)
{
	MemberSizes sizes;
	try {
		WalkMembers(fd, sizes);
	} catch (const std::bad_alloc &) {
		QLOG(LOG_ERR, "out of memory reading the archive's members");
		sizes.clear();
	}
	return sizes;
}

// ---- one pre-check at a time ----

// Two pre-checks at once (two admin sessions) unpack over each other's files,
// and one installs what the other is still writing: the unpack and the
// install hold this lock. /run is root's alone, so no one else can take it.
qlibc::UniqueFd LockInstall()
{
	qlibc::UniqueFd fd(QLIBCTrustFileOpenAt(AT_FDCWD, UPDT_SZF_DISK_COMPATIBILITY_LOCK, O_RDONLY | O_CREAT, 0600));
	int ret = fd ? flock(fd.get(), LOCK_EX) : -1;
	while (ret != 0 && fd && errno == EINTR)
		ret = flock(fd.get(), LOCK_EX);
	if (ret != 0) {
		QLOG(LOG_ERR, "Failed to lock %s, err=%m", UPDT_SZF_DISK_COMPATIBILITY_LOCK);
		fd.reset();
	}
	return fd;
}

} // namespace

extern "C" int UPDTPreCheckDiskDbPlan(const char *match, DiskDbPlan *plan)
{
	if (!match || !plan)
		return -1;
	// Each path is logged even when an earlier one did not fit.
	plan->newDb[0] = plan->oldVersion[0] = plan->oldDb[0] = '\0';
	char file[kNameLen];
	char matchCopy[kPathLen];
	snprintf(matchCopy, sizeof(matchCopy), "%s", match);
	snprintf(file, sizeof(file), "%s", basename(matchCopy));
	char *ext = strstr(file, kVersionExt);
	if (!ext) {
		QLOG(LOG_ERR, "Failed to strstr");
		return -1;
	}
	*ext = '\0';
	qlibc::UniqueMalloc<char> name(strdup(file));
	qlibc::UniqueMalloc<char> dirCopy(strdup(match));
	if (!name || !dirCopy) {
		QLOG(LOG_ERR, "Failed to strdup, err=%m");
		return -1;
	}
	const char *dir = dirname(dirCopy.get());
	// A cut path would name another file.
	if (!FitsPath(snprintf(plan->newDb, sizeof(plan->newDb), "%s/%s%s", dir, name.get(), kDbExt)) ||
	    !FitsPath(snprintf(plan->oldVersion, sizeof(plan->oldVersion), "%s%s%s", UPDT_SZD_DISK_COMPATIBILITY,
			       name.get(), kVersionExt)) ||
	    !FitsPath(snprintf(plan->oldDb, sizeof(plan->oldDb), "%s%s%s", UPDT_SZD_DISK_COMPATIBILITY, name.get(),
			       kDbExt))) {
		QLOG(LOG_ERR, "Fail to update %s with %s", plan->oldDb, plan->newDb);
		return 0;
	}
	// Links or devices that the archive held are never installed.
	if (!IsRegularNoFollow(match)) {
		QLOG(LOG_ERR, "Fail to update %s with %s", plan->oldVersion, match);
		return 0;
	}
	struct stat st;
	if (lstat(plan->oldVersion, &st) == 0) {
		long long installed = 0, offered = 0;
		if (!ReadVersion(match, &offered) || !ReadVersion(plan->oldVersion, &installed) || installed >= offered)
			return 0;
	}
	if (!IsRegularNoFollow(plan->newDb)) {
		QLOG(LOG_ERR, "Fail to update %s with %s", plan->oldDb, plan->newDb);
		return 0;
	}
	return 1;
}

namespace {

// One database of the patch, named by its version file (a match of the glob).
// false stops the walk over the matches.
bool InstallOne(const char *match, const MemberSizes &members)
{
	DiskDbPlan plan;
	const int r = UPDTPreCheckDiskDbPlan(match, &plan);
	if (r < 0)
		return false;
	if (r == 0)
		return true;
	// The unpacked directory is the archive's: the database is the member of
	// its name there.
	char member[kPathLen];
	snprintf(member, sizeof(member), "%s%s", UPDT_SZD_DISK_COMPATIBILITY_PATCH, strrchr(plan.newDb, '/'));
	auto it = members.find(std::string_view(member));
	if (it == members.end() || it->second < 0) {
		QLOG(LOG_ERR, "%s is no file of the archive", member);
		QLOG(LOG_ERR, "Fail to update %s with %s", plan.oldDb, plan.newDb);
		return true;
	}
	RemoveStaleTemporaries(plan.oldDb, plan.oldVersion);
	// The database first: until it is in place the old version stays, so the
	// next run tries again.
	if (ReplaceFile(plan.newDb, plan.oldDb, it->second))
		ReplaceFile(match, plan.oldVersion);
	return true;
}

} // namespace

extern "C" int UPDTPreCheckDiskDbInstall(const char *patchDir)
{
	char archive[kPathLen];
	int n = snprintf(archive, sizeof(archive), "%s/%s", patchDir, UPDT_SZF_DISK_COMPATIBILITY_TAR);
	struct stat st;
	if (n < 0 || static_cast<size_t>(n) >= sizeof(archive) || lstat(archive, &st) != 0) {
		QLOG(LOG_ERR, "%s does not exist", archive);
		return 0;
	}
	// Checked as the run's own patch files are (a FIFO would hang tar for
	// ever), and tar reads the checked file, not whatever the name holds later.
	qlibc::UniqueFd fd(UPDTOpenPatchFile(archive));
	char checked[32];
	if (!fd || !UPDTPatchFileName(checked, sizeof(checked), fd.get())) {
		QLOG(LOG_ERR, "untar fail: %d", -1);
		return 0;
	}
	qlibc::UniqueFd lock = LockInstall();
	if (!lock) {
		QLOG(LOG_ERR, "untar fail: %d", -1);
		return 0;
	}
	// Whoever built the archive, its files become root's, with the modes the
	// umask allows.
	const char *const argv[] = {"/bin/tar",	   "--no-same-owner", "--no-same-permissions", "-xf", checked, "-C",
				    patchDir, nullptr};
	int ret = UPDTRunWords(argv, UPDTOutput::Inherit, nullptr, fd.get(), UPDT_PRECHECK_UNTAR_SECONDS);
	if (ret != 0) {
		QLOG(LOG_ERR, "untar fail: %d", ret);
		return 0;
	}
	char pattern[kPathLen];
	const bool fits = FitsPath(
		snprintf(pattern, sizeof(pattern), "%s/%s/*%s", patchDir, UPDT_SZD_DISK_COMPATIBILITY_PATCH, kVersionExt));
	glob_t matches{};
	if (!fits || glob(pattern, GLOB_NOSORT, nullptr, &matches) != 0) {
		globfree(&matches);
		QLOG(LOG_ERR, "fail to glob %s", pattern);
		return 1;
	}
	std::unique_ptr<glob_t, GlobFree> owner(&matches);
	// The file tar read, so the sizes are those of what it unpacked.
	const MemberSizes members = ReadMemberSizes(fd.get());
	for (size_t i = 0; i < matches.gl_pathc; ++i)
		if (!InstallOne(matches.gl_pathv[i], members))
			break;
	return 1;
}
