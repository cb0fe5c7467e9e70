/*
 * Runs path with the given arguments after it as argv[0], and returns QLIBCExecv's result.
 */
#include "ha_crm_internal.h"
#include "qlibc/proc.h"

int HACrmExec(const char *path, std::initializer_list<const char *> args) noexcept
{
	const char *argv[16] = {path};
	if (args.size() > 15)
		return -1;
	size_t n = 1;
	for (const char *a : args)
		argv[n++] = a;
	argv[n] = nullptr;
	return QLIBCExecv(path, const_cast<char *const *>(argv), 1);
}
