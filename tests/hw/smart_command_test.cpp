// SMART command interfaces: the bytes each transport sends per command code,
// what comes back to the caller, the codes each refuses, failures, and the
// choice of interface for a disk.
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <initializer_list>
#include <map>
#include <scsi/sg.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "../../lib/util/raii.h"
#include "disk_fixture.h"
#include "fakedisk_client.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/smart.h"
#include "sandbox.h"

// Preloads the fake disks sda and sdq, so that opening /dev/sda and /dev/sdq in these tests
// reaches the fake device. sdq is the disk on the USB port in the interface-choice cases.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakedisk::Preload(box, {"sda", "sdq"});
}

namespace {

// Every byte of the caller's buffer starts as this value, so Returned can tell bytes a transport
// wrote from bytes it left alone. It must differ from the zero bytes some transports write.
constexpr char kFill = static_cast<char>(0xAA);
// This is larger than the 512-byte sector that the biggest answers fill, which leaves 88 spare
// bytes to catch a write past the answer.
constexpr size_t kBufSize = 600;

// Each int is narrowed to char, so a value such as 0xB0 becomes that byte even where char is
// signed.
std::string Bytes(std::initializer_list<int> v)
{
	std::string s;
	for (int b : v)
		s.push_back(static_cast<char>(b));
	return s;
}

// The SG_IO header a transport sends with every command: CDB, its length,
// 32 sense bytes, the time-out and the transfer.
void ExpectSgioHeader(const fakedisk::Call &call, const std::string &cdb, unsigned cmdLen, unsigned timeout,
		      int direction, unsigned len)
{
	EXPECT_EQ(call.cdb, cdb);
	// sg_io_hdr requires 'S' as its interface id for SG_IO.
	EXPECT_EQ(call.interfaceId, 'S');
	EXPECT_EQ(call.cmdLen, cmdLen);
	EXPECT_EQ(call.mxSbLen, 32u);
	EXPECT_EQ(call.timeout, timeout);
	EXPECT_EQ(call.dxferDirection, direction);
	EXPECT_EQ(call.dxferLen, len);
}

// Byte i is (7i + 31·seed + 1) mod 256. With seed 2 the block starts 63, 70, 77, so blocks built
// from different seeds differ from byte 0 on, and one command's answer handed back for another
// shows up.
std::string Pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 7 + seed * 31 + 1) & 0xFF);
	return s;
}

// A disk with a distinct block for every command.
fakedisk::Disk FullDisk(bool packet = false)
{
	fakedisk::Disk d;
	// The last flag is passed on to fakedisk::Identify; PacketDeviceSwapsTheIdentifyPair shows
	// what a disk built with it does to the IDENTIFY pair.
	d.identify = fakedisk::Identify("SER-0001", "FW01", "Model X", true, true, packet);
	d.packetIdentify = Pattern(512, 1);
	d.smart = Pattern(512, 2);
	d.thresholds = Pattern(512, 3);
	d.selftestLog = Pattern(512, 4);
	d.logDirectory = Pattern(512, 5);
	d.inquiry = fakedisk::ScsiInquiry("VEND", "PRODUCT", "R123");
	d.vpd80 = fakedisk::Vpd80("SERIAL0042");
	d.requestSense = Pattern(18, 6);
	// CHECK POWER MODE hands this count back, and the ATA, SAT and Marvell cases expect it as the
	// caller's single byte.
	d.powerMode = 0xFF;
	// TEST UNIT READY hands back this SCSI status, which the SAS case expects as the caller's
	// one-byte answer.
	d.turStatus = 2;
	// The pages are 500 bytes long, so every LOG SENSE allocation length used below (at most 404)
	// cuts them short.
	for (int page : {0x02, 0x03, 0x05, 0x0D, 0x10, 0x15})
		d.logPages[page] = fakedisk::LogPage(page, Pattern(500, page));
	// The pages are keyed by CDB byte 2 exactly as sent, so 0x5C, the changeable IEC page, needs
	// its own entry beside 0x1C.
	for (int page : {0x1C, 0x5C, 0x0A})
		d.modePages[page] = Pattern(100, page);
	return d;
}

// SetUp clears the qlibc error, installs the full disk, opens /dev/sda, fills the buffer and
// clears the journal last, so the calls a test inspects start after setup.
struct Fixture : ::testing::Test {
	void SetUp() override
	{
		QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
		fakedisk::SetDisk("sda", FullDisk());
		fd.reset(open("/dev/sda", O_RDONLY | O_NONBLOCK));
		// Aborts the test when the open fails, because every case below passes fd.get() straight
		// to a transport.
		ASSERT_TRUE(fd);
		buf.assign(kBufSize, kFill);
		fakedisk::ClearJournal();
	}
	// This is the raw pointer that the command interfaces read from and write into.
	char *Data() { return buf.data(); }
	// The first n bytes of the caller's buffer; the rest must be untouched.
	std::string Returned(size_t n)
	{
		EXPECT_EQ(buf.substr(n), std::string(kBufSize - n, kFill)) << "written past " << n;
		return buf.substr(0, n);
	}
	// Collects what the code under test sends to syslog, so tests can check that a call logged
	// nothing or logged a given message.
	harness::LogCapture log{"/dev/log"};
	qlibc::UniqueFd fd;
	std::string buf;
};

