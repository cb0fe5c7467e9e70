#include <cstdio>
#include <cstring>

#include "../../util/raii.h"
#include "qlibc/error.h"
#include "qlibc/proc.h"
#include "quorhw/ebox.h"

extern "C" int QUORHwVersionGet(char *buf, int len)
{
	if (!buf)
		return -1;
	if (len < 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueFile fp(fopen(SZF_HW_VERSION, "re"));
	if (!fp)
		return -1;
	memset(buf, 0, static_cast<size_t>(len));
	if (!QLIBCProcFgets(buf, len, fp.get()))
		return -1;
	// Build suffixes from "-j" on are not part of the version.
	if (char *cut = strstr(buf, "-j"))
		*cut = '\0';
	return 0;
}
