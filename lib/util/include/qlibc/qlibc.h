/* Utility library: everything. */
#ifndef QLIBC_QLIBC_H
#define QLIBC_QLIBC_H

#include "qlibc/cksum.h"
#include "qlibc/cred.h"
#include "qlibc/error.h"
#include "qlibc/feature.h"
#include "qlibc/file.h"
#include "qlibc/keyvalue.h"
#include "qlibc/lock.h"
#include "qlibc/pipe.h"
#include "qlibc/proc.h"
#include "qlibc/str.h"
#include "qlibc/szhash.h"
#include "qlibc/szlist.h"
#include "qlibc/trust.h"
#include "qlibc/unicode.h"

#endif
