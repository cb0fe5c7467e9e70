/*
 * Keeps the last recorded error code, source file and line for each thread; the getters read only
 * the caller's copy, which starts at code 0.
 */
#include "qlibc/error.h"

namespace {
thread_local QLIBCErrorState tlsError = {0, nullptr, 0};
}

extern "C" void QLIBCErrorSet(int code, const char *file, int line)
{
	tlsError.code = code;
	tlsError.file = file;
	tlsError.line = line;
}

extern "C" int QLIBCErrorGet(void)
{
	return tlsError.code;
}

extern "C" const char *QLIBCErrorGetFile(void)
{
	return tlsError.file;
}

extern "C" int QLIBCErrorGetLine(void)
{
	return tlsError.line;
}
