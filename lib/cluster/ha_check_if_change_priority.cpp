/*
 * Returns 1 when HA is running and the current process's program name starts with one of the
 * storage CGI worker prefixes, and 0 otherwise. Any failure to read the command line also yields
 * 0.
 */
#include <cstdio>
#include <cstring>
#include <unistd.h>

#include "ha_internal.h"
#include "qlibc/proc.h"
#include "quorha/ha_priority.h"
#include "quorha/ha_running.h"
#include "raii.h"

extern "C" int HACheckIfChangePriority(void)
{
	static constexpr char kUnit[] = "ha_check_if_change_priority";
	// Each prefix is matched only at the start of the program name.
	static const char *const kWorkerPrefixes[] = {
		"quorscgi_QUOR.Storage.CGI.",
		"quorscgi_QUOR.Core.Storage.",
	};
	if (HAIsRunning() == 0)
		return 0;
	char path[64] = {};
	snprintf(path, sizeof(path), "/proc/%d/cmdline", static_cast<int>(getpid()));
	qlibc::UniqueFile fp(fopen(path, "re"));
	if (!fp) {
		HA_LOG(ERROR, kUnit, "Failed to open %s", path);
		return 0;
	}
	char line[1024] = {};
	if (!QLIBCProcFgets(line, sizeof(line), fp.get())) {
		HA_LOG(ERROR, kUnit, "Failed to get cmdline");
		return 0;
	}
	fp.reset();
	// Arguments are separated by zero bytes: only the program name takes part.
	for (const char *prefix : kWorkerPrefixes)
		if (strncmp(line, prefix, strlen(prefix)) == 0)
			return 1;
	return 0;
}
