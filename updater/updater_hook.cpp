// Pre- and post-upgrade hook tables and their runner: each action runs in a
// child of its own so that a crashing or exiting action cannot take the run
// down with it.
#include <cerrno>
#include <cstdlib>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include "qlibc/keyvalue.h"
#include "qlibc/log.h"
#include "qlibc/proc.h"
#include "updater.h"
#include "updater_cluster_internal.h"
#include "updater_exec_internal.h"

namespace {

constexpr const char *kInstalledVersion = "/etc.defaults/VERSION";

uint32_t InstalledBuild()
{
	char text[16] = "";
	if (QLIBCFileGetKeyValue(kInstalledVersion, "buildnumber", text, sizeof(text), 0) <= 0) {
		QLOG(LOG_ERR, "Failed to get buildnum from %s", kInstalledVersion);
		return 0;
	}
	return static_cast<uint32_t>(strtoul(text, nullptr, 10));
}

} // namespace

extern "C" {

const HookEntry gPreHookTable[] = {
	{0, UPDTPreHookNop, UPDT_HOOK_HARD},
	{0, UPDTHAPreHookBuiltin, UPDT_HOOK_HARD},
	{0, UPDTHAPreHookPackage, UPDT_HOOK_HARD},
	{0, UPDTHACopyRemoteInfo, UPDT_HOOK_HARD},
	{23722, UpdateQuorPKIVaultKey, UPDT_HOOK_SOFT},
	{25000, UPDTSyncKPTISetting, UPDT_HOOK_HARD},
	{0, nullptr, 0},
};

const HookEntry gPostHookTable[] = {
	{0, UPDTPostHookNop, UPDT_HOOK_HARD},
	{0, nullptr, 0},
};

int UPDTPreHookNop(void)
{
	return 0;
}

int UPDTPostHookNop(void)
{
	return 0;
}

int UPDTHookForkExec(int (*action)(void))
{
	pid_t pid = QLIBCProcFork();
	if (pid < 0) {
		QLOG(LOG_ERR, "fork failed");
		return -1;
	}
	if (pid == 0) {
		// What the action's children start and leave behind, in a session of
		// its own too, comes here and ends with the action. Left out: what a
		// tool has a daemon start for it, and everything when this process is
		// killed itself.
		prctl(PR_SET_CHILD_SUBREAPER, 1);
		int r = action ? action() : 0;
		UPDTEndChildren();
		_exit(r); // no exit handlers, no second flush of the parent's buffers
	}
	int status = 0;
	pid_t r;
	while ((r = waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
	}
	if (r != pid)
		return -1;
	// A crashed action must not pass as a success.
	if (WIFSIGNALED(status))
		return 128 + WTERMSIG(status);
	return WEXITSTATUS(status);
}

int UPDTHookExecute(const HookEntry *entry, uint32_t build)
{
	if (!entry) {
		QLOG(LOG_ERR, "bad parameter");
		return -1;
	}
	if (entry->version != 0) {
		if (entry->version < build)
			return 0;
		QLOG(LOG_ERR, "execute hook action for version: %d", entry->version);
	}
	int r = UPDTHookForkExec(entry->action);
	if (r != 0) {
		QLOG(LOG_ERR, "failed to execute action: %d", entry->version);
		return r;
	}
	return 0;
}

int UPDTRunHooks(int pre)
{
	uint32_t build = InstalledBuild();
	if (pre == 1) {
		// One bound for them all: each child's own deadline alone lets a peer
		// slow at every step hold the upgrade for many minutes.
		long long end = UPDTNowMs() + UPDT_HA_PRE_HOOKS_SECONDS * 1000LL;
		UPDTHASetHooksEnd(end);
		for (const HookEntry *e = gPreHookTable; e->action; ++e) {
			if (UPDTNowMs() >= end) {
				QLOG(LOG_ERR, "pre-hooks did not end within %d seconds", UPDT_HA_PRE_HOOKS_SECONDS);
				return 255;
			}
			int r = UPDTHookExecute(e, build);
			if (r != 0 && e->type == UPDT_HOOK_HARD) {
				QLOG(LOG_ERR, "upgrade flow is interruptted by hard type pre-hook, err=%d", r);
				return r;
			}
		}
		return 0;
	}
	for (const HookEntry *e = gPostHookTable; e->action; ++e) {
		int r = UPDTHookExecute(e, build);
		if (r != 0)
			QLOG(LOG_ERR, "post-hook of version %d failed, err=%d", e->version, r);
	}
	return 0;
}

} // extern "C"
