/*
 * Walks the chain, saving next before each free so that freed memory is never read.
 */
#include <cstdlib>

#include "ebox_host_internal.h"

namespace quorhw::ebox {

void EBoxHandleChainFree(EBoxHandle *handle)
{
	while (handle) {
		EBoxHandle *next = handle->next;
		free(handle);
		handle = next;
	}
}

} // namespace quorhw::ebox
