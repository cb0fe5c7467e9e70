/* Utility library: everything. */
#ifndef QLIBC_QLIBC_H
#define QLIBC_QLIBC_H

#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/str.h"

#endif
