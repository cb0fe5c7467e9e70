// Pure steps of the board controller operations (not installed): what goes
// into the driver's blocks, apart from the device they go to.
#ifndef QUORHW_BOARD_INTERNAL_H
#define QUORHW_BOARD_INTERNAL_H

#include "quorhw/board.h"

namespace quorhw::board {

// An enabled schedule the driver may take: count 0-100, every counted entry
// a valid time of day.
bool IsValidEnabledSchedule(const AutoPowerOnSchedule *s);

// The block for the driver: a disabled schedule as given; an enabled one
// (valid, see above) rebuilt with its entries moved from local time to UTC,
// utcOffsetSeconds being seconds west of UTC (what `timezone` holds).
void ScheduleBlock(const AutoPowerOnSchedule *in, long utcOffsetSeconds, AutoPowerOnSchedule *out);

// The control block: code, len and at most 127 bytes of text (up to its NUL),
// the rest zero.
void FillControlCmd(ExternalControlCmd *cmd, int code, int len, const char *text);

} // namespace quorhw::board

#endif
