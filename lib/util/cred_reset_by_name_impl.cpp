/*
 * Looks the name up with the reentrant getpwnam_r in a buffer from AllocPasswdBuffer, then hands
 * the entry to ResetCredentialsImpl; each failure gives 0.
 */
#include <cstring>
#include <pwd.h>
#include <string>
#include <syslog.h>

#include "cred_internal.h"
#include "qlibc/cred.h"

extern "C" int ResetCredentialsByNameImpl(const char *name, bool effective_only)
{
	if (!name) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: name shall NOT be NULL");
		return 0;
	}
	qlibc::PasswdBuffer buf = qlibc::AllocPasswdBuffer();
	if (!buf.data)
		return 0;
	struct passwd pw;
	struct passwd *found = nullptr;
	int rc = getpwnam_r(name, &pw, buf.data.get(), buf.size, &found);
	// found, not rc, decides: an unknown name leaves rc at 0 and found null, so the log says "Name
	// not found".
	if (!found) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: getpwnam(%s) [%s]", name, rc ? strerror(rc) : "Name not found");
		return 0;
	}
	return ResetCredentialsImpl(&pw, effective_only);
}

int ResetCredentialsByNameImpl(const std::string &name, bool effective_only)
{
	return ResetCredentialsByNameImpl(name.c_str(), effective_only);
}
