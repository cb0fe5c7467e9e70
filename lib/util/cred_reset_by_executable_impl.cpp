/*
 * Looks up the owner of the file at path and resets credentials to that user. It does not regain
 * root itself. Whether the reset is effective-only comes from the file's group, so for example a
 * file of group 1 gives an effective-only reset. Every failure is logged to the auth facility and
 * returns 0.
 */
#include <cerrno>
#include <cstring>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <syslog.h>

#include "cred_internal.h"
#include "qlibc/cred.h"

extern "C" int ResetCredentialsByExecutableImpl(const char *path, bool follow_links)
{
	if (!path) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: path shall NOT be NULL");
		return 0;
	}
	struct stat st;
	// Without follow_links, a symlink's own owner is used rather than its target's.
	if ((follow_links ? stat(path, &st) : lstat(path, &st)) != 0) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: stat(%s) [%s]", path, strerror(errno));
		return 0;
	}
	qlibc::PasswdBuffer buf = qlibc::AllocPasswdBuffer();
	if (!buf.data)
		return 0;
	struct passwd pw;
	struct passwd *found = nullptr;
	// found stays null both when the uid has no entry (rc 0) and on a lookup error (rc nonzero),
	// so the log names whichever happened.
	int rc = getpwuid_r(st.st_uid, &pw, buf.data.get(), buf.size, &found);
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
