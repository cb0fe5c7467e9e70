// Test side of the disk stand-in (libfakedisk.so, preloaded into the process
// under test): fake disk nodes at /dev/<name> that answer the drive identity,
// ATA command, SCSI generic and SCSI send-command requests from blocks the test
// records per disk. Every function but Preload runs inside the sandbox.
#ifndef FAKES_FAKEDISK_CLIENT_H
#define FAKES_FAKEDISK_CLIENT_H

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace harness {
class Sandbox;
}

namespace fakedisk {

constexpr const char *kDir = "/run/fakedisk";
constexpr const char *kFaults = "/run/fakedisk/faults";
constexpr const char *kJournal = "/run/fakedisk/journal";

// Host side, in harness::SetUpSandbox: preloads the stand-in into the test
// program (and its children) and binds a regular file at /dev/<name> for each
// name ("sda", "sdb", ...). alsoPreload: further libraries preloaded after it.
// With the board stand-in, set this one up first and name it in the board's
// Preload, so that the board's library comes first in LD_PRELOAD (the last
// Preload's LD_PRELOAD wins; the other order hides the board device):
//   fakedisk::Preload(box, {"sda"}); fakeboard::Preload(box, FAKEDISK_SO);
void Preload(harness::Sandbox &box, const std::vector<std::string> &names, const std::string &alsoPreload = "");

// What one disk answers. An empty block (or -1) is missing: the disk rejects
// the command that reads it (SG_IO: CHECK CONDITION with sense, no data;
// HDIO_DRIVE_CMD and HDIO_GET_IDENTITY: EIO).
struct Disk {
	std::string identify;       // 512: IDENTIFY DEVICE, HDIO_GET_IDENTITY (word 0 bit 15: packet device)
	std::string packetIdentify; // 512: IDENTIFY PACKET DEVICE
	std::string smart;          // 512: SMART READ DATA
	std::string thresholds;     // 512: SMART READ THRESHOLDS
	std::string selftestLog;    // 512: SMART READ LOG, log address 6
	std::string logDirectory;   // 512: SMART READ LOG, log address 0
	std::string inquiry;        // 36 or more: standard INQUIRY
	std::string vpd80;          // INQUIRY VPD page 0x80, as the device returns it (header included)
	std::string requestSense;   // REQUEST SENSE data
	int powerMode = -1;         // CHECK POWER MODE's returned count (0x00 standby, 0xFF active)
	int turStatus = -1;         // TEST UNIT READY's SCSI status; -1: 0 (ready)
	std::map<int, std::string> logPages;  // LOG SENSE page -> the page as returned
	std::map<int, std::string> modePages; // MODE SENSE(6) page -> the data as returned
};

// Replaces everything the disk answers (files under /run/fakedisk/<name>/,
// each replaced by a rename; blocks the new Disk lacks are removed).
void SetDisk(const std::string &name, const Disk &disk);

// ---- Blocks for tests ----

// An IDENTIFY DEVICE block: serial (words 10-19, 20 chars), firmware (words
// 23-26, 8 chars) and model (words 27-46, 40 chars), blank-padded and stored
// byte-swapped per word as ATA strings are; byte 510 the signature 0xA5 and
// byte 511 the checksum (all 512 bytes sum to 0). signature=false leaves both
// zero; goodSum=false spoils the checksum; packet sets bit 15 of word 0.
std::string Identify(const std::string &serial, const std::string &firmware, const std::string &model,
		     bool signature = true, bool goodSum = true, bool packet = false);

// One SMART attribute: 12 bytes (id, flags LE16, current, worst, raw LE48, reserved).
struct Attr {
	uint8_t id = 0;
	uint16_t flags = 0;
	uint8_t current = 0;
	uint8_t worst = 0;
	uint64_t raw = 0; // low 48 bits
};
// SMART READ DATA: revision 0x0010 at bytes 0-1, up to 30 attributes from byte
// 2, checksum at byte 511.
std::string SmartValues(const std::vector<Attr> &attrs);

struct Threshold {
	uint8_t id = 0;
	uint8_t value = 0;
};
// SMART READ THRESHOLDS: the same layout (id, threshold, 10 reserved bytes).
std::string Thresholds(const std::vector<Threshold> &thresholds);

// Standard INQUIRY, 36 bytes: direct-access device, vendor (8), product (16)
// and revision (4), blank-padded.
std::string ScsiInquiry(const std::string &vendor, const std::string &product, const std::string &revision);
// VPD page 0x80: 4-byte header (page 0x80, length) then the serial.
std::string Vpd80(const std::string &serial);
// A LOG SENSE page: 4-byte header (page, 0, big-endian length) then bytes.
std::string LogPage(int page, const std::string &bytes);

// ---- What the product sent ----

// One request on a fake disk, in order; also those a rule failed.
struct Call {
	std::string op;     // "identity", "drivecmd", "sgio", "scsicmd" or "ioctl" (any other request)
	std::string device; // "/dev/sda"
	unsigned long request = 0;
	// sgio: the header as sent.
	int interfaceId = 0;
	int dxferDirection = 0;
	unsigned cmdLen = 0;
	unsigned mxSbLen = 0;
	unsigned dxferLen = 0;
	unsigned timeout = 0;
	unsigned flags = 0;
	std::string cdb;     // the CDB bytes (cmdLen of them, at most 16)
	std::string dataOut; // data sent to the device (at most 256 bytes shown)
	// drivecmd: the 4 header bytes as sent; scsicmd: the 10 first data bytes.
	std::string header;
	unsigned inLen = 0;  // scsicmd: the input and output lengths
	unsigned outLen = 0;
	// sgio: the answer.
	int status = 0;      // SCSI status
	int hostStatus = 0;
	int resid = 0;
	int sbLenWr = 0;
	long result = 0;     // the request's result (scsicmd: 2 when the command was rejected)
	int err = 0;         // errno when it failed
};
std::vector<Call> Calls();
// The calls of one op ("sgio", ...), in order.
std::vector<Call> Calls(const std::string &op);
// The disk nodes opened, in order (also opens a rule failed).
std::vector<std::string> Opens();
void ClearJournal();

// Replaces the fault rules (README.md); their call counters start again.
// OP: identity drivecmd sgio scsicmd ioctl open
// DEVICE: /dev/<name> or "*"
// WHEN: N, N- or *
// ACTION: an errno name or number; short=K (sgio: only K bytes answered);
// sense=HEX (sgio: CHECK CONDITION with these sense bytes); timeout (sgio:
// the kernel's time-out answer)
// Throws on a malformed rule.
void SetFaults(const std::string &rules);

} // namespace fakedisk

#endif
