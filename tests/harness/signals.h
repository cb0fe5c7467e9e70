// Signal dispositions as a process can find them at its start.
#ifndef HARNESS_SIGNALS_H
#define HARNESS_SIGNALS_H

#include <csignal>
#include <sys/syscall.h>
#include <unistd.h>

namespace harness {

// Ignores sig the way a launcher that ignores it hands it over: exec keeps
// SIG_IGN and drops every flag, also those the C library adds whenever it
// installs an action itself (so sigaction cannot make this state).
inline bool IgnoreAsAfterExec(int sig)
{
	struct {
		void (*handler)(int);
		unsigned long flags;
		void (*restorer)();
		unsigned long mask;
	} k{SIG_IGN, 0, nullptr, 0};
	return syscall(SYS_rt_sigaction, sig, &k, nullptr, sizeof(k.mask)) == 0;
}

// A disposition as a test case names it.
struct Disposition {
	const char *name;
	void (*handler)(int);
	int flags;
	bool afterExec; // ignored as a launcher hands it over, without any flag
};

// Installs d for sig: handler and flags by sigaction, or as after exec.
inline bool SetDisposition(int sig, const Disposition &d)
{
	if (d.afterExec)
		return IgnoreAsAfterExec(sig);
	struct sigaction act {};
	act.sa_handler = d.handler;
	act.sa_flags = d.flags;
	sigemptyset(&act.sa_mask);
	return sigaction(sig, &act, nullptr) == 0;
}

} // namespace harness

#endif
