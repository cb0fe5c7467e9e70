#include "feature_marker_internal.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

namespace {
int gDualHead = -1; // -1: not known yet
}

extern "C" int QLIBCConfSupportDualHead(void)
{
	if (gDualHead == 0 || gDualHead == 1)
		return gDualHead;
	gDualHead = qlibc::FeatureMarkerAnswer(QLIBC_SZF_DUALHEAD_MARKER, QLIBC_SZF_NOT_DUALHEAD_MARKER,
					       QLIBC_SZF_QUORINFO_CONF_DEFAULT, "support_dual_head");
	return gDualHead;
}
