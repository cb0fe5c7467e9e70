/*
 * Regains effective root, then resets credentials to the owner of the executable at path. The
 * std::string overload forwards its c_str() to the C entry.
 */
#include <string>

#include "cred_internal.h"
#include "qlibc/cred.h"

extern "C" int ResetCredentialsByExecutable(const char *path, bool follow_links)
{
	// When root cannot be taken back, the lookup never runs and 0 is returned.
	if (!qlibc::RegainRoot("ResetCredentialsByExecutable"))
		return 0;
	return ResetCredentialsByExecutableImpl(path, follow_links);
}

int ResetCredentialsByExecutable(const std::string &path, bool follow_links)
{
	return ResetCredentialsByExecutable(path.c_str(), follow_links);
}
