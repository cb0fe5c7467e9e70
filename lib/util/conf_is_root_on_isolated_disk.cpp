/*
 * Asks QLIBCConfKeyIsYes about root_on_isolated_disk and leaves repeat calls to the Get of gCache.
 */
#include "feature_cache_internal.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
constinit qlibc::FeatureTriState gCache;
}

extern "C" int QLIBCConfIsRootOnIsolatedDisk(void)
{
	return gCache.Get([] { return QLIBCConfKeyIsYes("root_on_isolated_disk"); });
}