// ---- ata_command_interface ----

using AtaCommand = Fixture;

// Each code sends exactly one HDIO_DRIVE_CMD whose 4-byte header is command, sector number,
// feature and count. A count of 1 brings back one 512-byte sector: READ_VALUES sends B0 00 D0 01
// and returns disk.smart. A count of 0 returns nothing, except CHECK POWER MODE, whose single byte
// 0xFF is the count the drive reports.
TEST_F(AtaCommand, HeaderAndAnswerPerCode)
{
	const fakedisk::Disk disk = FullDisk();
	struct {
		SmartCommand code;
		std::string header;
		std::string answer; // what reaches the caller
	} cases[] = {
		{SMART_CMD_ENABLE, Bytes({0xB0, 1, 0xD8, 0}), ""},
		{SMART_CMD_READ_VALUES, Bytes({0xB0, 0, 0xD0, 1}), disk.smart},
		{SMART_CMD_READ_THRESHOLDS, Bytes({0xB0, 1, 0xD1, 1}), disk.thresholds},
		{SMART_CMD_READ_SELFTEST_LOG, Bytes({0xB0, 6, 0xD5, 1}), disk.selftestLog},
		{SMART_CMD_READ_LOG_DIR, Bytes({0xB0, 0, 0xD5, 1}), disk.logDirectory},
		{SMART_CMD_CHECK_POWER_MODE, Bytes({0xE5, 0, 0, 0}), Bytes({0xFF})},
		{SMART_CMD_STANDBY_IMMEDIATE, Bytes({0xE0, 0, 0, 0}), ""},
		{SMART_CMD_IDENTIFY, Bytes({0xEC, 0, 0, 1}), disk.identify},
		{SMART_CMD_IDENTIFY_PACKET, Bytes({0xA1, 0, 0, 1}), disk.packetIdentify},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.code);
		// The buffer is refilled and the journal cleared for each case, so each case sees only its
		// own call and its own writes.
		buf.assign(kBufSize, kFill);
		fakedisk::ClearJournal();
		ASSERT_EQ(ata_command_interface(fd.get(), c.code, Data()), 0);
		auto calls = fakedisk::Calls("drivecmd");
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].header, c.header);
		EXPECT_EQ(Returned(c.answer.size()), c.answer);
	}
	// A successful command logs nothing on this transport.
	EXPECT_TRUE(log.Entries().empty());
}

// For a disk built as a packet device, SMART_CMD_IDENTIFY sends IDENTIFY PACKET (0xA1) and the
// other code sends 0xEC. The answers follow the command actually sent. Each call first queries the
// disk's identity, which gives the two "identity" requests.
TEST_F(AtaCommand, PacketDeviceSwapsTheIdentifyPair)
{
	const fakedisk::Disk disk = FullDisk(true);
	fakedisk::SetDisk("sda", disk);
	ASSERT_EQ(ata_command_interface(fd.get(), SMART_CMD_IDENTIFY, Data()), 0);
	EXPECT_EQ(Returned(512), disk.packetIdentify);
	ASSERT_EQ(ata_command_interface(fd.get(), SMART_CMD_IDENTIFY_PACKET, Data()), 0);
	EXPECT_EQ(Returned(512), disk.identify);
	auto calls = fakedisk::Calls("drivecmd");
	ASSERT_EQ(calls.size(), 2u);
	EXPECT_EQ(calls[0].header, Bytes({0xA1, 0, 0, 1}));
	EXPECT_EQ(calls[1].header, Bytes({0xEC, 0, 0, 1}));
	EXPECT_EQ(fakedisk::Calls("identity").size(), 2u);
}

TEST_F(AtaCommand, IdentityUnreadableKeepsTheCommand)
{
	// A fault spec names the request kind, the device and which call to fail (1 is the first),
	// with * matching any. Here every identity query fails, yet the transport still sends the
	// command the caller asked for.
	fakedisk::SetFaults("identity * * EIO");
	ASSERT_EQ(ata_command_interface(fd.get(), SMART_CMD_IDENTIFY, Data()), 0);
	auto calls = fakedisk::Calls("drivecmd");
	ASSERT_EQ(calls.size(), 1u);
	EXPECT_EQ(calls[0].header, Bytes({0xEC, 0, 0, 1}));
}

