/*
 * Asks QLIBCConfKeyIsYes about support_quordrive_ability and leaves repeat calls to the Get of the
 * FeatureOnce gCache.
 */
#include "feature_cache_internal.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
constinit qlibc::FeatureOnce gCache;
}

extern "C" int QLIBCConfSupportQuordriveAbility(void)
{
	return gCache.Get([] { return QLIBCConfKeyIsYes("support_quordrive_ability"); });
}
