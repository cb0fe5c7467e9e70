/*
 * Variadic front end to QLIBCPopenv. It counts the NULL-terminated argument list, builds an argv
 * of path, the arguments and a closing NULL, and frees that array once QLIBCPopenv returns.
 */
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

#include "qlibc/error.h"
#include "qlibc/pipe.h"

extern "C" FILE *QLIBCPopen(const char *path, const char *mode, const char *arg, ...)
{
	if (!path || !mode) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return nullptr;
	}
	size_t count = 0;
	va_list ap;
	va_start(ap, arg);
	// A null arg gives count 0 and argv {path, NULL}.
	for (const char *a = arg; a; a = va_arg(ap, const char *))
		++count;
	va_end(ap);

	// {path, arguments..., NULL}
	auto **argv = static_cast<char **>(calloc(count + 2, sizeof(char *)));
	if (!argv) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return nullptr;
	}
	argv[0] = const_cast<char *>(path);
	size_t i = 1;
	va_start(ap, arg);
	for (const char *a = arg; a; a = va_arg(ap, const char *))
		argv[i++] = const_cast<char *>(a);
	va_end(ap);

	FILE *fp = QLIBCPopenv(path, mode, argv);
	free(argv);
	return fp;
}
