#include "quorhw/ebox.h"

extern "C" int QUORDiskEBoxNameLookup(const char *disk, char *buf, int len)
{
	if (!disk || !buf)
		return -1;
	EBoxHostInfo *list = nullptr;
	int result = -1;
	// A name is looked up only when enumeration finds at least one host.
	if (QUOREBoxHostInfoEnum(&list) > 0)
		result = QUOREBoxUnitNameGet(disk, buf, len, list);
	// The list is freed on every path, even when it is still nullptr.
	QUOREBoxHostInfoFree(list);
	return result;
}
