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

} // namespace harness

#endif
