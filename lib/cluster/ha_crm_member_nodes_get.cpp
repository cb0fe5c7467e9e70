#include <cstdlib>
#include <cstring>
#include <new>
#include <sys/wait.h>

#include "ha_crm_internal.h"
#include "ha_internal.h"
#include "qlibc/pipe.h"
#include "qlibc/str.h"
#include "qlibc/szlist.h"
#include "quorha/ha_crm.h"
#include "raii.h"

int HACrmMemberNodesGet(HACrmNodeSet *nodes) noexcept
{
	if (!nodes)
		return -1;
	qlibc::UniqueSzList fields(QLIBCSzListAlloc(1024));
	if (!fields)
		return -1;
	FILE *fp = QLIBCPopen(HA_CRM_NODE_PATH, "re", "--list", nullptr);
	if (!fp)
		return -1;
	HACrmNodeSet found;
	bool failed = false;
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
			if (n != 3 || fields->count != 3)
				continue;
			const char *name = QLIBCSzListGet(fields.get(), 1);
			const char *state = QLIBCSzListGet(fields.get(), 2);
			if (!name || !*name || !state || !*state || strcmp(state, "lost") == 0)
				continue;
			found.insert(name);
		}
	} catch (const std::bad_alloc &) {
		failed = true;
	}
	free(raw);
	if (ferror(fp))
		failed = true;
	if (QLIBCPclose(fp) != 0)
		failed = true;
	if (failed)
		return -1;
	nodes->swap(found);
	return static_cast<int>(nodes->size());
}
