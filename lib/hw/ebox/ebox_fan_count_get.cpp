/*
 * Returns the fan count of the model that UniqueGet names; -1 for no handle, a unit not ready, an
 * empty slot or an unknown model.
 */
#include "ebox_internal.h"

using namespace quorhw::ebox;

extern "C" int EBoxFanCountGet(EBoxHandle *handle)
{
	if (!handle || RecoveryCheck(handle) != Recovery::kReady || !handle->UniqueGet)
		return -1;
	const Model *m = ModelFindByName(handle->UniqueGet(handle));
	return m ? m->fans : -1;
}
