/*
 * Parses "crm_node --list" lines into the names of the nodes not lost.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "ha_crm_internal.h"
#include "qlibc/str.h"
#include "qlibc/szlist.h"
#include "raii.h"

bool HACrmMemberListRead(FILE *fp, HACrmNodeSet *nodes) noexcept
{
	// One field list serves every line and is emptied before each split.
	qlibc::UniqueSzList fields(QLIBCSzListAlloc(1024));
	if (!fields)
		return false;
	bool ok = true;
	char *raw = nullptr;
	size_t cap = 0;
	try {
		while (getdelim(&raw, &cap, '\n', fp) >= 0) {
			QLIBCStrTrimSpace(raw, nullptr);
			if (raw[0] == '\0')
				continue;
			QLIBCSzListReset(fields.get());
			SzList *work = fields.release(); // the push may move the block
			int n = QLIBCStrSep(raw, " ", &work);
			fields.reset(work);
			// Example: "1 node1 member" adds node1, "2 node2 lost" is skipped, and "3 node3" has
			// two fields and is skipped.
			if (n != 3 || fields->count != 3)
				continue;
			const char *name = QLIBCSzListGet(fields.get(), 1);
			const char *state = QLIBCSzListGet(fields.get(), 2);
			if (!name || !*name || !state || !*state || strcmp(state, "lost") == 0)
				continue;
			// A bad_alloc from the insert ends the loop with false.
			nodes->insert(name);
		}
	} catch (const std::bad_alloc &) {
		ok = false;
	}
	free(raw);
	return ok && !ferror(fp);
}
