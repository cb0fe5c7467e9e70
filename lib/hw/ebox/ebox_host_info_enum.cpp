#include <cstdio>
#include <cstdlib>
#include <fnmatch.h>

#include "ebox_host_internal.h"

using namespace quorhw::ebox;

extern "C" int QUOREBoxHostInfoEnum(EBoxHostInfo **list)
{
	if (!list)
		return -1;
	// Whatever the caller left there is not ours to append to.
	*list = nullptr;
	struct dirent **names = nullptr;
	int n = ScsiHostScan(&names);
	if (n < 0)
		return -1;
	EBoxHostInfo **tail = list;
	for (int i = 0; i < n; ++i) {
		char name[256];
		snprintf(name, sizeof(name), "%s", names[i]->d_name);
		free(names[i]);
		if (fnmatch("host*", name, 0) != 0)
			continue;
		auto *info = static_cast<EBoxHostInfo *>(calloc(1, sizeof(EBoxHostInfo)));
		if (!info)
			continue;
		if (!EBoxHostInfoGet(name, info)) {
			QUOREBoxHostInfoFree(info);
			continue;
		}
		*tail = info;
		tail = &info->next;
	}
	free(names);
	EBoxHostInfo *merged = QUOREBoxHostInfoMerge(*list);
	if (!merged)
		return 0; // the raw records stay in *list for the caller to free
	QUOREBoxHostInfoFree(*list);
	*list = merged;
	int count = 0;
	for (EBoxHostInfo *p = merged; p; p = p->next)
		++count;
	return count;
}
