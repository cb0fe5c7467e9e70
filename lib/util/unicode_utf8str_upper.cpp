/*
 * Writes the upper-cased form of a UTF-8 string into dst and returns its length in bytes,
 * converting UTF-8 to UTF-16, upper-casing there and converting back to UTF-8. The length is
 * returned even when dst is too small or dstlen is 0, so a caller can ask for the size first. In
 * that case dst only gets an empty string, if it has room for one. A return of -1 reports failure
 * with the error recorded.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unicode/ustring.h>

#include "qlibc/error.h"
#include "qlibc/unicode.h"
#include "raii.h"

extern "C" int QLIBCUnicodeUtf8StrUpper(const char *src, char *dst, int dstlen)
{
	if (!src || dstlen < 0 || (!dst && dstlen > 0)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	const size_t len = strlen(src);
	if (len == 0) {
		if (dstlen > 0)
			dst[0] = '\0';
		return 0;
	}
	if (len > (INT32_MAX - 1) / 6) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	const int32_t cap = static_cast<int32_t>(2 * len + 1);
	qlibc::UniqueMalloc<UChar> wide(static_cast<UChar *>(malloc(static_cast<size_t>(cap) * sizeof(UChar))));
	qlibc::UniqueMalloc<UChar> upper(static_cast<UChar *>(malloc(static_cast<size_t>(cap) * sizeof(UChar))));
	if (!wide || !upper) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t wideLen = 0;
	u_strFromUTF8(wide.get(), cap, &wideLen, src, static_cast<int32_t>(len), &status);
	if (status != U_ZERO_ERROR || wideLen >= cap) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNICODE);
		return -1;
	}
	UChar *raw = upper.release();
	const int upperLen = QLIBCUnicodeUtf16StrUpper(wide.get(), &raw, cap);
	upper.reset(raw);
	if (upperLen < 0)
		return -1;

	// Each UTF-16 unit takes at most 3 UTF-8 bytes; size for the mapped text.
	const size_t outCap = static_cast<size_t>(upperLen) * 3 + 1;
	if (outCap > INT32_MAX) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNICODE);
		return -1;
	}
	qlibc::UniqueMalloc<char> out(static_cast<char *>(malloc(outCap)));
	if (!out) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return -1;
	}
	status = U_ZERO_ERROR;
	int32_t outLen = 0;
	u_strToUTF8(out.get(), static_cast<int32_t>(outCap), &outLen, upper.get(), upperLen, &status);
	if (status != U_ZERO_ERROR || outLen >= static_cast<int32_t>(outCap)) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNICODE);
		return -1;
	}
	// The copy takes outLen + 1 bytes including the NUL, so outLen must be below dstlen; an outLen
	// of 4 fits a dstlen of 5 but not 4.
	if (dstlen > 0) {
		if (outLen < dstlen)
			memcpy(dst, out.get(), static_cast<size_t>(outLen) + 1);
		else
			dst[0] = '\0';
	}
	return outLen;
}
