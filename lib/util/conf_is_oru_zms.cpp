#include "feature_cache_internal.h"
#include "qlibc/feature.h"

namespace {
constinit qlibc::FeatureOnce gCache;
constexpr const char *kYes[] = {"yes"};
}

// Exactly "yes", case-sensitive, in a 16-byte buffer.
extern "C" int QLIBCConfIsOruZms(void)
{
	return gCache.Get([] { return qlibc::DefaultValueIsOneOf<16>("oru_zms", kYes); });
}
