#include <cstdio>
#include <cstring>

#include "../../util/raii.h"
#include "qlibc/log.h"
#include "quorhw/m2card.h"

// Reads the first blank-separated word of a sysfs id file and returns 1 when it begins with the
// expected text, so a longer word with that prefix also matches.
extern "C" int QUORM2CardSysfsIdMatch(const char *szFile, const char *szExpected)
{
	if (!szFile || !szExpected) {
		QLOG(LOG_ERR, "Bad Parameters");
		return 0;
	}
	qlibc::UniqueFile fp(fopen(szFile, "re"));
	if (!fp)
		return 0;
	char word[32];
	if (fscanf(fp.get(), "%31s", word) != 1)
		return 0;
	return strncmp(word, szExpected, strlen(szExpected)) == 0 ? 1 : 0;
}
