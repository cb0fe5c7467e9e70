/*
 * Parses "crm_resource --locate" output into the set of node names.
 */
#include <cstdlib>
#include <cstring>
#include <new>

#include "ha_crm_internal.h"
#include "qlibc/str.h"

const char *HACrmLocateNodeName(const char *line, size_t *len) noexcept
{
	*len = 0;
	const char *colon = strchr(line, ':');
	// The name starts two characters after the colon; a shorter line holds none.
	if (!colon || colon[1] == '\0' || colon[2] == '\0')
		return nullptr;
	const char *name = colon + 2;
	*len = strcspn(name, " \t");
	return name;
}

bool HACrmLocateRead(FILE *fp, HACrmNodeSet *names) noexcept
{
	bool ok = true;
	char *raw = nullptr;
	size_t cap = 0;
	try {
		while (getdelim(&raw, &cap, '\n', fp) >= 0) {
			QLIBCStrTrimSpace(raw, nullptr);
			size_t len = 0;
			const char *name = HACrmLocateNodeName(raw, &len);
			// Empty names are skipped, and duplicates collapse in the set.
			if (name && len > 0)
				names->emplace(name, len);
		}
	} catch (const std::bad_alloc &) {
		ok = false;
	}
	// raw is freed after a bad_alloc as well.
	free(raw);
	// A stream error yields false even when names were added.
	return ok && !ferror(fp);
}