TEST_F(AtaCommand, CodesOutsideAtaRefusedSilently)
{
	// None of these codes is an ATA command for this transport. Each one returns -1 before any
	// request, with no log, no qlibc error and no byte written.
	for (int code : {5, 10, 18, 25, 27, -1}) {
		SCOPED_TRACE(code);
		EXPECT_EQ(ata_command_interface(fd.get(), code, Data()), -1);
	}
	EXPECT_TRUE(fakedisk::Calls().empty());
	EXPECT_TRUE(log.Entries().empty());
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE);
	EXPECT_EQ(Returned(0), "");
}

// A probe passes a null buffer and sends one real request. EINVAL counts as success because the
// request itself exists, while ENOTTY and EIO fail and set QLIBC_ERR_ATA_COMMAND.
TEST_F(AtaCommand, Probe)
{
	struct {
		const char *faults;
		int result;
	} cases[] = {
		{"", 0},
		{"drivecmd * * EINVAL", 0}, // the request exists
		{"drivecmd * * ENOTTY", -1},
		{"drivecmd * * EIO", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		// The error is reset for each case, since a failing case leaves QLIBC_ERR_ATA_COMMAND set
		// for the next.
		QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
		fakedisk::SetFaults(c.faults);
		fakedisk::ClearJournal();
		EXPECT_EQ(ata_command_interface(fd.get(), SMART_CMD_PROBE, nullptr), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.result ? QLIBC_ERR_ATA_COMMAND : QLIBC_ERR_NONE);
		EXPECT_EQ(fakedisk::Calls("drivecmd").size(), 1u);
	}
}

TEST_F(AtaCommand, FailureRecordsTheErrorAndCopiesNothing)
{
	// Every ioctl error gives -1, records QLIBC_ERR_ATA_COMMAND and leaves the caller's buffer
	// untouched. EINVAL fails here, although it passes a probe.
	for (const char *fault : {"drivecmd * * EIO", "drivecmd * * ENOTTY", "drivecmd * * EINVAL"}) {
		SCOPED_TRACE(fault);
		QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
		fakedisk::SetFaults(fault);
		EXPECT_EQ(ata_command_interface(fd.get(), SMART_CMD_READ_VALUES, Data()), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_ATA_COMMAND);
		EXPECT_EQ(Returned(0), "");
	}
	// A disk without the block rejects the command.
	fakedisk::SetFaults("");
	fakedisk::Disk disk = FullDisk();
	disk.smart.clear();
	fakedisk::SetDisk("sda", disk);
	EXPECT_EQ(ata_command_interface(fd.get(), SMART_CMD_READ_VALUES, Data()), -1);
	// ATA failures report only through the qlibc error and never log.
	EXPECT_TRUE(log.Entries().empty());
}

// ---- sat_command_interface ----

using SatCommand = Fixture;

// Each code becomes a 16-byte ATA PASS-THROUGH (0x85) CDB sent with SG_IO. The feature goes in
// byte 4, the count in byte 6, the LBA low byte in byte 8 and the command in byte 14, with 0x4F
// and 0xC2 in bytes 10 and 12 for the 0xB0 codes only. READ_THRESHOLDS thus carries D1, 1, 1 just
// as its ATA header B0 01 D1 01 does. CHECK POWER MODE alone sets bit 5 of byte 2 (0x2C), the bit
// asking the device to return its registers as sense data.
TEST_F(SatCommand, CdbHeaderAndAnswerPerCode)
{
	const fakedisk::Disk disk = FullDisk();
	const int in = SG_DXFER_FROM_DEV, none = SG_DXFER_NONE;
	struct {
		SmartCommand code;
		std::string cdb;
		int direction;
		std::string answer;
	} cases[] = {
		{SMART_CMD_ENABLE, Bytes({0x85, 0x06, 0x0C, 0, 0xD8, 0, 0, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}), none, ""},
		{SMART_CMD_READ_VALUES, Bytes({0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}), in,
		 disk.smart},
		{SMART_CMD_READ_THRESHOLDS, Bytes({0x85, 0x08, 0x0E, 0, 0xD1, 0, 1, 0, 1, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}),
		 in, disk.thresholds},
		{SMART_CMD_READ_SELFTEST_LOG,
		 Bytes({0x85, 0x08, 0x0E, 0, 0xD5, 0, 1, 0, 6, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}), in, disk.selftestLog},
		{SMART_CMD_READ_LOG_DIR, Bytes({0x85, 0x08, 0x0E, 0, 0xD5, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0}), in,
		 disk.logDirectory},
		{SMART_CMD_CHECK_POWER_MODE, Bytes({0x85, 0x06, 0x2C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE5, 0}), none,
		 Bytes({0xFF})},
		{SMART_CMD_STANDBY_IMMEDIATE, Bytes({0x85, 0x06, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xE0, 0}), none,
		 ""},
		{SMART_CMD_IDENTIFY, Bytes({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}), in,
		 disk.identify},
		{SMART_CMD_IDENTIFY_PACKET, Bytes({0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0xA1, 0}), in,
		 disk.packetIdentify},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.code);
		buf.assign(kBufSize, kFill);
		fakedisk::ClearJournal();
		ASSERT_EQ(sat_command_interface(fd.get(), c.code, Data()), 0);
		auto calls = fakedisk::Calls("sgio");
		ASSERT_EQ(calls.size(), 1u);
		// The time-out is 20000 ms for each code. Data-in codes move 512 bytes from the device,
		// and the other codes move none.
		ExpectSgioHeader(calls[0], c.cdb, 16, 20000, c.direction, c.direction == in ? 512u : 0u);
		EXPECT_EQ(Returned(c.answer.size()), c.answer);
	}
	EXPECT_TRUE(log.Entries().empty());
}

