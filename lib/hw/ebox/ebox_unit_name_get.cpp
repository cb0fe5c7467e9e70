/*
 * Finds the host record whose disk list holds disk and writes that unit's name, model and
 * sequence, into buf. It returns the disk's position in that list, or -1.
 */
#include <cstdio>
#include <cstring>

#include "qlibc/szlist.h"
#include "quorhw/ebox.h"

extern "C" int QUOREBoxUnitNameGet(const char *disk, char *buf, int len, EBoxHostInfo *list)
{
	if (!disk || !buf || !list)
		return -1;
	for (EBoxHostInfo *r = list; r; r = r->next) {
		int pos = r->disks ? QLIBCSzListFind(r->disks, disk) : -1;
		if (pos < 0)
			continue;
		EBoxHandle *unit = &r->handle;
		const char *model = unit->UniqueGet ? unit->UniqueGet(unit) : QUOR_EBOX_MODEL_UNKNOWN;
		char name[32];
		snprintf(name, sizeof(name), "%s-%u", model, r->sequence);
		const size_t prefix = strlen(QUOR_EBOX_MODEL_PREFIX);
		// A name starting with the model prefix is shown without it.
		const char *shown = strncmp(name, QUOR_EBOX_MODEL_PREFIX, prefix) == 0 ? name + prefix : name;
		// With len 0 or less nothing is written, but the position is still returned.
		if (len > 0)
			snprintf(buf, static_cast<size_t>(len), "%s", shown);
		return pos;
	}
	return -1;
}
