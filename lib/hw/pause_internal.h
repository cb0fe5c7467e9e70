// Pauses of the hardware library that a caught signal does not cut short.
#ifndef QUORHW_PAUSE_INTERNAL_H
#define QUORHW_PAUSE_INTERNAL_H

namespace quorhw {

// CLOCK_MONOTONIC in nanoseconds.
long long MonotonicNs();

// Sleeps microseconds in full, against a monotonic deadline: a signal the
// caller catches meanwhile does not cut the pause short.
void PauseUs(long long microseconds);

} // namespace quorhw

#endif
