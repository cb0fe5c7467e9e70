// Test side of the board stand-in (libfakeboard.so, preloaded into the process
// under test): the board driver /dev/quorbios and the port multipliers'
// register files. Every function but Preload runs inside the sandbox.
#ifndef FAKES_FAKEBOARD_CLIENT_H
#define FAKES_FAKEBOARD_CLIENT_H

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace harness {
class Sandbox;
}

namespace fakeboard {

constexpr const char *kDir = "/run/fakeboard";
constexpr const char *kBios = "/dev/quorbios";

// Host side, in harness::SetUpSandbox: preloads the stand-in into the test
// program (and its children) and binds a regular file at /dev/quorbios.
// alsoPreload: another library preloaded after it (a clock shifter, fakemtd).
void Preload(harness::Sandbox &box, const std::string &alsoPreload = "");

// ---- /dev/quorbios ----

// The 32-bit answer of the permission query (0x80044b29); 1 until set.
void SetPermission(int32_t answer);
// The 7 bytes the clock read (0xc0074b05) fills, binary: seconds, minutes,
// hours, weekday, day, month, year % 100. Until set: the local time then.
void SetClock(const std::array<uint8_t, 7> &bytes);

// One request on the board device, in order; also those a rule failed.
struct BiosCall {
	std::string op;     // "schedule", "control", "permit", "clock" or "ioctl" (any other)
	uint32_t request = 0;
	std::string bytes;  // schedule, control: the block as sent; permit, clock: as filled
	long result = 0;
	int err = 0;
};
std::vector<BiosCall> BiosCalls();
// The blocks of the schedule (308 bytes) and control (136 bytes) requests that
// succeeded, in order.
std::vector<std::string> Schedules();
std::vector<std::string> Controls();
// Permission queries asked, answered or failed.
int PermissionQueries();

// ---- Register files ----

enum class Chip { k9705, k3xxx };

// "/sys/class/scsi_host/host<N>/quor_pm_gpio".
std::string GpioPath(unsigned host);
// Makes host's register file a chip of that family (the file is created; every
// chip's latch starts again).
void AddChip(unsigned host, Chip chip);
// The value the chip answers for reg once a word latched it.
void SetRegister(unsigned host, int reg, uint32_t value);

// One access to a register file, in order.
struct GpioCall {
	std::string op;    // "open", "write", "read" or "ioctl"
	unsigned host = 0;
	long value = -1;   // write: the word; read: the register latched (-1 none); open: flags
	std::string text;  // write: the text taken; read: the answer
	long result = 0;
	int err = 0;
	bool unframed = false; // a 9705 select not entered from, or not left to, rest
};
std::vector<GpioCall> GpioCalls(unsigned host);
// The words the chip took, in order.
std::vector<uint32_t> Words(unsigned host);
// The register files read successfully (by the register latched), in order.
std::vector<int> Reads(unsigned host);
// True when every 9705 select in words (bit 9 clear, bit 8 set) comes right
// after a rest word (0x300 set) and is followed by one.
bool SelectsFramed(const std::vector<uint32_t> &words);

// ---- Both ----

// Replaces the fault rules (README.md); their call counters start again.
// OP: open read write ioctl schedule control permit clock
// DEVICE: /dev/quorbios, a register file's path, or "*"
// WHEN: N, N- or *
// ACTION: an errno name or number (EBUSY: a busy write, ETIMEDOUT: a read
// time-out); short=K (read, write); nogpio (read: no "gpio" line)
// Throws on a malformed rule.
void SetFaults(const std::string &rules);
void ClearJournal();

} // namespace fakeboard

#endif