// The power-mode count is copied from sense byte 13 only when the device wrote sense long enough
// to hold it. Otherwise the call still returns 0 and the caller's byte keeps its value.
TEST_F(SatCommand, PowerModeOnlyFromWrittenSense)
{
	struct {
		const char *faults;
		char expected; // the caller's byte afterwards
	} cases[] = {
		{"", static_cast<char>(0xFF)},          // the status return descriptor's count
		{"sgio * * timeout", 0x5A},             // no sense: left alone
		{"sgio * * sense=70000b0000000000", 0x5A}, // sense too short to hold byte 13
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		fakedisk::SetFaults(c.faults);
		buf.assign(kBufSize, kFill);
		buf[0] = 0x5A;
		ASSERT_EQ(sat_command_interface(fd.get(), SMART_CMD_CHECK_POWER_MODE, Data()), 0);
		EXPECT_EQ(buf[0], c.expected);
		EXPECT_EQ(buf.substr(1), std::string(kBufSize - 1, kFill));
	}
}

TEST_F(SatCommand, ProbeAndUnknownCodes)
{
	// A probe returns 0 without sending a request or logging.
	EXPECT_EQ(sat_command_interface(fd.get(), SMART_CMD_PROBE, nullptr), 0);
	EXPECT_TRUE(log.Entries().empty());
	for (int code : {5, 10, 25, 27}) {
		SCOPED_TRACE(code);
		EXPECT_EQ(sat_command_interface(fd.get(), code, Data()), -1);
		// Unlike the ATA transport, an unknown code is logged with its number before -1 is
		// returned.
		EXPECT_TRUE(log.Has("unknown command:" + std::to_string(code) + " "));
	}
	EXPECT_TRUE(fakedisk::Calls().empty());
	EXPECT_EQ(Returned(0), "");
}

