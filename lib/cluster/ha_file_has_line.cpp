/*
 * 1 when some line of the file, trimmed by QLIBCStrTrim, equals text exactly; 0 otherwise, for
 * NULL arguments or an unopenable file.
 */
#include <cstdio>
#include <cstring>
#include <fcntl.h>

#include "qlibc/str.h"
#include "quorha/ha_bind.h"
#include "raii.h"

extern "C" int HAFileHasLine(const char *path, const char *text)
{
	if (!path || !text)
		return 0;
	// Not blocking on a FIFO someone put in its place.
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_NONBLOCK | O_CLOEXEC));
	if (!fd)
		return 0;
	qlibc::UniqueFile fp(fdopen(fd.get(), "r"));
	if (!fp)
		return 0;
	// The stream now owns the descriptor; releasing keeps the guard from closing it too.
	fd.release();
	char chunk[1024];
	while (fgets(chunk, sizeof(chunk), fp.get())) {
		char trimmed[1024] = {};
		if (QLIBCStrTrim(chunk, trimmed, nullptr) <= 0)
			continue;
		if (strcmp(trimmed, text) == 0)
			return 1;
	}
	return 0;
}
