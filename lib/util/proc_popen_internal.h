// The list of open pipes, shared by the pipe operations of the utility library.
#ifndef QLIBC_PROC_POPEN_INTERNAL_H
#define QLIBC_PROC_POPEN_INTERNAL_H

#include <signal.h>

#include "qlibc/pipe.h"

namespace qlibc {

// Head of the list of open streams, newest first; guarded by QLIBCProcPopenLock.
// Defined beside the start-up fork handler, so that every pipe user links both.
extern QLIBCPopenEntry *gPopenList;

// While a pipe child may still be running, an ignored SIGCHLD (SIG_IGN or
// SA_NOCLDWAIT) is lifted so that the kernel keeps the child's status for
// QLIBCPclose; the program itself starts with the lifted action, the default.
// Both are called with the list lock held.
void PopenSigchldHold();
void PopenSigchldRelease();

} // namespace qlibc

#endif
