/*
 * Asks FeatureMarkerAnswer about support_dual_head in the default quorinfo conf. It passes the
 * dual-head and not-dual-head marker paths, and gCache's Get keeps the result for later calls in
 * this process.
 */
#include "feature_cache_internal.h"
#include "feature_marker_internal.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
constinit qlibc::FeatureTriState gCache;
}

// Also remembered across processes in the dual-head markers.
extern "C" int QLIBCConfSupportDualHead(void)
{
	return gCache.Get([] {
		return qlibc::FeatureMarkerAnswer(QLIBC_SZF_DUALHEAD_MARKER, QLIBC_SZF_NOT_DUALHEAD_MARKER,
						  QLIBC_SZF_QUORINFO_CONF_DEFAULT, "support_dual_head");
	});
}
