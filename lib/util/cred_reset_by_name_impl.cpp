#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <string>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/cred.h"
#include "raii.h"

extern "C" int ResetCredentialsByNameImpl(const char *name, bool effective_only)
{
	if (!name) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: name shall NOT be NULL");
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
	int rc = getpwnam_r(name, &pw, buf.get(), static_cast<size_t>(size), &found);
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
