#include <atomic>

#include <unicode/ucol.h>

#include "qlibc/error.h"
#include "qlibc/unicode.h"

namespace {

// Opened once and kept for the life of the process; a failed open is retried next time.
std::atomic<UCollator *> gCollator{nullptr};

} // namespace

extern "C" UCollator *QLIBCUnicodeOpenCollator(void)
{
	UCollator *coll = gCollator.load(std::memory_order_acquire);
	if (coll)
		return coll;
	UErrorCode status = U_ZERO_ERROR;
	coll = ucol_open("", &status);
	if (U_FAILURE(status) || !coll) {
		if (coll)
			ucol_close(coll);
		QLIBC_ERR_RECORD(QLIBC_ERR_OPEN);
		return nullptr;
	}
	// Two first callers may race: keep whichever was stored first, close the other.
	UCollator *expected = nullptr;
	if (!gCollator.compare_exchange_strong(expected, coll, std::memory_order_acq_rel)) {
		ucol_close(coll);
		return expected;
	}
	return coll;
}
