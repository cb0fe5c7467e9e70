// The card identification table shared by the card model operations.
#ifndef QUORHW_QUOR_M2_ADAPTER_CARD_INTERNAL_H
#define QUORHW_QUOR_M2_ADAPTER_CARD_INTERNAL_H

#include "quorhw/m2card.h"

namespace quorhw::m2card {

// MC01 and MC02 share one switch; bits 7-10 of the config word at 0x420 tell them apart.
inline constexpr M2CardPciIdRow kPciIdRows[] = {
	{M2CARD_MC01, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 0},
	{M2CARD_MC02, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 1},
	{M2CARD_MC03, 8, 5, 2, "0x1b21", "0x2824", "0x7053", "0x2002", 0, 0, 0, 0},
	{M2CARD_MC04, -1, 5, -1, "0x1b21", "0x2824", "0x7053", "0x3001", 0, 0, 0, 0},
};

} // namespace quorhw::m2card

#endif