// The SAT path zeroes 512 bytes of the caller's buffer before it sends, so a failed ioctl leaves
// zeros rather than the fill. Sense data, short transfers and time-outs all still return 0. With
// short=100 the caller gets the first 100 bytes of disk.smart followed by 412 zeros.
TEST_F(SatCommand, InjectedFaults)
{
	const std::string smart = FullDisk().smart;
	struct {
		const char *faults;
		int result;
		std::string answer; // the caller's 512 bytes
	} cases[] = {
		// The caller's sector is zeroed before the request.
		{"sgio * * EIO", -1, std::string(512, '\0')},
		{"sgio * * ENOTTY", -1, std::string(512, '\0')},
		{"sgio * * EINVAL", -1, std::string(512, '\0')},
		// Only the ioctl's own result counts: sense data is not examined.
		{"sgio * * sense=70000b0000000000", 0, smart},
		// The bytes the device did not send read as 0.
		{"sgio * * short=100", 0, smart.substr(0, 100) + std::string(412, '\0')},
		{"sgio * * timeout", 0, std::string(512, '\0')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		fakedisk::SetFaults(c.faults);
		// The log is cleared for each case because the logged-or-not check is made per case.
		log.Clear();
		buf.assign(kBufSize, kFill);
		EXPECT_EQ(sat_command_interface(fd.get(), SMART_CMD_READ_VALUES, Data()), c.result);
		EXPECT_EQ(Returned(c.answer.size()), c.answer);
		EXPECT_EQ(log.Has("sat ioctl HDIO_DRIVE_CMD error "), c.result != 0);
	}
}

// ---- marvell_command_interface ----

using MarvellCommand = Fixture;

// The Marvell block starts with the 10-byte head built here, putting the command in byte 6, the
// LBA in byte 7, the feature in byte 8 and the count in byte 9. Both the in and out lengths are
// 540 for each code listed.
TEST_F(MarvellCommand, BlockAndAnswerPerCode)
{
	const fakedisk::Disk disk = FullDisk();
	auto head = [](int cmd, int lba, int feature, int count) {
		return Bytes({0x0C, 0, 0, 0, 0x06, 0, cmd, lba, feature, count});
	};
	struct {
		SmartCommand code;
		std::string head;
		std::string answer;
	} cases[] = {
		{SMART_CMD_ENABLE, head(0xB0, 1, 0xD8, 0), ""},
		{SMART_CMD_READ_VALUES, head(0xB0, 0, 0xD0, 1), disk.smart},
		{SMART_CMD_READ_THRESHOLDS, head(0xB0, 1, 0xD1, 1), disk.thresholds},
		{SMART_CMD_READ_SELFTEST_LOG, head(0xB0, 6, 0xD5, 1), disk.selftestLog},
		{SMART_CMD_CHECK_POWER_MODE, head(0xE5, 0, 0, 0), Bytes({0xFF})},
		{SMART_CMD_IDLE, head(0xE3, 0, 0, 0x7B), ""}, // the timer from the caller's byte
		{SMART_CMD_STANDBY_IMMEDIATE, head(0xE0, 0, 0, 0), ""},
		{SMART_CMD_IDENTIFY, head(0xEC, 0, 0, 1), disk.identify},
		{SMART_CMD_IDENTIFY_PACKET, head(0xA1, 0, 0, 1), disk.packetIdentify},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.code);
		buf.assign(kBufSize, kFill);
		// For IDLE the transport takes the count (the timer) from the caller's byte 0, so 0x7B
		// must appear as byte 9 of the head.
		if (c.code == SMART_CMD_IDLE)
			buf[0] = 0x7B;
		fakedisk::ClearJournal();
		ASSERT_EQ(marvell_command_interface(fd.get(), c.code, Data()), 0);
		auto calls = fakedisk::Calls("scsicmd");
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0].header, c.head);
		EXPECT_EQ(calls[0].inLen, 540u);
		EXPECT_EQ(calls[0].outLen, 540u);
		// IDLE returns no data, so the whole buffer must keep its 0x7B and fill bytes.
		if (c.code == SMART_CMD_IDLE)
			EXPECT_EQ(buf, Bytes({0x7B}) + std::string(kBufSize - 1, kFill));
		else
			EXPECT_EQ(Returned(c.answer.size()), c.answer);
	}
	EXPECT_TRUE(log.Entries().empty());
}

// IDLE is refused by the ATA, SAT and SAS transports without any request. Only the Marvell
// transport sends it, as one scsicmd.
TEST_F(MarvellCommand, OnlyThisTransportIdles)
{
	buf[0] = 3;
	EXPECT_EQ(ata_command_interface(fd.get(), SMART_CMD_IDLE, Data()), -1);
	EXPECT_EQ(sat_command_interface(fd.get(), SMART_CMD_IDLE, Data()), -1);
	EXPECT_EQ(sas_command_interface(fd.get(), SMART_CMD_IDLE, Data()), -1);
	EXPECT_TRUE(fakedisk::Calls().empty());
	EXPECT_EQ(marvell_command_interface(fd.get(), SMART_CMD_IDLE, Data()), 0);
	EXPECT_EQ(fakedisk::Calls("scsicmd").size(), 1u);
}

TEST_F(MarvellCommand, RefusedCodesAndProbe)
{
	// The log directory read is the one ATA code this transport lacks.
	for (int code : {26, 10, 25, 27}) {
		SCOPED_TRACE(code);
		EXPECT_EQ(marvell_command_interface(fd.get(), code, Data()), -1);
	}
	EXPECT_TRUE(fakedisk::Calls().empty());
	EXPECT_TRUE(log.Entries().empty());
	EXPECT_EQ(Returned(0), "");

	struct {
		const char *faults;
		int result;
	} probes[] = {{"", 0}, {"scsicmd * * EINVAL", 0}, {"scsicmd * * ENOTTY", -1}, {"scsicmd * * EIO", -1}};
	for (const auto &p : probes) {
		SCOPED_TRACE(p.faults);
		fakedisk::SetFaults(p.faults);
		log.Clear();
		EXPECT_EQ(marvell_command_interface(fd.get(), SMART_CMD_PROBE, nullptr), p.result);
		EXPECT_EQ(log.Has("marvell ioctl SCSI_IOCTL_SEND_COMMAND error "), p.result != 0);
	}
}

