#include <cstring>

#include "qlibc/error.h"
#include "qlibc/str.h"
#include "qlibc/szlist.h"
#include "raii.h"

extern "C" int QLIBCStrTok(const char *str, const char *delimiters, SzList **list)
{
	if (!str || !delimiters || !list || !*list) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	qlibc::UniqueMalloc<char> copy(strdup(str));
	if (!copy) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	int pushed = 0;
	char *cursor = copy.get();
	const char *token;
	while ((token = QLIBCStrSepNonEmpty(&cursor, delimiters)) != nullptr) {
		if (QLIBCSzListPush(list, token) < 0)
			return -1;
		++pushed;
	}
	return pushed;
}
