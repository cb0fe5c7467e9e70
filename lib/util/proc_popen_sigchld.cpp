#include <csignal>
#include <cstring>

#include "proc_popen_internal.h"

namespace {

// Guarded by the pipe list lock.
int gHolders = 0;
bool gLifted = false;
struct sigaction gCallerAction;    // what the caller had set
struct sigaction gInstalledAction; // what we put in its place

bool Ignored(const struct sigaction &sa)
{
	if (sa.sa_flags & SA_NOCLDWAIT)
		return true;
	return !(sa.sa_flags & SA_SIGINFO) && sa.sa_handler == SIG_IGN;
}

// The flags a caller chooses. The C library adds flags of its own when it
// installs an action (the signal-return trampoline), which a read-back shows:
// an action that came through exec has none of them, so the read-back of the
// action put in its place never equals it whole.
constexpr int kCallerFlags =
	SA_NOCLDSTOP | SA_NOCLDWAIT | SA_SIGINFO | SA_ONSTACK | SA_RESTART | SA_NODEFER | SA_RESETHAND;

bool SameAction(const struct sigaction &a, const struct sigaction &b)
{
	if ((a.sa_flags & kCallerFlags) != (b.sa_flags & kCallerFlags))
		return false;
	if (a.sa_flags & SA_SIGINFO)
		return a.sa_sigaction == b.sa_sigaction;
	return a.sa_handler == b.sa_handler;
}

} // namespace

// With SIGCHLD ignored the kernel reaps a child the moment it exits and its status
// is lost, so the lift must cover the pipe's whole life, not just the wait.
void qlibc::PopenSigchldHold()
{
	if (gHolders++ > 0)
		return;
	struct sigaction cur;
	if (sigaction(SIGCHLD, nullptr, &cur) != 0 || !Ignored(cur))
		return;
	struct sigaction next = cur;
	next.sa_flags &= ~SA_NOCLDWAIT;
	if (!(next.sa_flags & SA_SIGINFO) && next.sa_handler == SIG_IGN)
		next.sa_handler = SIG_DFL;
	if (sigaction(SIGCHLD, &next, nullptr) != 0)
		return;
	gCallerAction = cur;
	gInstalledAction = next;
	gLifted = true;
}

void qlibc::PopenSigchldRelease()
{
	if (gHolders == 0 || --gHolders > 0 || !gLifted)
		return;
	gLifted = false;
	// A caller that chose another action meanwhile keeps it.
	struct sigaction cur;
	if (sigaction(SIGCHLD, nullptr, &cur) == 0 && SameAction(cur, gInstalledAction))
		sigaction(SIGCHLD, &gCallerAction, nullptr);
}
