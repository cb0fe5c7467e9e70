#include "feature_marker_internal.h"
#include "qlibc/feature.h"
#include "qlibc/keyvalue.h"

// No in-process cache: the markers are looked at on every call.
extern "C" int QLIBCConfSystemdrRunning(void)
{
	return qlibc::FeatureMarkerAnswer(QLIBC_SZF_SYSTEMDR_RUNNING_MARKER, QLIBC_SZF_SYSTEMDR_NOT_RUNNING_MARKER,
					  QLIBC_SZF_QUORINFO_CONF, "runsystemdr");
}
