/*
 * Frees each record, its disk list, and the heap chip handles chained after its embedded handle.
 */
#include <cstdlib>

#include "ebox_host_internal.h"
#include "qlibc/szlist.h"

extern "C" void QUOREBoxHostInfoFree(EBoxHostInfo *list)
{
	while (list) {
		EBoxHostInfo *next = list->next;
		QLIBCSzListFree(list->disks);
		quorhw::ebox::EBoxHandleChainFree(list->handle.next);
		free(list);
		list = next;
	}
}
