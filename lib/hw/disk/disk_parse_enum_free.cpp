/*
 * Frees a table's record array and clears the pointer, so a repeated call frees nothing.
 */
#include <cstdlib>

#include "qlibc/log.h"
#include "quorhw/disk_action.h"

extern "C" int QUORDiskParseEnumFree(DiskActionTable *pTable)
{
	if (!pTable) {
		QLOG(LOG_ERR, "argument fail");
		return -1;
	}
	free(pTable->array);
	pTable->array = nullptr;
	return 0;
}
