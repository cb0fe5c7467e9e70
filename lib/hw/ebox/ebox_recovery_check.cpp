/*
 * Maps a handle's optional error-process hook to ready, recovering or failed; with no hook the
 * handle counts as ready.
 */
#include "ebox_internal.h"

namespace quorhw::ebox {

Recovery RecoveryCheck(EBoxHandle *handle)
{
	if (!handle->ErrorProcessGet)
		return Recovery::kReady;
	int recovering = 0;
	if (!handle->ErrorProcessGet(handle, &recovering))
		return Recovery::kFailed;
	return recovering ? Recovery::kRecovering : Recovery::kReady;
}

} // namespace quorhw::ebox
