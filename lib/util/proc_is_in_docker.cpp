/*
 * Returns 1 when the first line of /proc/<pid>/cgroup contains "docker", and 0 when the file
 * cannot be opened, is empty or lacks that word.
 */
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qlibc/proc.h"
#include "raii.h"

extern "C" int QLIBCProcIsInDocker(pid_t pid)
{
	char path[64];
	snprintf(path, sizeof(path), "/proc/%d/cgroup", static_cast<int>(pid));
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp)
		return 0;
	char *line = nullptr;
	size_t cap = 0;
	ssize_t n = getline(&line, &cap, fp.get());
	qlibc::UniqueMalloc<char> owner(line);
	return n > 0 && strstr(line, "docker") ? 1 : 0;
}
