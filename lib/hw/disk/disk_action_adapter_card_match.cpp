/*
 * Tests the name of the adapter card holding a disk against an extended regular expression: 1 on a
 * match, else 0.
 */
#include <regex.h>

#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_action.h"
#include "quorhw/m2card.h"

extern "C" int QUORDiskActionAdapterCardMatch(const char *szDiskPath, const char *szPattern)
{
	if (!szDiskPath || !szPattern) {
		QLOG(LOG_ERR, "Invalid arguments");
		return 0;
	}
	// An empty pattern matches any disk, even one on no card, since the card lookup is skipped.
	if (szPattern[0] == '\0')
		return 1;
	const M2CardModelId card = QUORM2AdapterCardModelGet(szDiskPath);
	if (card == M2CARD_NOT_CARD)
		return 0;
	const char *name = QUORM2AdapterCardNameGet(card);
	if (!name)
		return 0;
	return QUORDiskRegexMatch(name, szPattern, REG_EXTENDED, REG_NOTEOL, 0);
}
