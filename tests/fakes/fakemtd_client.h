// Test side of the flash stand-in (libfakemtd.so, preloaded into the process
// under test): lays out the MTD devices, sets fault rules, reads the journal.
// Every function here runs inside the sandbox.
#ifndef FAKES_FAKEMTD_CLIENT_H
#define FAKES_FAKEMTD_CLIENT_H

#include <cstdint>
#include <string>
#include <vector>

namespace harness {
class Sandbox;
}

namespace fakemtd {

// Files the stand-in reads, named by the variables set by Preload.
constexpr const char *kLayout = "/run/fakemtd/layout.json";
constexpr const char *kFaults = "/run/fakemtd/faults";
constexpr const char *kJournal = "/run/fakemtd/journal";

struct Device {
	std::string device;  // "/dev/mtd0"
	std::string name;    // partition name as /proc/mtd shows it ("RedBoot")
	uint32_t offset = 0; // flash address of the partition
	uint32_t size = 0;
	uint32_t erasesize = 0x10000;
	// A real MTD device (block2mtd in the VM): the kernel answers what it has,
	// the stand-in only lock, unlock, resize and fismodify. No file is made.
	bool kernel = false;
	// Behind the whole-device driver of /dev/mtd0 (its layout query, format
	// and partition requests): a write replaces bytes, no erase needed.
	bool managed = false;
};

// Host side, in harness::SetUpSandbox: preloads the stand-in into the test
// program (and its children) and points it at the files above.
void Preload(harness::Sandbox &box);
// The same, with another library preloaded after the stand-in (a clock shifter).
void Preload(harness::Sandbox &box, const std::string &alsoPreload);

// Writes the layout and makes each device but a kernel one a regular file at
// its path, size bytes of fill (flash reads 0xFF when erased).
void Install(const std::vector<Device> &devices, unsigned char fill = 0xFF);

// The device's bytes (a kernel device read to its end).
std::string Contents(const std::string &device);
// Replaces a file device's bytes from the start (the rest unchanged, size kept).
void Write(const std::string &device, const std::string &bytes, uint32_t offset = 0);

// Replaces the fault rules; their call counters start again. Rules, one per
// line or separated by ';':
//   OP DEVICE WHEN ACTION
// OP: open read write getinfo erase lock unlock resize fismodify getlayout format
// partition ioctl
// DEVICE: a device path or "*"
// WHEN: N (the Nth such call, from 1), N- (the Nth and every later one), or "*"
// ACTION: an errno name (EIO, EINVAL, ...) to fail with; short=K (write or read
// only K bytes); flip=OFFSET (a read returns the byte at OFFSET of the device
// inverted, when the read covers it); kernel (the call goes to the kernel
// untouched: on a file device an ioctl then fails with ENOTTY, a write is the
// file system's)
void SetFaults(const std::string &rules);

// One call the stand-in saw, in order. Besides the device calls it journals
// each record written to /tmp/update.progress as op "progress".
struct Call {
	std::string op;     // as in the fault rules, or "progress"
	std::string device;
	uint64_t a = 0;     // erase/lock/unlock/resize: start; read/write: offset; fismodify: start
	uint64_t b = 0;     // length, or size
	uint64_t c = 0;     // fismodify: data_length
	std::string name;   // fismodify: the entry's name
	long result = 0;    // the call's result
	int err = 0;        // errno when it failed
	std::string progress; // /tmp/update.progress as it stood ("P:66:"), "" if none
};
std::vector<Call> Journal();
void ClearJournal();

// The values of the progress records written with letter, in order (repeats kept).
std::vector<int> ProgressSeen(char letter = 'P');

} // namespace fakemtd

#endif
