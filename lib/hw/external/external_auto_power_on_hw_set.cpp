#include <cstring>
#include <ctime>
#include <sys/ioctl.h>
#include <unistd.h>

#include "qlibc/error.h"
#include "board_internal.h"
#include "quorhw/board.h"
#include "quorhw/disk.h"

namespace {

constexpr int kMinutesPerDay = 24 * 60;

// Seconds west of UTC now, daylight time included: what turns a local time
// of day into UTC.
long UtcOffsetSeconds()
{
	tzset();
	long offset = timezone;
	time_t now = time(nullptr);
	struct tm local;
	if (localtime_r(&now, &local) && local.tm_isdst > 0) {
		local.tm_isdst = 0;
		time_t standard = mktime(&local);
		if (standard != static_cast<time_t>(-1))
			offset -= static_cast<long>(standard - now);
	}
	return offset;
}

// Weekday bits moved by shift days, bit 6 wrapping to bit 0 and back.
uint8_t ShiftWeekdays(uint8_t days, int shift)
{
	uint8_t out = 0;
	for (int i = 0; i < 7; ++i)
		if (days & (1u << i))
			out |= static_cast<uint8_t>(1u << (((i + shift) % 7 + 7) % 7));
	return out;
}

} // namespace

namespace quorhw::board {

// The entries are used as indices into the block and the day table: reject what
// does not fit before anything reaches the driver.
bool IsValidEnabledSchedule(const AutoPowerOnSchedule *s)
{
	if (s->count < 0 || s->count > QUOR_AUTO_POWER_ON_MAX)
		return false;
	for (int i = 0; i < s->count; ++i)
		if (s->entries[i].hour > 23 || s->entries[i].minute > 59)
			return false;
	return true;
}

void ScheduleBlock(const AutoPowerOnSchedule *in, long utcOffsetSeconds, AutoPowerOnSchedule *out)
{
	if (!in->enabled) {
		memcpy(out, in, sizeof(*out));
		return;
	}
	memset(out, 0, sizeof(*out));
	out->count = in->count;
	out->enabled = in->enabled;
	// The offset's hours and minutes, each cut toward zero.
	const long offset = utcOffsetSeconds / 3600 * 60 + utcOffsetSeconds % 3600 / 60;
	for (int i = 0; i < in->count && i < QUOR_AUTO_POWER_ON_MAX; ++i) {
		const AutoPowerOnEntry &e = in->entries[i];
		long total = e.hour * 60 + e.minute + offset;
		// Floor division: the day before is -1, not 0.
		long shift = total >= 0 ? total / kMinutesPerDay : -((-total + kMinutesPerDay - 1) / kMinutesPerDay);
		total -= shift * kMinutesPerDay;
		out->entries[i].hour = static_cast<uint8_t>(total / 60);
		out->entries[i].minute = static_cast<uint8_t>(total % 60);
		out->entries[i].weekdays = ShiftWeekdays(e.weekdays, static_cast<int>(shift % 7));
	}
}

} // namespace quorhw::board

extern "C" int QUORExternalAutoPowerOnHwSet(const AutoPowerOnSchedule *schedule)
{
	if (!schedule || (schedule->enabled && !quorhw::board::IsValidEnabledSchedule(schedule))) {
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	int fd = QUORBiosOpen();
	if (fd < 0)
		return -1;
	// The request is read-write: the driver writes into a copy, never into the caller's block.
	AutoPowerOnSchedule block;
	quorhw::board::ScheduleBlock(schedule, schedule->enabled ? UtcOffsetSeconds() : 0, &block);
	if (ioctl(fd, QUOR_IOCTL_AUTO_POWER_ON_SET, &block) < 0) {
		close(fd);
		return -1;
	}
	QUORExternalHwExternalControl(
		schedule->enabled ? QUOR_CTL_AUTO_POWER_ON_ENABLED : QUOR_CTL_AUTO_POWER_ON_DISABLED, 0, nullptr, 3);
	close(fd);
	return 0;
}
