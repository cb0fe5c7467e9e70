/*
 * Reads the unique value from the info file and maps it to a 9705 model name. It returns the
 * unknown model on a null handle or a failed read.
 */
#include "ebox_internal.h"
#include "qlibc/error.h"

extern "C" const char *EBox9705UniqueGet(EBoxHandle *handle)
{
	if (!handle) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return QUOR_EBOX_MODEL_UNKNOWN;
	}
	char unique[QUOR_EBOX_ID_SIZE];
	if (!EBoxInfoValueGet(SZK_EBOX_UNIQUE, handle->info_path, unique, sizeof(unique))) {
		QLIBC_ERR_RECORD(QLIBC_ERR_EXEC);
		return QUOR_EBOX_MODEL_UNKNOWN;
	}
	return quorhw::ebox::ModelName(unique, quorhw::ebox::Family::k9705);
}
