// The patch's disk-compatibility databases replace older installed ones
// before the pre-check judges the drives against the patch.
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <libgen.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/log.h"
#include "qlibc/proc.h"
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
// the installed name: a power cut must never leave an empty file there.
bool SettleTemporary(const char *tmp)
{
	qlibc::UniqueFd fd(open(tmp, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
	struct stat st;
	return fd && fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode) && fchown(fd.get(), 0, 0) == 0 &&
	       fchmod(fd.get(), 0644) == 0 && fsync(fd.get()) == 0;
}

// The rename made durable: until then a power cut may undo it.
bool SyncInstalledDir()
{
	qlibc::UniqueFd dir(open(UPDT_SZD_DISK_COMPATIBILITY, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	return dir && fsync(dir.get()) == 0;
}

// Puts from at to through a private name beside to, so that a failed move
// never leaves a half-copied file under the installed name. true on success;
// a failure is logged and leaves to as it was.
bool ReplaceFile(const char *from, const char *to)
{
	char tmp[kPathLen];
	int n = snprintf(tmp, sizeof(tmp), "%s.XXXXXX", to);
	bool ok = false;
	if (n > 0 && static_cast<size_t>(n) < sizeof(tmp)) {
		qlibc::UniqueFd fd(mkostemp(tmp, O_CLOEXEC));
		if (fd) {
			fd.reset();
			ok = UPDTMoveFile(from, tmp) == 0 && SettleTemporary(tmp) && rename(tmp, to) == 0;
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
bool InstallOne(const char *match)
{
	DiskDbPlan plan;
	const int r = UPDTPreCheckDiskDbPlan(match, &plan);
	if (r < 0)
		return false;
	if (r > 0)
		RemoveStaleTemporaries(plan.oldDb, plan.oldVersion);
	// The database first: until it is in place the old version stays, so the
	// next run tries again.
	if (r > 0 && ReplaceFile(plan.newDb, plan.oldDb))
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
	// Whoever built the archive, its files become root's, with the modes the
	// umask allows.
	const char *const argv[] = {"/bin/tar",	   "--no-same-owner", "--no-same-permissions", "-xf", checked, "-C",
				    patchDir, nullptr};
	int ret = UPDTRunWords(argv, UPDTOutput::Inherit, nullptr, fd.get());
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
	for (size_t i = 0; i < matches.gl_pathc; ++i)
		if (!InstallOne(matches.gl_pathv[i]))
			break;
	return 1;
}
