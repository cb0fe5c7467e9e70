/*
 * Releases a list's single block; NULL does nothing, as with free.
 */
#include <cstdlib>

#include "qlibc/szlist.h"

extern "C" void QLIBCSzListFree(SzList *list)
{
	free(list);
}
