/*
 * Compares two UTF-8 strings ignoring case: each is converted to UTF-16 and upper-cased in fresh
 * buffers, and the two are then ordered by the collator that QLIBCUnicodeOpenCollator returns,
 * giving -1, 0 or 1. Any failure gives -2.
 */
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include <unicode/ucol.h>
#include <unicode/ustring.h>

#include "qlibc/error.h"
#include "qlibc/unicode.h"
#include "raii.h"

namespace {

using U16Buf = qlibc::UniqueMalloc<UChar>;

// UTF-8 to upper-cased UTF-16 in *out; false with the error recorded.
bool UpperUtf16(const char *utf8, U16Buf *out)
{
	const size_t len = strlen(utf8);
	// Working buffers hold 2 * len + 1 code units and must stay within int32_t.
	if (len > (INT32_MAX - 1) / 2) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return false;
	}
	// A 3-byte input gives cap 7, which bounds both the converted text and the upper-cased text.
	const int32_t cap = static_cast<int32_t>(2 * len + 1);
	U16Buf wide(static_cast<UChar *>(malloc(static_cast<size_t>(cap) * sizeof(UChar))));
	U16Buf upper(static_cast<UChar *>(malloc(static_cast<size_t>(cap) * sizeof(UChar))));
	if (!wide || !upper) {
		QLIBC_ERR_RECORD(QLIBC_ERR_OUT_OF_MEMORY);
		return false;
	}
	UErrorCode status = U_ZERO_ERROR;
	int32_t wideLen = 0;
	u_strFromUTF8(wide.get(), cap, &wideLen, utf8, static_cast<int32_t>(len), &status);
	// Filling all of cap leaves no room for a terminator, so it counts as a conversion error.
	if (status != U_ZERO_ERROR || wideLen >= cap) {
		QLIBC_ERR_RECORD(QLIBC_ERR_UNICODE);
		return false;
	}
	// The upper-casing call takes the buffer by address, and upper owns it again afterwards, even
	// when the call fails.
	UChar *raw = upper.release();
	const int rc = QLIBCUnicodeUtf16StrUpper(wide.get(), &raw, cap);
	upper.reset(raw);
	if (rc < 0)
		return false;
	*out = std::move(upper);
	return true;
}

} // namespace

// Collation order of the upper-cased texts: case differences compare equal.
extern "C" int QLIBCUnicodeUtf8StrCaseCmp(const char *a, const char *b)
{
	if (!a || !b) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -2;
	}
	UCollator *coll = QLIBCUnicodeOpenCollator();
	if (!coll)
		return -2;
	U16Buf upperA, upperB;
	if (!UpperUtf16(a, &upperA) || !UpperUtf16(b, &upperB))
		return -2;
	switch (ucol_strcoll(coll, upperA.get(), -1, upperB.get(), -1)) {
	case UCOL_LESS:
		return -1;
	case UCOL_EQUAL:
		return 0;
	default:
		return 1;
	}
}
