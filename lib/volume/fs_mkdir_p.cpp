#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/fs.h"
#include "raii.h"

namespace {

// Sets the umask to 0 while an exact mode is asked for; puts the old one back.
class UmaskGuard {
public:
	explicit UmaskGuard(bool exact) : exact_(exact), old_(exact ? umask(0) : 0) {}
	~UmaskGuard()
	{
		if (exact_)
			umask(old_);
	}
	UmaskGuard(const UmaskGuard &) = delete;
	UmaskGuard &operator=(const UmaskGuard &) = delete;

private:
	bool exact_;
	mode_t old_;
};

bool IsDir(const char *path)
{
	struct stat st;
	return stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

// Records code and keeps errno as the failing step left it.
void Fail(int code, int err)
{
	QLIBC_ERR_RECORD(code);
	errno = err;
}

struct Owner {
	bool change;
	uid_t uid;
	gid_t gid;
};

// Makes sure the prefix dir is a directory; 0, or -1 with errno and the error recorded.
int Step(const char *dir, bool last, int replace, mode_t perms, const Owner &owner)
{
	struct stat st;
	if (stat(dir, &st) == 0) {
		if (S_ISDIR(st.st_mode))
			return 0; // owner and mode stay as they are
		if (!replace) {
			Fail(last ? QLIBC_ERR_EXIST : QLIBC_ERR_NOT_DIR, last ? EEXIST : ENOTDIR);
			return -1;
		}
		unlink(dir); // a failure shows in mkdir below
	}
	if (mkdir(dir, perms) == 0) {
		if (owner.change) {
			// The directory stands either way: the owner change is best effort.
			[[maybe_unused]] int rc = chown(dir, owner.uid, owner.gid);
		}
		return 0;
	}
	int err = errno;
	if (err == EEXIST && IsDir(dir))
		return 0; // made by someone else meanwhile
	Fail(QLIBC_ERR_MKDIR, err);
	return -1;
}

} // namespace

extern "C" int QUORFSMkdirP(const char *path, const char **stop, int replace, int uid, int gid, int mode)
{
	if (!path || !*path) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", path ? "0 != *szPath" : "((void *)0) != szPath", 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		errno = EINVAL;
		return -1;
	}
	qlibc::UniqueMalloc<char> copy(strdup(path));
	if (!copy) {
		Fail(QLIBC_ERR_OUT_OF_MEMORY, ENOMEM);
		return -1;
	}
	UmaskGuard guard(mode != -1);
	mode_t perms = mode == -1 ? 0777 : static_cast<mode_t>(mode);
	Owner owner = {uid != -1 || gid != -1, uid == -1 ? geteuid() : static_cast<uid_t>(uid),
		       gid == -1 ? getegid() : static_cast<gid_t>(gid)};

	// Each "/" or the end closes a component; a leading "/" opens none.
	char *dir = copy.get();
	for (char *p = dir + (*dir == '/' ? 1 : 0);; ++p) {
		if (*p != '/' && *p != '\0')
			continue;
		char end = *p;
		bool last = end == '\0' || p[1] == '\0';
		*p = '\0';
		int ret = Step(dir, last, replace, perms, owner);
		*p = end;
		if (ret != 0 || last) {
			if (stop)
				*stop = path + (p - dir);
			return ret;
		}
	}
}
