#include "quorsdk/volume.h"

// Selection sort exchanging nodes in place: where equal numbers end up follows
// from the order of the exchanges, so it is kept as it is.
extern "C" VolumeInfo *QUORVolumeMountVolInfoSort(VolumeInfo *list)
{
	if (!list || !list->next)
		return list;
	VolumeInfo *head = list;
	for (VolumeInfo **pos = &head; *pos; pos = &(*pos)->next) {
		for (VolumeInfo **scan = &(*pos)->next; *scan; scan = &(*scan)->next) {
			VolumeInfo *a = *pos;
			VolumeInfo *b = *scan;
			if (b->vol_num >= a->vol_num)
				continue;
			if (scan == &a->next) {
				// Neighbours: b moves in front of a.
				a->next = b->next;
				b->next = a;
				*pos = b;
				scan = &b->next;
			} else {
				VolumeInfo *after = a->next;
				a->next = b->next;
				b->next = after;
				*pos = b;
				*scan = a;
			}
			// scan now links to a at b's old place; the scan goes on after it.
		}
	}
	return head;
}