// An ioctl error and a drive that refuses the command (the disk has no SMART block) both give -1
// with the same log line, and the caller's buffer stays untouched.
TEST_F(MarvellCommand, Failures)
{
	struct {
		const char *faults;
		bool dropBlock;
	} cases[] = {
		{"scsicmd * * EIO", false},
		{"scsicmd * * ENOTTY", false},
		{"", true}, // the drive refuses: the request answers the SCSI status
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		fakedisk::SetFaults(c.faults);
		fakedisk::Disk disk = FullDisk();
		if (c.dropBlock)
			disk.smart.clear();
		fakedisk::SetDisk("sda", disk);
		log.Clear();
		buf.assign(kBufSize, kFill);
		EXPECT_EQ(marvell_command_interface(fd.get(), SMART_CMD_READ_VALUES, Data()), -1);
		EXPECT_TRUE(log.Has("marvell ioctl SCSI_IOCTL_SEND_COMMAND error "));
		EXPECT_EQ(Returned(0), "");
	}
	// Unlike the ATA transport, this one never sets a qlibc error on failure.
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NONE);
}

// ---- sas_command_interface ----

using SasCommand = Fixture;

// Every SAS command travels as a 10-byte CDB with a 30000 ms time-out. LOG SENSE sets byte 2 to
// 0x40 plus the page code, so 0x43 reads page 0x03, and it puts the allocation length in bytes
// 7–8: the self-test read asks for 0x0194 = 404 bytes. Data-in transfers are 512 bytes except for
// the two INQUIRY reads, which are 36 and 252.
TEST_F(SasCommand, CdbHeaderAndAnswerPerCode)
{
	const fakedisk::Disk disk = FullDisk();
	const int in = SG_DXFER_FROM_DEV, out = SG_DXFER_TO_DEV, none = SG_DXFER_NONE;
	// Every call has a 10-byte CDB, so six-byte commands such as INQUIRY are padded with zeros to
	// 10 bytes for the comparison.
	auto cdb = [](std::initializer_list<int> head) {
		std::string s = Bytes(head);
		s.resize(10, '\0');
		return s;
	};
	// The device's answer cut to the allocation length, zeros up to the transfer length.
	auto cut = [](const std::string &block, size_t alloc, size_t transfer) {
		std::string s = block.substr(0, alloc);
		s.resize(transfer, '\0');
		return s;
	};
	auto logPage = [&](int page) { return disk.logPages.at(page); };
	struct {
		SmartCommand code;
		std::string cdb;
		int direction;
		unsigned len;
		std::string answer;
	} cases[] = {
		{SMART_CMD_INQUIRY, cdb({0x12, 0, 0, 0, 36}), in, 36, disk.inquiry.substr(0, 36)},
		{SMART_CMD_INQUIRY_SERIAL, cdb({0x12, 1, 0x80, 0, 252}), in, 252, cut(disk.vpd80, 252, 252)},
		{SMART_CMD_LOG_SENSE_READ_ERR, cdb({0x4D, 0, 0x43, 0, 0, 0, 0, 0, 64}), in, 512, cut(logPage(0x03), 64, 512)},
		{SMART_CMD_LOG_SENSE_WRITE_ERR, cdb({0x4D, 0, 0x42, 0, 0, 0, 0, 0, 56}), in, 512, cut(logPage(0x02), 56, 512)},
		{SMART_CMD_LOG_SENSE_VERIFY_ERR, cdb({0x4D, 0, 0x45, 0, 0, 0, 0, 0, 64}), in, 512,
		 cut(logPage(0x05), 64, 512)},
		{SMART_CMD_LOG_SENSE_TEMPERATURE, cdb({0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16}), in, 512,
		 cut(logPage(0x0D), 16, 512)},
		{SMART_CMD_LOG_SENSE_BG_SCAN, cdb({0x4D, 0, 0x55, 0, 0, 0, 0, 0, 20}), in, 512, cut(logPage(0x15), 20, 512)},
		{SMART_CMD_LOG_SENSE_SELFTEST, cdb({0x4D, 0, 0x50, 0, 0, 0, 0, 0x01, 0x94}), in, 512,
		 cut(logPage(0x10), 404, 512)},
		{SMART_CMD_MODE_SELECT, cdb({0x15, 0x11, 0, 0, 24}), out, 24, ""},
		{SMART_CMD_MODE_SENSE_IEC, cdb({0x1A, 0, 0x1C, 0, 64}), in, 512, cut(disk.modePages.at(0x1C), 64, 512)},
		{SMART_CMD_MODE_SENSE_IEC_CHG, cdb({0x1A, 0, 0x5C, 0, 64}), in, 512, cut(disk.modePages.at(0x5C), 64, 512)},
		{SMART_CMD_MODE_SENSE_CONTROL, cdb({0x1A, 0, 0x0A, 0, 64}), in, 512, cut(disk.modePages.at(0x0A), 64, 512)},
		{SMART_CMD_REQUEST_SENSE, cdb({0x03, 0, 0, 0, 18}), in, 512, cut(disk.requestSense, 18, 512)},
		{SMART_CMD_START_STOP_UNIT, cdb({0x1B, 1, 0, 0, 1}), none, 0, ""},
		{SMART_CMD_SYNC_CACHE, cdb({0x35}), none, 0, ""},
		{SMART_CMD_TEST_UNIT_READY, cdb({}), none, 0, Bytes({2})}, // the SCSI status
	};
	// These are the 24 bytes that MODE SELECT must take from the caller's buffer and send
	// unchanged as dataOut.
	const std::string modePage = Pattern(24, 9);
	for (const auto &c : cases) {
		SCOPED_TRACE(c.code);
		buf.assign(kBufSize, kFill);
		if (c.code == SMART_CMD_MODE_SELECT)
			buf.replace(0, 24, modePage);
		if (c.code == SMART_CMD_START_STOP_UNIT)
			buf[0] = 0x03; // only bit 0 is the START bit
		fakedisk::ClearJournal();
		ASSERT_EQ(sas_command_interface(fd.get(), c.code, Data()), 0);
		auto calls = fakedisk::Calls("sgio");
		ASSERT_EQ(calls.size(), 1u);
		const auto &call = calls[0];
		ExpectSgioHeader(call, c.cdb, 10, 30000, c.direction, c.len);
		if (c.code == SMART_CMD_MODE_SELECT) {
			EXPECT_EQ(call.dataOut, modePage);
			EXPECT_EQ(buf.substr(0, 24), modePage);
		} else if (c.code == SMART_CMD_START_STOP_UNIT) {
			// The caller's byte is only read: the CDB carries its bit 0 in byte 4, and 0x03 stays
			// in the buffer.
			EXPECT_EQ(buf[0], 0x03);
		} else {
			EXPECT_EQ(Returned(c.answer.size()), c.answer);
		}
	}
	EXPECT_TRUE(log.Entries().empty());
}

