#include "feature_cache_internal.h"
#include "qlibc/feature.h"

namespace {
constinit qlibc::FeatureOnce gCache;
constexpr const char *kYes[] = {"yes"};
}

// Exactly "yes", case-sensitive, in a 512-byte buffer.
extern "C" int QLIBCConfSupportUart2(void)
{
	return gCache.Get([] { return qlibc::DefaultValueIsOneOf<512>("supportuart2", kYes); });
}
