#include "qlibc/log.h"
#include "quorhw/m2card.h"

// Maps a card model id to its display name, or returns null with a log entry when the id is out of
// range.
extern "C" const char *QUORM2AdapterCardNameGet(M2CardModelId id)
{
	static const char *const kNames[] = {"MC01", "MC02", "MC03", "MC04", "ON-BOARD"};
	if (id < M2CARD_MC01 || id > M2CARD_ON_BOARD) {
		QLOG(LOG_ERR, "Bad Parameter m2cModelID: %d", id);
		return nullptr;
	}
	return kNames[id];
}
