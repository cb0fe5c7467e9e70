/*
 * The table is one calloc block, so a single free releases its header, buckets and strings.
 */
#include <cstdlib>

#include "qlibc/szhash.h"

extern "C" void QLIBCSzHashFree(SzHash *table)
{
	free(table);
}
