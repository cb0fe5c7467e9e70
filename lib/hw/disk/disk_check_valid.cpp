/*
 * Gives -1 for NULL, 1 for a path without "nvc" or a disk on the on-board card, and 0 for an
 * unknown adapter card.
 */
#include <cstring>

#include "qlibc/log.h"
#include "quorhw/disk_port.h"
#include "quorhw/m2card.h"

extern "C" int QUORDiskCheckValid(const char *szDisk)
{
	if (!szDisk) {
		QLOG(LOG_ERR, "device path should not be NULL");
		return -1;
	}
	if (!strstr(szDisk, "nvc"))
		return 1;
	const M2CardModelId card = QUORM2AdapterCardModelGet(szDisk);
	if (card == M2CARD_NOT_CARD) {
		QLOG(LOG_ERR, "%s is on unknown adapter card", szDisk);
		return 0;
	}
	if (card == M2CARD_ON_BOARD)
		return 1;
	const char *name = QUORM2AdapterCardNameGet(card);
	// Otherwise the card's SATA-support setting is the result, returned as is even when negative
	// (logged).
	const int supported = QUORExternalAdapterCardConf(name, SZK_ADAPTER_CARD_SUP_SATA);
	if (supported < 0)
		QLOG(LOG_ERR, "failed to get %s adapter card conf", name);
	return supported;
}
