/*
 * Drops name as QLIBCTrustFileDropAt does, but moves a non-empty foreign directory aside.
 */
#include "qlibc/trust.h"
#include "trust_internal.h"

extern "C" int QLIBCTrustFileFreeAt(int dir, const char *name)
{
	return qlibc::TrustFileDrop(dir, name, true);
}
