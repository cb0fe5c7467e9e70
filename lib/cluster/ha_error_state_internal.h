// The utility error state as the cluster log shows it after a failed call.
#ifndef QUORHA_HA_ERROR_STATE_INTERNAL_H
#define QUORHA_HA_ERROR_STATE_INTERNAL_H

#include "qlibc/error.h"

// "[0x%04X %s:%d]" with code, source file and line.
#define HA_ERR_STATE_FORMAT "[0x%04X %s:%d]"
#define HA_ERR_STATE_ARGS QLIBCErrorGet(), (QLIBCErrorGetFile() ? QLIBCErrorGetFile() : ""), QLIBCErrorGetLine()

#endif
