/*
 * Checks the quorbios default value against the board ids in kVirtualIds through
 * DefaultValueIsOneOf with size parameter 16. Repeat calls go through gCache.
 */
#include "feature_cache_internal.h"
#include "qlibc/feature.h"

namespace {
constinit qlibc::FeatureOnce gCache;

// Board ids of the virtual platforms.
constexpr const char *kVirtualIds[] = {"vplata64", "vplatb64", "vplatc"};
}

extern "C" int QLIBCConfIsVirtualMachine(void)
{
	return gCache.Get([] { return qlibc::DefaultValueIsOneOf<16>("quorbios", kVirtualIds); });
}
