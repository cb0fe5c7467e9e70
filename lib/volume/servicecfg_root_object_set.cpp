/*
 * Writes a JSON object to a configuration file so that the target is replaced atomically. The
 * object is pretty-printed into a mkstemp file beside the target, set to 0644, fsynced and renamed
 * over the target; the directory is then fsynced so the rename also reaches the disk. TempFile
 * owns the descriptor and removes the temporary file on any return before Renamed is called.
 * QUORServiceCfgRootObjectSet only resolves the path for a service and layer type and hands the
 * work to the writer.
 */
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <libgen.h>
#include <sys/stat.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorsdk/fs.h"
#include "raii.h"
#include "servicecfg_internal.h"

namespace {

// Loops because write may store fewer bytes than asked for; EINTR is retried, and a zero or
// negative result fails instead of looping again.
bool WriteAll(int fd, const char *data, size_t len)
{
	while (len > 0) {
		ssize_t n = write(fd, data, len);
		if (n < 0 && errno == EINTR)
			continue;
		if (n <= 0)
			return false;
		data += n;
		len -= static_cast<size_t>(n);
	}
	return true;
}

// The temporary file goes with every failure before the rename.
class TempFile {
public:
	// mkstemp replaces the trailing XXXXXX of path in place, so path_ holds the real name and the
	// buffer must outlive the object.
	explicit TempFile(char *path) : path_(path), fd_(mkstemp(path)) {}
	~TempFile()
	{
		// Unlinks only when a file was opened and not yet renamed; after the rename that name no
		// longer exists.
		if (fd_ && !renamed_)
			unlink(path_);
	}
	TempFile(const TempFile &) = delete;
	TempFile &operator=(const TempFile &) = delete;
	int fd() const { return fd_.get(); }
	explicit operator bool() const { return static_cast<bool>(fd_); }
	void Renamed() { renamed_ = true; }

private:
	const char *path_;
	qlibc::UniqueFd fd_;
	bool renamed_ = false;
};

} // namespace

extern "C" int QUORServiceCfgObjectWriteFile(const char *szPath, json_object *pObj)
{
	const char *failed = !szPath ? "((void *)0) != szPath" : !pObj ? "NULL != pObj" : nullptr;
	if (failed) {
		QLOG(LOG_ERR, "Invaild Argument (%s)=[%d]\n", failed, 0);
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// dirname may modify its argument, so it works on a copy, and dir points into that copy until
	// return.
	qlibc::UniqueMalloc<char> copy(strdup(szPath));
	const char *dir = copy ? dirname(copy.get()) : nullptr;
	if (!dir) {
		QLOG(LOG_ERR, "faild to get dir path [%s]", szPath);
		return -1;
	}
	// A directory that already exists is accepted through EEXIST.
	if (QUORFSMkdirP(dir, nullptr, 1, 0, 0, 0755) != 0 && errno != EEXIST) {
		QLOG(LOG_ERR, "QUORFSMkdirP(%s) failed. " QLIBC_ERR_FMT " (%m)", dir, QLIBC_ERR_ARGS);
		return -1;
	}
	char tmpPath[quorsdk::kServiceCfgPathSize];
	// Example: "/etc/svc.json" gives the template "/etc/svc.json.XXXXXX", which is in the same
	// directory, so the rename stays on one filesystem.
	int len = snprintf(tmpPath, sizeof(tmpPath), "%s.XXXXXX", szPath);
	if (len < 0 || static_cast<size_t>(len) >= sizeof(tmpPath)) {
		// A cut template would name a file somewhere else.
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	TempFile tmp(tmpPath);
	if (!tmp) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return -1;
	}
	const char *text = json_object_to_json_string_ext(pObj, JSON_C_TO_STRING_PRETTY);
	if (!text || !WriteAll(tmp.fd(), text, strlen(text))) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	// mkstemp creates the file as 0600; the wider mode is set before the file appears under the
	// real name.
	if (fchmod(tmp.fd(), 0644) != 0) {
		QLOG(LOG_ERR, "Fail to chmod [%s]. errno=%m", tmpPath);
		return -1;
	}
	// On disk before it replaces the old file: a power cut leaves one or the other.
	if (fsync(tmp.fd()) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	if (rename(tmpPath, szPath) != 0) {
		QLIBC_ERR_RECORD(QLIBC_ERR_RENAME);
		return -1;
	}
	// The temporary name is gone from here on, so the destructor must not unlink it.
	tmp.Renamed();
	// A failure here still returns -1 even though the target has already been replaced.
	qlibc::UniqueFd dirFd(open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
	if (!dirFd || fsync(dirFd.get()) != 0) {
		QLOG(LOG_ERR, "Fail to sync dir [%s]. errno=%m", dir);
		QLIBC_ERR_RECORD(QLIBC_ERR_WRITE);
		return -1;
	}
	return 0;
}

extern "C" int QUORServiceCfgRootObjectSet(const char *szServ, json_object *pObj, int type)
{
	if (!szServ || !pObj) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	char path[quorsdk::kServiceCfgPathSize];
	// The resolver picks the file from type, so the same call writes the base, override or runtime
	// layer.
	if (QUORServiceCfgConfigPathGet(type, szServ, path, sizeof(path)) != 0)
		return -1;
	return QUORServiceCfgObjectWriteFile(path, pObj);
}