// A null buffer is accepted wherever no data must come from the caller. START STOP UNIT then goes
// without its START bit and INQUIRY's answer is dropped. MODE SELECT has nothing to send, so it
// returns -1 and the count stays at 3 requests.
TEST_F(SasCommand, WithoutCallerBuffer)
{
	ASSERT_EQ(sas_command_interface(fd.get(), SMART_CMD_START_STOP_UNIT, nullptr), 0);
	ASSERT_EQ(sas_command_interface(fd.get(), SMART_CMD_TEST_UNIT_READY, nullptr), 0);
	ASSERT_EQ(sas_command_interface(fd.get(), SMART_CMD_INQUIRY, nullptr), 0);
	auto calls = fakedisk::Calls("sgio");
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[0].cdb[4], 0); // no START bit without data
	// Nothing to send: MODE SELECT is refused before the device sees it.
	EXPECT_EQ(sas_command_interface(fd.get(), SMART_CMD_MODE_SELECT, nullptr), -1);
	EXPECT_EQ(fakedisk::Calls("sgio").size(), 3u);
}

TEST_F(SasCommand, AtaCodesRefusedWithTheirMessage)
{
	// These codes belong to the ATA transports. SAS refuses each of them, logs a message naming
	// the function and the code, and sends nothing.
	for (int code : {1, 0, 9, 26, 27}) {
		SCOPED_TRACE(code);
		EXPECT_EQ(sas_command_interface(fd.get(), code, Data()), -1);
		EXPECT_TRUE(log.Has("sas_command_interface unknown command:" + std::to_string(code)));
	}
	EXPECT_TRUE(fakedisk::Calls().empty());
	EXPECT_EQ(Returned(0), "");
}

