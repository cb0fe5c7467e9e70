/*
 * Takes effective root back, then resets credentials to pw. It returns 0 without resetting when
 * root cannot be regained.
 */
#include "cred_internal.h"
#include "qlibc/cred.h"

extern "C" int ResetCredentials(const struct passwd *pw, bool effective_only)
{
	if (!qlibc::RegainRoot("ResetCredentials"))
		return 0;
	return ResetCredentialsImpl(pw, effective_only);
}
