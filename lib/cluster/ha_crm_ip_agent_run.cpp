/*
 * Runs the IP address agent with "start" or "stop", with OCF_ROOT set to HA_CRM_OCF_ROOT for it.
 * It then puts back the caller's OCF_ROOT and returns 1 only when the agent exited 0.
 */
#include <cstdlib>
#include <string>

#include "ha_env_internal.h"
#include "ha_internal.h"
#include "qlibc/proc.h"
#include "quorha/ha_crm.h"

namespace {
// The agent keeps the caller's environment, so OCF_ROOT reaches it.
constexpr int kAgentFlags = QLIBC_PROC_FORK_NULL_STDIO | QLIBC_PROC_FORK_CLOSE_LOCKS | QLIBC_PROC_FORK_CHDIR_ROOT |
			    QLIBC_PROC_FORK_SETSID | QLIBC_PROC_FORK_RESET_NICE;
// The assert fixes the combined value, so a change to any flag shows at build time.
static_assert(kAgentFlags == 0xB3);
constexpr char kKey[] = "OCF_ROOT";
} // namespace

extern "C" int HACrmIPAgentRun(int stop)
{
	std::string saved;
	// had 0 means the variable existed and saved holds it; any other value, -1 included, counts as
	// absent.
	int had = HAEnvGet(kKey, &saved);
	if (had == -1)
		HA_LOG(WARN, "libcrm", "Failed to get env of key [%s]", kKey);
	// If the variable can't be set, the agent never runs and 0 is returned.
	if (setenv(kKey, HA_CRM_OCF_ROOT, 1) != 0) {
		HA_LOG(ERROR, "libcrm", "Failed to setenv [%s]", kKey);
		return 0;
	}
	const char *word = stop ? "stop" : "start";
	int status = QLIBCExecl(HA_CRM_IPADDR_AGENT_PATH, kAgentFlags, word, nullptr);
	if (status != 0)
		HA_LOG(ERROR, "libcrm", "Failed to %s IP, funcRet = %d", word, status);
	// When OCF_ROOT was absent before, or its read failed, it is removed; otherwise the saved
	// value is set again.
	if (had != 0) {
		if (unsetenv(kKey) != 0)
			HA_LOG(WARN, "libcrm", "Failed to unsetenv %s", kKey);
	} else if (setenv(kKey, saved.c_str(), 1) != 0) {
		HA_LOG(WARN, "libcrm", "Failed to setenv %s", kKey);
	}
	return status == 0 ? 1 : 0;
}
