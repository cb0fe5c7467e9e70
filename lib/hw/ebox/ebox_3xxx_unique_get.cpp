/*
 * Reads the unique value from the info file and maps it to a 3xxx model name. It returns the
 * unknown model on a null handle or a failed read.
 */
#include "ebox_internal.h"

extern "C" const char *EBox3xxxUniqueGet(EBoxHandle *handle)
{
	if (!handle)
		return QUOR_EBOX_MODEL_UNKNOWN;
	char unique[QUOR_EBOX_ID_SIZE];
	if (!EBoxInfoValueGet(SZK_EBOX_UNIQUE, handle->info_path, unique, sizeof(unique)))
		return QUOR_EBOX_MODEL_UNKNOWN;
	return quorhw::ebox::ModelName(unique, quorhw::ebox::Family::k3xxx);
}
