/*
 * Frees a SmartInfoDebug list node by node: each node's six text fields, then the node itself.
 */
#include <cstdlib>

#include "quorhw/smart_read.h"

extern "C" void SmartInfoDebugListFree(SmartInfoDebug *pList)
{
	while (pList) {
		// The next pointer is saved before the node is freed.
		SmartInfoDebug *next = pList->next;
		free(pList->szField1);
		free(pList->szField2);
		free(pList->szField3);
		free(pList->szField4);
		free(pList->szField5);
		free(pList->szField6);
		free(pList);
		pList = next;
	}
}
