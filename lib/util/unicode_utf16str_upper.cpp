#include <cstdlib>

#include <unicode/ustring.h>

#include "qlibc/error.h"
#include "qlibc/unicode.h"

// Upper-cases into *buf; a result that does not fit (or fits without room for its
// NUL) grows *buf once to the exact size and is mapped again.
extern "C" int QLIBCUnicodeUtf16StrUpper(const UChar *src, UChar **buf, int capacity)
{
	if (!src || !buf || !*buf || capacity < 1) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t len = u_strToUpper(*buf, capacity, src, -1, "", &status);
	if (status == U_ZERO_ERROR && len < capacity)
		return len;
	if (status != U_BUFFER_OVERFLOW_ERROR && status != U_STRING_NOT_TERMINATED_WARNING) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNICODE);
		return -1;
	}
	if (len < 0 || len >= INT32_MAX) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNICODE);
		return -1;
	}
	auto *grown = static_cast<UChar *>(realloc(*buf, (static_cast<size_t>(len) + 1) * sizeof(UChar)));
	if (!grown) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	*buf = grown;
	status = U_ZERO_ERROR;
	len = u_strToUpper(*buf, len + 1, src, -1, "", &status);
	if (status != U_ZERO_ERROR) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNICODE);
		return -1;
	}
	return len;
}
