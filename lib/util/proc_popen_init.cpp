#include <pthread.h>

#include "proc_popen_internal.h"
#include "qlibc/pipe.h"

// The list lives in this file together with the start-up registration: every
// pipe user references the list, so a static link always keeps the constructor.
QLIBCPopenEntry *qlibc::gPopenList = nullptr;

// A child forked while another thread held the list lock starts with it free.
extern "C" void QLIBCProcPopenInit(void)
{
	pthread_atfork(nullptr, nullptr, QLIBCProcPopenUnlock);
}

namespace {

__attribute__((constructor)) void PopenStartup()
{
	QLIBCProcPopenInit();
}

} // namespace
