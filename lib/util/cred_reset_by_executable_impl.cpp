#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/cred.h"
#include "raii.h"

extern "C" int ResetCredentialsByExecutableImpl(const char *path, bool follow_links)
{
	if (!path) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
		return 0;
	}
	struct stat st;
	if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", path, strerror(errno));
		return 0;
	}
	long size = sysconf(_SC_GETPW_R_SIZE_MAX);
	if (size <= 0)
		size = 16384;
	qlibc::UniqueMalloc<char> buf(static_cast<char *>(malloc(static_cast<size_t>(size))));
	if (!buf) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", size, strerror(errno));
		return 0;
	}
	struct passwd pw;
	struct passwd *found = nullptr;
	int rc = getpwuid_r(st.st_uid, &pw, buf.get(), static_cast<size_t>(size), &found);
	if (!found) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwuid(%d) [%s]", static_cast<int>(st.st_uid),
		       rc ? strerror(rc) : "UID not found");
		return 0;
	}
	// The program runs as the owner of its file.
	return ResetCredentialsImpl(&pw, ResetCredentialsIsEffectiveOnly(st.st_uid, st.st_gid));
}

int ResetCredentialsByExecutableImpl(const std::string &path, bool follow_links)
{
	return ResetCredentialsByExecutableImpl(path.c_str(), follow_links);
}
