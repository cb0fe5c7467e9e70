/*
 * Frees each row of a table list in turn; NULL does nothing.
 */
#include <cstdlib>

#include "quorsdk/volume.h"

extern "C" void QUORVolumeTableFree(VolumeTableRow *list)
{
	while (list) {
		VolumeTableRow *next = list->next;
		free(list);
		list = next;
	}
}
