#include <cerrno>
#include <ctime>

#include "pause_internal.h"

namespace quorhw {

long long MonotonicNs()
{
	struct timespec ts {};
	clock_gettime(CLOCK_MONOTONIC, &ts);
	return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void PauseUs(long long microseconds)
{
	// A signal the caller catches ends nanosleep early; the hardware still
	// needs the whole interval (a cut power-off press only toggles the unit).
	const long long deadline = MonotonicNs() + microseconds * 1000LL;
	for (;;) {
		const long long left = deadline - MonotonicNs();
		if (left <= 0)
			return;
		struct timespec ts {};
		ts.tv_sec = static_cast<time_t>(left / 1000000000LL);
		ts.tv_nsec = static_cast<long>(left % 1000000000LL);
		if (nanosleep(&ts, nullptr) == 0)
			return;
		if (errno != EINTR)
			return;
	}
}

} // namespace quorhw
