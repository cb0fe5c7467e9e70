// Shared by the credential-reset operations of the utility library.
#ifndef QLIBC_CRED_INTERNAL_H
#define QLIBC_CRED_INTERNAL_H

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <syslog.h>
#include <unistd.h>

#include "qlibc/cred.h"
#include "raii.h"

namespace qlibc {

// Buffer of the reentrant user-database lookups: the size the system names, or
// 16384 bytes when it names none.
struct PasswdBuffer {
	UniqueMalloc<char> data;
	size_t size = 0;
};

// Empty (data null) after logging when the buffer cannot be allocated.
inline PasswdBuffer AllocPasswdBuffer()
{
	long size = sysconf(_SC_GETPW_R_SIZE_MAX);
	if (size <= 0)
		size = 16384;
	PasswdBuffer buf;
	buf.data.reset(static_cast<char *>(malloc(static_cast<size_t>(size))));
	if (!buf.data) {
		syslog(LOG_AUTH | LOG_ERR, "ERROR: malloc(%ld) [%s]", size, strerror(errno));
		return buf;
	}
	buf.size = static_cast<size_t>(size);
	return buf;
}

// The public resets first take effective root back (group first, then user);
// a refusal is logged with the public function's name.
inline bool RegainRoot(const char *caller)
{
	if (ResetCredentialsSetEffective(0, 0))
		return true;
	syslog(LOG_AUTH | LOG_ERR, "ERROR: You shall not pass by %s!", caller);
	return false;
}

} // namespace qlibc

#endif