// Unlike SAT, a failed SAS ioctl leaves the caller's buffer untouched. Sense data is ignored.
// short=6 leaves six page bytes followed by 506 zeros, and a time-out leaves 512 zeros, all with
// result 0.
TEST_F(SasCommand, InjectedFaults)
{
	// Only 16 bytes, the allocation length of the temperature LOG SENSE, come back from the page.
	const std::string page = FullDisk().logPages.at(0x0D).substr(0, 16);
	struct {
		const char *faults;
		int result;
		std::string answer;
	} cases[] = {
		{"sgio * * EIO", -1, ""},
		{"sgio * * ENOTTY", -1, ""},
		{"sgio * * EINVAL", -1, ""},
		{"sgio * * sense=7000050000000000", 0, page + std::string(496, '\0')},
		{"sgio * * short=6", 0, page.substr(0, 6) + std::string(506, '\0')},
		{"sgio * * timeout", 0, std::string(512, '\0')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		fakedisk::SetFaults(c.faults);
		log.Clear();
		buf.assign(kBufSize, kFill);
		EXPECT_EQ(sas_command_interface(fd.get(), SMART_CMD_LOG_SENSE_TEMPERATURE, Data()), c.result);
		EXPECT_EQ(Returned(c.answer.size()), c.answer);
		EXPECT_EQ(log.Has("ioctl SG_IO failed. command:15"), c.result != 0);
	}
}

// Byte 1 of the buffer starts as 0x80, and after the failed serial-page read it must read 0.
TEST_F(SasCommand, FailedSerialPageLeavesNoPageCode)
{
	fakedisk::SetFaults("sgio * * EIO");
	buf[1] = static_cast<char>(0x80);
	EXPECT_EQ(sas_command_interface(fd.get(), SMART_CMD_INQUIRY_SERIAL, Data()), -1);
	EXPECT_EQ(buf[1], 0);
}

// ---- QUORSmartCommandInterfaceGet ----

struct InterfaceChoice : ::testing::Test {
	// Each choice test starts with no qlibc error set.
	void SetUp() override { QLIBCErrorSet(QLIBC_ERR_NONE, "", 0); }
	harness::LogCapture log{"/dev/log"};
};

// Maps a function pointer back to a name so that a failed EXPECT_STREQ prints a readable
// interface. An unknown non-null pointer gives "other".
const char *Name(SmartCommandInterface f)
{
	if (f == ata_command_interface)
		return "ata";
	if (f == sat_command_interface)
		return "sat";
	if (f == marvell_command_interface)
		return "marvell";
	if (f == sas_command_interface)
		return "sas";
	return f ? "other" : "null";
}

// std::map::insert keeps existing keys, so an extra entry can add a key such as quorbios but
// cannot replace the two port maps.
void Disks(const std::map<std::string, std::string> &extra = {})
{
	std::map<std::string, std::string> keys = {{"usbportcfg", "0x30000"}, {"internalportcfg", "0xf"}};
	keys.insert(extra.begin(), extra.end());
	disk_test::SetQuorinfo(keys);
	disk_test::SataDiskOptions o;
	// The driver name set for each disk is what the choice reads to tell the plain, Marvell and
	// mv14xx controllers apart.
	o.procName = "ahci";
	disk_test::AddSataDisk("sda", o);
	o.procName = "mvSata";
	disk_test::AddSataDisk("sdb", o);
	o.procName = "mv14xx";
	disk_test::AddSataDisk("sdc", o);
}

TEST_F(InterfaceChoice, ByContainerAndDriver)
{
	Disks();
	struct {
		const char *disk;
		const char *iface;
	} cases[] = {
		{"/dev/sda", "ata"},     // internal, plain driver
		{"/dev/sdb", "marvell"}, // the system-on-chip driver
		{"/dev/sdc", "sat"},     // the mv14xx driver
		{"/dev/sdq", "sat"},     // USB port
		{"/dev/sdz", "sat"},     // in no port map: removable
		{"/dev/sdd", "ata"},     // internal, no sysfs entry
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		EXPECT_STREQ(Name(QUORSmartCommandInterfaceGet(c.disk)), c.iface);
	}
	// None of these disks, not even sdz or sdd, reaches the no-container fallback.
	EXPECT_FALSE(log.HasPrefix("Failed to get container"));
}

TEST_F(InterfaceChoice, VirtualMachineDisksAreSas)
{
	// With quorbios set to this value, both internal disks switch to the SAS transport whatever
	// their driver.
	Disks({{"quorbios", "vplata64"}});
	EXPECT_STREQ(Name(QUORSmartCommandInterfaceGet("/dev/sda")), "sas");
	EXPECT_STREQ(Name(QUORSmartCommandInterfaceGet("/dev/sdb")), "sas");
	// A removable disk stays behind the translation layer.
	EXPECT_STREQ(Name(QUORSmartCommandInterfaceGet("/dev/sdq")), "sat");
}

TEST_F(InterfaceChoice, NoContainerFallsBackToAta)
{
	Disks();
	// Neither name yields a container. Each falls back to the ATA transport and logs that it did
	// so.
	for (const char *disk : {"/dev/hda", "/dev/isda"}) {
		SCOPED_TRACE(disk);
		log.Clear();
		EXPECT_STREQ(Name(QUORSmartCommandInterfaceGet(disk)), "ata");
		EXPECT_TRUE(log.Has(std::string("Failed to get container of ") + disk +
				    ", return ata_command_interface instead"));
	}
	// A null path also yields the ATA transport and does not crash.
	EXPECT_STREQ(Name(QUORSmartCommandInterfaceGet(nullptr)), "ata");
}

} // namespace
