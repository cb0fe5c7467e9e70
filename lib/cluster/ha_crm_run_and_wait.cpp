/*
 * Runs the command argv (argv[0] the program) up to five times, 3 seconds apart, and stops as soon
 * as check(name) equals expected. It returns 1 then, and 0 on bad arguments or after the fifth
 * miss, which follows four pauses of 12 seconds in all.
 */
#include <unistd.h>

#include "ha_internal.h"
#include "qlibc/error.h"
#include "qlibc/proc.h"
#include "quorha/ha_crm.h"

namespace {
constexpr int kPasses = 5;
constexpr unsigned kPause = 3; // seconds between passes
} // namespace

extern "C" int HACrmRunAndWait(const char *name, int (*check)(const char *), int expected, char *const argv[])
{
	if (!name || !check || !argv || !argv[0]) {
		QLIBCErrorSet(QLIBC_ERR_BAD_PARAMETERS, "libcrm", __LINE__);
		return 0;
	}
	for (int pass = 1;; ++pass) {
		// The command's own status says nothing; the check decides.
		QLIBCExecv(argv[0], argv, 1);
		if (check(name) == expected)
			return 1;
		if (pass == kPasses)
			break;
		sleep(kPause);
	}
	HA_LOG(ERROR, "libcrm", "check %s timeout", name);
	return 0;
}
