/*
 * Asks QLIBCConfKeyIsYes about support_multipath and leaves repeat calls to the Get of gCache.
 */
#include "feature_cache_internal.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
constinit qlibc::FeatureTriState gCache;
}

extern "C" int QLIBCConfSupportMultipath(void)
{
	return gCache.Get([] { return QLIBCConfKeyIsYes("support_multipath"); });
}
