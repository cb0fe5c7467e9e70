#include "qlibc/log.h"
#include "quor_m2_adapter_card_internal.h"
#include "quorhw/m2card.h"

// Matches an already known PCI device directory against the card table; the first row to match
// wins, and ON_BOARD is returned when none does.
extern "C" M2CardModelId QUORM2AdapterCardModelGetByDir(const char *szDir)
{
	if (!szDir) {
		QLOG(LOG_ERR, "Bad Parameters");
		return M2CARD_NOT_CARD;
	}
	for (const auto &row : quorhw::m2card::kPciIdRows)
		if (QUORM2CardPciIdMatch(szDir, &row))
			return row.modelId;
	return M2CARD_ON_BOARD;
}
