// The disk stand-in itself: every transport answers every block it carries,
// the journal records what was sent, each fault action, and no answer runs
// past the caller's transfer length.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <scsi/sg.h>
#include <string>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

#include "fakedisk_client.h"
#include "sandbox.h"

// Every test runs with /dev/sda and /dev/sdb as disk nodes; only these two names get nodes.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	fakedisk::Preload(box, {"sda", "sdb"});
}

namespace {

// Request numbers passed to ioctl below; the journal records them in Call::request.
constexpr unsigned long kIdentity = 0x030d;
constexpr unsigned long kDriveCmd = 0x031f;
constexpr unsigned long kSgio = 0x2285;
constexpr unsigned long kSendCommand = 1;

// Byte i is (i*13 + seed) mod 256, so seed 1 gives 01 0E 1B and so on. Different seeds keep
// FullDisk's blocks distinct, so a reply from the wrong block fails the comparison.
std::string Pattern(size_t n, unsigned seed)
{
	std::string s(n, '\0');
	for (size_t i = 0; i < n; ++i)
		s[i] = static_cast<char>((i * 13 + seed) & 0xFF);
	return s;
}

// A disk with a distinct block for every command.
fakedisk::Disk FullDisk()
{
	fakedisk::Disk d;
	d.identify = fakedisk::Identify("  AB CD  ", "FW01", "Model X");
	d.packetIdentify = Pattern(512, 1);
	// Raw 0x3c001200 | 0x28 is 0x3c001228, written as 28 12 00 3c 00 00.
	d.smart = fakedisk::SmartValues({{194, 0x22, 100, 100, 0x00003c001200 | 0x28}, {9, 0x32, 99, 99, 10000}});
	d.thresholds = fakedisk::Thresholds({{194, 0}, {9, 0}});
	d.selftestLog = Pattern(512, 2);
	d.logDirectory = Pattern(512, 3);
	d.inquiry = fakedisk::ScsiInquiry("VEND", "PRODUCT", "R123");
	d.vpd80 = fakedisk::Vpd80("SERIAL0042");
	d.requestSense = Pattern(18, 4);
	d.powerMode = 0xFF;
	d.logPages[0x0D] = fakedisk::LogPage(0x0D, Pattern(12, 5));
	// Mode pages are keyed by the cdb's page byte as sent, so 0x5C, the changeable form of 0x1C,
	// needs its own entry.
	d.modePages[0x1C] = Pattern(24, 6);
	d.modePages[0x5C] = Pattern(24, 7);
	return d;
}

int Open(const char *dev = "/dev/sda")
{
	// Opens read-only and non-blocking; callers default to /dev/sda.
	return open(dev, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
}

// ---- The three ATA transports, as the product packs them ----

struct Ata {
	// The four register values every transport sends. A count above zero makes the command a
	// one-sector data-in read.
	uint8_t command, feature, lbaLow, count;
};

struct AtaReply {
	// rc is the ioctl result, or -2 from ViaSat when the drive refused. err is errno taken
	// straight after the ioctl.
	int rc = 0;
	int err = 0;
	std::string sector;  // 512 bytes (left zero when nothing came)
	int countBack = -1;  // CHECK POWER MODE's count, when returned
};

AtaReply ViaDriveCmd(const Ata &a)
{
	// Four header bytes, then 512 for the sector. The order is command, lbaLow, feature, count,
	// which the journal test checks as sent.
	std::vector<unsigned char> buf(4 + 512, 0);
	buf[0] = a.command;
	buf[1] = a.lbaLow;
	buf[2] = a.feature;
	buf[3] = a.count;
	int fd = Open();
	AtaReply r;
	r.rc = ioctl(fd, kDriveCmd, buf.data());
	// errno is saved before close, which may change it.
	r.err = errno;
	close(fd);
	// The sector is copied whatever rc is, and it stays zero unless the library wrote it; the
	// missing-block test relies on this.
	r.sector.assign(reinterpret_cast<char *>(buf.data()) + 4, 512);
	// Only 0xE5, the power-mode command, reads the count back, from header byte 2.
	if (a.command == 0xE5 && r.rc == 0)
		r.countBack = buf[2];
	return r;
}

bool DataIn(const Ata &a)
{
	return a.count > 0;
}

AtaReply ViaSat(const Ata &a, bool smartKey = true)
{
	// A 16-byte ATA pass-through cdb. Byte 1 selects data-in (0x08) or non-data (0x06). Byte 2 is
	// 0x0E for a sector from the device. Non-data commands use 0x0C, or 0x2C with CK_COND for
	// 0xE5, so its registers come back in the sense.
	unsigned char cdb[16] = {0x85};
	cdb[1] = DataIn(a) ? 0x08 : 0x06;
	cdb[2] = DataIn(a) ? 0x0E : a.command == 0xE5 ? 0x2C : 0x0C;
	cdb[4] = a.feature;
	cdb[6] = a.count;
	cdb[8] = a.lbaLow;
	// SMART commands carry the key 0x4F/0xC2 in the LBA mid and high bytes; smartKey=false omits
	// it to test the refusal.
	if (a.command == 0xB0 && smartKey) {
		cdb[10] = 0x4F;
		cdb[12] = 0xC2;
	}
	cdb[14] = a.command;
	unsigned char data[512] = {};
	unsigned char sense[32] = {};
	sg_io_hdr_t h{};
	h.interface_id = 'S';
	h.cmd_len = 16;
	h.cmdp = cdb;
	h.mx_sb_len = sizeof(sense);
	h.sbp = sense;
	h.timeout = 20000;
	h.dxfer_direction = DataIn(a) ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
	h.dxfer_len = DataIn(a) ? 512 : 0;
	h.dxferp = DataIn(a) ? data : nullptr;
	int fd = Open();
	AtaReply r;
	r.rc = ioctl(fd, kSgio, &h);
	r.err = errno;
	close(fd);
	r.sector.assign(reinterpret_cast<char *>(data), 512);
	// The count sits at sense byte 13, so it is read only when more than 13 sense bytes were
	// written.
	if (a.command == 0xE5 && h.sb_len_wr > 13)
		r.countBack = sense[13];
	// With CK_COND, a power-mode reply arrives with CHECK CONDITION. So a nonzero status counts as
	// a refusal only for other commands.
	if (r.rc == 0 && h.status != 0 && a.command != 0xE5)
		r.rc = -2; // the drive refused it
	return r;
}

AtaReply ViaSendCommand(const Ata &a)
{
	// Two 4-byte lengths in host byte order (input, then output, both 540), then the data area:
	// ten header bytes and room for the answer.
	unsigned char block[548] = {};
	uint32_t len = 540;
	memcpy(block, &len, 4);
	memcpy(block + 4, &len, 4);
	unsigned char *data = block + 8;
	data[0] = 0x0C;
	data[4] = 0x06;
	data[6] = a.command;
	data[7] = a.lbaLow;
	data[8] = a.feature;
	data[9] = a.count;
	int fd = Open();
	AtaReply r;
	r.rc = ioctl(fd, kSendCommand, block);
	r.err = errno;
	close(fd);
	// The sector begins 6 bytes into the data area. On failure or for a non-data command it is
	// zeros, so every transport reports the same empty sector.
	if (r.rc == 0 && DataIn(a))
		r.sector.assign(reinterpret_cast<char *>(data) + 6, 512);
	else
		r.sector.assign(512, '\0');
	// The power-mode count comes back in data byte 9, where the count was sent.
	if (a.command == 0xE5 && r.rc == 0)
		r.countBack = data[9];
	return r;
}

using Transport = AtaReply (*)(const Ata &);
struct NamedTransport {
	const char *name;
	Transport run;
};
// The sat entry wraps ViaSat in a captureless lambda, so the default smartKey applies and the
// lambda converts to Transport.
const NamedTransport kTransports[] = {
	{"drivecmd", ViaDriveCmd},
	{"sat", [](const Ata &a) { return ViaSat(a); }},
	{"sendcommand", ViaSendCommand},
};

struct AtaRow {
	const char *name;
	Ata ata;
	// Pointer to the Disk field the reply must equal, so one row serves every transport.
	std::string fakedisk::Disk::*block;
};

// The self-test log and log directory rows differ only in lbaLow, log address 6 or 0.
const AtaRow kAtaRows[] = {
	{"smart read data", {0xB0, 0xD0, 0, 1}, &fakedisk::Disk::smart},
	{"smart thresholds", {0xB0, 0xD1, 1, 1}, &fakedisk::Disk::thresholds},
	{"self-test log", {0xB0, 0xD5, 6, 1}, &fakedisk::Disk::selftestLog},
	{"log directory", {0xB0, 0xD5, 0, 1}, &fakedisk::Disk::logDirectory},
	{"identify", {0xEC, 0, 0, 1}, &fakedisk::Disk::identify},
	{"identify packet", {0xA1, 0, 0, 1}, &fakedisk::Disk::packetIdentify},
};

TEST(FakeDiskAta, EveryTransportAnswersEveryBlock)
{
	fakedisk::Disk disk = FullDisk();
	fakedisk::SetDisk("sda", disk);
	for (const auto &t : kTransports) {
		for (const auto &row : kAtaRows) {
			AtaReply r = t.run(row.ata);
			EXPECT_EQ(r.rc, 0) << t.name << " " << row.name << " errno " << r.err;
			EXPECT_EQ(r.sector, disk.*row.block) << t.name << " " << row.name;
		}
		// Count 0 makes these non-data on every transport, and each must still return 0.
		for (const Ata &nonData : {Ata{0xB0, 0xD8, 1, 0}, Ata{0xE0, 0, 0, 0}})
			EXPECT_EQ(t.run(nonData).rc, 0) << t.name << " command " << int(nonData.command);
		// FullDisk records power mode 0xFF, which must come back through each transport's own
		// count field.
		EXPECT_EQ(t.run({0xE5, 0, 0, 0}).countBack, 0xFF) << t.name << " power mode";
	}
}

TEST(FakeDiskAta, MissingBlocksAreRefusedOnEveryTransport)
{
	// An empty Disk removes every block an earlier SetDisk wrote for sda.
	fakedisk::SetDisk("sda", {});
	for (const auto &t : kTransports) {
		for (const auto &row : kAtaRows) {
			AtaReply r = t.run(row.ata);
			EXPECT_NE(r.rc, 0) << t.name << " " << row.name;
			EXPECT_EQ(r.sector, std::string(512, '\0')) << t.name << " " << row.name << ": no data";
		}
	}
	EXPECT_EQ(ViaDriveCmd({0xB0, 0xD0, 0, 1}).err, EIO);
	// Send-command reports the refusal as result 2, not -1.
	EXPECT_EQ(ViaSendCommand({0xB0, 0xD0, 0, 1}).rc, 2) << "the SCSI status, as the kernel returns it";
	EXPECT_EQ(ViaDriveCmd({0xE5, 0, 0, 0}).rc, -1) << "no power mode recorded";
	EXPECT_EQ(ViaDriveCmd({0x42, 0, 0, 0}).rc, -1) << "an unknown command";
}

TEST(FakeDiskAta, PassThroughSmartNeedsItsKey)
{
	fakedisk::SetDisk("sda", FullDisk());
	// Without the key the library answers with a nonzero status, which ViaSat turns into -2.
	EXPECT_EQ(ViaSat({0xB0, 0xD0, 0, 1}, false).rc, -2);
	EXPECT_EQ(ViaSat({0xB0, 0xD0, 0, 1}, true).rc, 0);
}

TEST(FakeDiskAta, PowerModeOverSatNeedsCheckCondition)
{
	fakedisk::Disk d;
	d.powerMode = 0x00;
	fakedisk::SetDisk("sda", d);
	// Power mode without data: byte 1 is 0x06 and byte 2 is 0x2C with CK_COND; the timeout stays
	// zero.
	unsigned char cdb[16] = {0x85, 0x06, 0x2C};
	cdb[14] = 0xE5;
	unsigned char sense[32] = {};
	sg_io_hdr_t h{};
	h.interface_id = 'S';
	h.cmd_len = 16;
	h.cmdp = cdb;
	h.mx_sb_len = sizeof(sense);
	h.sbp = sense;
	h.dxfer_direction = SG_DXFER_NONE;
	// Sense is prefilled with 0xEE so that bytes the library leaves alone are visible.
	memset(sense, 0xEE, sizeof(sense));
	int fd = Open();
	ASSERT_EQ(ioctl(fd, kSgio, &h), 0);
	// Expects 22 sense bytes in descriptor format, with the ATA status descriptor at byte 8 and
	// the count at byte 13.
	EXPECT_EQ(h.status, 0x02);
	EXPECT_EQ(h.sb_len_wr, 22);
	EXPECT_EQ(sense[0], 0x72);
	EXPECT_EQ(sense[8], 0x09) << "ATA status return descriptor";
	EXPECT_EQ(sense[13], 0x00) << "the count: standby";
	cdb[2] = 0x0C; // without CK_COND no registers come back
	// sb_len_wr is reset so the value from the first call cannot satisfy the check.
	h.sb_len_wr = 0;
	ASSERT_EQ(ioctl(fd, kSgio, &h), 0);
	EXPECT_EQ(h.status, 0);
	EXPECT_EQ(h.sb_len_wr, 0);
	close(fd);
}

TEST(FakeDiskAta, IdentityAndProbes)
{
	fakedisk::Disk d = FullDisk();
	// Builds identify with packet=true; the other blocks stay as FullDisk made them.
	d.identify = fakedisk::Identify("S1", "F1", "M1", true, true, true);
	fakedisk::SetDisk("sda", d);
	unsigned char id[512] = {};
	int fd = Open();
	ASSERT_EQ(ioctl(fd, kIdentity, id), 0);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(id), 512), d.identify);
	EXPECT_TRUE(id[1] & 0x80) << "word 0 bit 15: a packet device";
	// A null argument probes the request: the ATA command request answers 0, while send-command
	// and unknown requests fail.
	EXPECT_EQ(ioctl(fd, kDriveCmd, nullptr), 0) << "the ATA request exists";
	errno = 0;
	EXPECT_EQ(ioctl(fd, kSendCommand, nullptr), -1);
	EXPECT_EQ(errno, EINVAL) << "as the kernel answers a send command without argument";
	EXPECT_EQ(ioctl(fd, 0x1234, nullptr), -1);
	EXPECT_EQ(errno, ENOTTY) << "other requests go to the kernel";
	close(fd);
	// With no identify block, the identity request fails with EIO.
	fakedisk::SetDisk("sda", {});
	fd = Open();
	EXPECT_EQ(ioctl(fd, kIdentity, id), -1);
	EXPECT_EQ(errno, EIO);
	close(fd);
}

// ---- SCSI commands ----

struct Sg {
	int rc = 0;
	int err = 0;
	sg_io_hdr_t h{};
	std::string data;  // the whole buffer after the call
	std::string sense; // sb_len_wr bytes
};

// cdb padded to cmdLen; a buffer of bufLen bytes (0xEE fill) of which
// dxferLen are given to the device.
Sg Send(std::string cdb, int dir, unsigned dxferLen, unsigned bufLen = 600, const char *dev = "/dev/sda",
	std::string out = "")
{
	Sg s;
	// Cdbs of up to 10 bytes go as 10 bytes, longer ones as 16, zero-padded.
	unsigned cmdLen = cdb.size() <= 10 ? 10 : 16;
	cdb.resize(cmdLen, '\0');
	// The 0xEE fill marks every byte the library did not write. out, if given, overwrites the
	// start as data sent to the device.
	std::string buf(bufLen, static_cast<char>(0xEE));
	if (!out.empty())
		buf.replace(0, out.size(), out);
	unsigned char sense[32];
	memset(sense, 0, sizeof(sense));
	s.h.interface_id = 'S';
	s.h.cmd_len = static_cast<unsigned char>(cmdLen);
	s.h.cmdp = reinterpret_cast<unsigned char *>(cdb.data());
	s.h.mx_sb_len = sizeof(sense);
	s.h.sbp = sense;
	s.h.timeout = 30000;
	s.h.dxfer_direction = dir;
	s.h.dxfer_len = dxferLen;
	s.h.dxferp = dxferLen ? buf.data() : nullptr;
	int fd = Open(dev);
	s.rc = ioctl(fd, kSgio, &s.h);
	s.err = errno;
	close(fd);
	s.data = buf;
	// Only sb_len_wr bytes of the local sense array are kept. s.h still points at this call's
	// locals afterwards, so callers read only its scalar fields.
	s.sense.assign(reinterpret_cast<char *>(sense), s.h.sb_len_wr);
	return s;
}

// Builds a byte string from ints, each taken mod 256.
std::string Cdb(std::initializer_list<int> bytes)
{
	std::string s;
	for (int b : bytes)
		s.push_back(static_cast<char>(b));
	return s;
}

struct ScsiRow {
	const char *name;
	std::string cdb;
	unsigned dxferLen;
	std::string expected; // the bytes the device returns
};

TEST(FakeDiskScsi, CommandsAnswerTheirBlocks)
{
	fakedisk::Disk d = FullDisk();
	fakedisk::SetDisk("sda", d);
	// VPD: 252 bytes offered, 14 returned, resid 238. Log sense: allocation 16 in cdb bytes 7-8
	// takes the whole 16-byte page, resid 496. Mode page 0x0A has no entry, so the expected answer
	// is empty: status 0x02, resid 512, fill at byte 0.
	const ScsiRow rows[] = {
		{"inquiry", Cdb({0x12, 0, 0, 0, 36}), 36, d.inquiry},
		{"vpd 0x80", Cdb({0x12, 1, 0x80, 0, 252}), 252, d.vpd80},
		{"log sense 0x0D, allocation 16", Cdb({0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16}), 512,
		 d.logPages[0x0D].substr(0, 16)},
		{"mode sense 0x1C current", Cdb({0x1A, 0, 0x1C, 0, 64}), 512, d.modePages[0x1C]},
		{"mode sense 0x1C changeable", Cdb({0x1A, 0, 0x5C, 0, 64}), 512, d.modePages[0x5C]},
		{"mode sense 0x0A, none recorded", Cdb({0x1A, 0, 0x0A, 0, 64}), 512, ""},
		{"request sense", Cdb({0x03, 0, 0, 0, 18}), 512, d.requestSense},
	};
	for (const auto &row : rows) {
		Sg s = Send(row.cdb, SG_DXFER_FROM_DEV, row.dxferLen);
		ASSERT_EQ(s.rc, 0) << row.name;
		EXPECT_EQ(s.data.substr(0, row.expected.size()), row.expected) << row.name;
		EXPECT_EQ(s.h.resid, static_cast<int>(row.dxferLen - row.expected.size())) << row.name;
		// The byte just after the answer must keep the fill, proving nothing was written past it.
		EXPECT_EQ(static_cast<unsigned char>(s.data[row.expected.size()]), 0xEE) << row.name << ": past the answer";
		EXPECT_EQ(s.h.status, row.expected.empty() ? 0x02 : 0x00) << row.name;
	}
}

TEST(FakeDiskScsi, NonDataCommandsAndUnitReadiness)
{
	fakedisk::Disk d;
	fakedisk::SetDisk("sda", d);
	// Three cdbs sent with no data; even an empty Disk must answer them with status 0.
	const std::string nonData[] = {Cdb({0x1B, 1, 0, 0, 1}), Cdb({0x35}), Cdb({0x00})};
	for (const auto &cdb : nonData) {
		Sg s = Send(cdb, SG_DXFER_NONE, 0);
		EXPECT_EQ(s.rc, 0);
		EXPECT_EQ(s.h.status, 0) << "opcode " << int(static_cast<unsigned char>(cdb[0]));
	}
	// A 24-byte parameter list sent in a 24-byte buffer; all of it is taken, so resid is 0.
	Sg sel = Send(Cdb({0x15, 0x11, 0, 0, 24}), SG_DXFER_TO_DEV, 24, 24, "/dev/sda", Pattern(24, 9));
	EXPECT_EQ(sel.h.status, 0);
	EXPECT_EQ(sel.h.resid, 0);
	EXPECT_EQ(fakedisk::Calls("sgio").back().dataOut, Pattern(24, 9)) << "the parameter list is journaled";

	// turStatus 0x02 makes opcode 0x00 fail with 18 bytes of fixed-format sense, the key at byte
	// 2.
	d.turStatus = 0x02;
	fakedisk::SetDisk("sda", d);
	Sg tur = Send(Cdb({0x00}), SG_DXFER_NONE, 0);
	EXPECT_EQ(tur.h.status, 0x02);
	ASSERT_EQ(tur.sense.size(), 18u);
	EXPECT_EQ(tur.sense[2], 0x02) << "NOT READY";

	// An opcode the library does not serve gets CHECK CONDITION, sense byte 12 is 0x20, and
	// nothing is transferred.
	Sg unknown = Send(Cdb({0x28}), SG_DXFER_FROM_DEV, 512);
	EXPECT_EQ(unknown.h.status, 0x02);
	EXPECT_EQ(unknown.sense[2], 0x05) << "ILLEGAL REQUEST";
	EXPECT_EQ(static_cast<unsigned char>(unknown.sense[12]), 0x20);
	EXPECT_EQ(unknown.h.resid, 512);
}

TEST(FakeDiskScsi, TransferLengthBoundsEveryAnswer)
{
	fakedisk::Disk d = FullDisk();
	fakedisk::SetDisk("sda", d);
	// The allocation length asks for 36, the caller gives room for 10.
	Sg s = Send(Cdb({0x12, 0, 0, 0, 36}), SG_DXFER_FROM_DEV, 10, 11);
	EXPECT_EQ(s.data.substr(0, 10), d.inquiry.substr(0, 10));
	// A buffer of 11 leaves one fill byte after the 10 given; resid is 0 since all 10 were filled.
	EXPECT_EQ(static_cast<unsigned char>(s.data[10]), 0xEE);
	EXPECT_EQ(s.h.resid, 0);
	// An ATA sector into 100 bytes.
	std::string cdb = Cdb({0x85, 0x08, 0x0E, 0, 0xD0, 0, 1, 0, 0, 0, 0x4F, 0, 0xC2, 0, 0xB0, 0});
	// The SMART read cdb with its key, with 100 bytes offered for the 512-byte sector.
	Sg a = Send(cdb, SG_DXFER_FROM_DEV, 100, 101);
	EXPECT_EQ(a.data.substr(0, 100), d.smart.substr(0, 100));
	EXPECT_EQ(static_cast<unsigned char>(a.data[100]), 0xEE);
	// A sense buffer of 8 bytes takes 8.
	std::string inq = Cdb({0x12, 1, 0x83, 0, 252});
	inq.resize(10);
	unsigned char sense[9];
	memset(sense, 0xEE, sizeof(sense));
	sg_io_hdr_t h{};
	h.interface_id = 'S';
	h.cmd_len = 10;
	h.cmdp = reinterpret_cast<unsigned char *>(inq.data());
	h.mx_sb_len = 8;
	h.sbp = sense;
	h.dxfer_direction = SG_DXFER_NONE;
	int fd = Open();
	ASSERT_EQ(ioctl(fd, kSgio, &h), 0);
	close(fd);
	EXPECT_EQ(h.sb_len_wr, 8);
	EXPECT_EQ(sense[8], 0xEE);
	// A send command whose output length is short.
	unsigned char block[8 + 540];
	memset(block, 0xEE, sizeof(block));
	// Input 540 and output 100. The answer starts 6 bytes into the data area, so only 94 identify
	// bytes fit before the output ends at block+108.
	uint32_t in = 540, out = 100;
	memcpy(block, &in, 4);
	memcpy(block + 4, &out, 4);
	memset(block + 8, 0, 10);
	block[8] = 0x0C;
	block[12] = 0x06;
	block[14] = 0xEC;
	block[17] = 1;
	fd = Open();
	ASSERT_EQ(ioctl(fd, kSendCommand, block), 0);
	close(fd);
	EXPECT_EQ(std::string(reinterpret_cast<char *>(block) + 14, 94), d.identify.substr(0, 94));
	EXPECT_EQ(block[8 + 100], 0xEE);
}

TEST(FakeDiskScsi, BadHeadersFail)
{
	fakedisk::SetDisk("sda", FullDisk());
	int fd = Open();
	sg_io_hdr_t h{};
	unsigned char cdb[10] = {0x12, 0, 0, 0, 36};
	h.interface_id = 'Q';
	h.cmd_len = 10;
	h.cmdp = cdb;
	// errno is cleared so the checks below see the value these calls set.
	errno = 0;
	EXPECT_EQ(ioctl(fd, kSgio, &h), -1);
	EXPECT_EQ(errno, EINVAL);
	h.interface_id = 'S';
	h.cmd_len = 17;
	EXPECT_EQ(ioctl(fd, kSgio, &h), -1);
	EXPECT_EQ(errno, EINVAL);
	h.cmd_len = 10;
	h.dxfer_direction = SG_DXFER_FROM_DEV;
	h.dxfer_len = 36;
	// Each bad header fails the ioctl itself instead of setting a SCSI status.
	EXPECT_EQ(ioctl(fd, kSgio, &h), -1);
	EXPECT_EQ(errno, EFAULT) << "a transfer without a buffer";
	close(fd);
}

// ---- Journal ----

TEST(FakeDiskJournal, RecordsWhatWasSent)
{
	fakedisk::SetDisk("sda", FullDisk());
	// Cleared after SetDisk, so only the four requests below are counted.
	fakedisk::ClearJournal();
	ViaDriveCmd({0xB0, 0xD1, 1, 1});
	Send(Cdb({0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16}), SG_DXFER_FROM_DEV, 512);
	ViaSendCommand({0xB0, 0xD5, 6, 1});
	int fd = Open("/dev/sdb");
	// An unserved request on sdb is still journaled, as op "ioctl" with ENOTTY.
	ioctl(fd, 0x5331, nullptr);
	close(fd);
	auto calls = fakedisk::Calls();
	ASSERT_EQ(calls.size(), 4u);

	EXPECT_EQ(calls[0].op, "drivecmd");
	EXPECT_EQ(calls[0].device, "/dev/sda");
	EXPECT_EQ(calls[0].request, kDriveCmd);
	EXPECT_EQ(calls[0].header, Cdb({0xB0, 1, 0xD1, 1})) << "the header as sent, not as answered";
	EXPECT_EQ(calls[0].result, 0);

	const auto &sg = calls[1];
	EXPECT_EQ(sg.op, "sgio");
	EXPECT_EQ(sg.interfaceId, 'S');
	EXPECT_EQ(sg.dxferDirection, SG_DXFER_FROM_DEV);
	EXPECT_EQ(sg.cmdLen, 10u);
	EXPECT_EQ(sg.mxSbLen, 32u);
	EXPECT_EQ(sg.dxferLen, 512u);
	EXPECT_EQ(sg.timeout, 30000u);
	EXPECT_EQ(sg.flags, 0u);
	EXPECT_EQ(sg.cdb, Cdb({0x4D, 0, 0x4D, 0, 0, 0, 0, 0, 16, 0}));
	// 16 of the 512 bytes offered were returned.
	EXPECT_EQ(sg.resid, 512 - 16);

	EXPECT_EQ(calls[2].op, "scsicmd");
	// Both lengths are 540, as ViaSendCommand packs them; the header is the first ten data bytes
	// as sent.
	EXPECT_EQ(calls[2].inLen, 540u);
	EXPECT_EQ(calls[2].outLen, 540u);
	EXPECT_EQ(calls[2].header, Cdb({0x0C, 0, 0, 0, 0x06, 0, 0xB0, 6, 0xD5, 1}));

	EXPECT_EQ(calls[3].op, "ioctl");
	EXPECT_EQ(calls[3].device, "/dev/sdb");
	EXPECT_EQ(calls[3].request, 0x5331u);
	EXPECT_EQ(calls[3].err, ENOTTY);

	// Every helper opens its own descriptor, so there are four opens in call order.
	EXPECT_EQ(fakedisk::Opens(), (std::vector<std::string>{"/dev/sda", "/dev/sda", "/dev/sda", "/dev/sdb"}));
}

TEST(FakeDiskJournal, OtherFilesAndStreamsAreLeftAlone)
{
	fakedisk::ClearJournal();
	// A regular file outside /dev: SG_IO reaches the kernel, fails with ENOTTY, and nothing is
	// journaled.
	int fd = open("/tmp/plain", O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
	ASSERT_GE(fd, 0);
	EXPECT_EQ(ioctl(fd, kSgio, nullptr), -1);
	EXPECT_EQ(errno, ENOTTY);
	close(fd);
	EXPECT_TRUE(fakedisk::Calls().empty());
	// A disk opened through stdio is still a disk.
	fakedisk::SetDisk("sdb", FullDisk());
	FILE *f = fopen("/dev/sdb", "re");
	ASSERT_NE(f, nullptr);
	unsigned char id[512];
	// The identity request on the stdio descriptor must be served and journaled once.
	EXPECT_EQ(ioctl(fileno(f), kIdentity, id), 0);
	fclose(f);
	EXPECT_EQ(fakedisk::Calls("identity").size(), 1u);
}

// ---- Faults ----

// One call of each kind on /dev/sda: its result, errno beside it.
int IdentityCall()
{
	unsigned char id[512];
	int fd = Open();
	int rc = ioctl(fd, kIdentity, id);
	int e = errno;
	close(fd);
	// errno is restored after close so callers see the ioctl's errno.
	errno = e;
	return rc;
}

int Result(const AtaReply &r)
{
	// Puts back the errno saved after the ioctl, so rows can check it like a direct call.
	errno = r.err;
	return r.rc;
}

int OpenCall()
{
	int fd = Open();
	if (fd >= 0)
		close(fd);
	// Returns -1 when the open failed, 0 after closing a good descriptor.
	return fd < 0 ? -1 : 0;
}

TEST(FakeDiskFaults, ErrnoRulesPerOp)
{
	fakedisk::SetDisk("sda", FullDisk());
	// Each SetFaults replaces the earlier rule and restarts its counters, so WHEN 1 hits the first
	// call. The ioctl rule also fails an SG_IO call, since ioctl counts every request on a disk
	// node.
	const struct {
		const char *rules;
		int (*run)();
		int err;
	} rows[] = {
		{"identity /dev/sda 1 EIO", IdentityCall, EIO},
		{"drivecmd * * EINVAL", [] { return Result(ViaDriveCmd({0xB0, 0xD0, 0, 1})); }, EINVAL},
		{"sgio /dev/sda * ENOTTY", [] { return Result(ViaSat({0xB0, 0xD0, 0, 1})); }, ENOTTY},
		{"scsicmd /dev/sda 1- EIO", [] { return Result(ViaSendCommand({0xEC, 0, 0, 1})); }, EIO},
		{"ioctl * * ENODEV", [] { return Result(ViaSat({0xEC, 0, 0, 1})); }, ENODEV},
		{"open /dev/sda * EACCES", OpenCall, EACCES},
	};
	for (const auto &row : rows) {
		fakedisk::SetFaults(row.rules);
		errno = 0;
		EXPECT_EQ(row.run(), -1) << row.rules;
		EXPECT_EQ(errno, row.err) << row.rules;
	}
	fakedisk::SetFaults("identity /dev/sdb * EIO");
	// A rule for sdb leaves sda alone.
	EXPECT_EQ(IdentityCall(), 0) << "another disk's rule";
	// WHEN 2 fails only the second identity call after SetFaults; the third succeeds again.
	fakedisk::SetFaults("identity * 2 EIO");
	EXPECT_EQ(IdentityCall(), 0);
	EXPECT_EQ(IdentityCall(), -1) << "the second call";
	EXPECT_EQ(IdentityCall(), 0);
	auto failed = fakedisk::Calls("identity");
	ASSERT_GE(failed.size(), 2u);
	// The failed call is the second-to-last identity entry, just before the final success.
	EXPECT_EQ(failed[failed.size() - 2].err, EIO) << "a failed call is journaled too";
}

TEST(FakeDiskFaults, ShortSenseAndTimeout)
{
	fakedisk::Disk d = FullDisk();
	fakedisk::SetDisk("sda", d);
	std::string inquiry = Cdb({0x12, 0, 0, 0, 36});

	// short=8 returns 8 of the 36 bytes, resid 28, and the status stays good.
	fakedisk::SetFaults("sgio * 1 short=8");
	Sg s = Send(inquiry, SG_DXFER_FROM_DEV, 36);
	EXPECT_EQ(s.data.substr(0, 8), d.inquiry.substr(0, 8));
	EXPECT_EQ(static_cast<unsigned char>(s.data[8]), 0xEE);
	EXPECT_EQ(s.h.resid, 28);
	EXPECT_EQ(s.h.status, 0);

	// sense= gives CHECK CONDITION with exactly these 8 sense bytes, while the data still
	// transfers.
	fakedisk::SetFaults("sgio * 1 sense=720b00000000000e");
	s = Send(inquiry, SG_DXFER_FROM_DEV, 36);
	EXPECT_EQ(s.rc, 0);
	EXPECT_EQ(s.h.status, 0x02);
	EXPECT_EQ(s.sense, Cdb({0x72, 0x0b, 0, 0, 0, 0, 0, 0x0e}));
	EXPECT_EQ(s.h.driver_status, 0x08);
	EXPECT_EQ(s.data.substr(0, 36), d.inquiry) << "the data comes as usual";

	// timeout: host_status 0x03, duration equal to Send's 30000 timeout, no data, no sense, and
	// resid the full 36.
	fakedisk::SetFaults("sgio * 1 timeout");
	s = Send(inquiry, SG_DXFER_FROM_DEV, 36);
	EXPECT_EQ(s.rc, 0);
	EXPECT_EQ(s.h.host_status, 0x03);
	EXPECT_EQ(s.h.duration, 30000u);
	EXPECT_EQ(s.h.resid, 36);
	EXPECT_EQ(s.h.sb_len_wr, 0);
	EXPECT_EQ(static_cast<unsigned char>(s.data[0]), 0xEE) << "no data";

	auto calls = fakedisk::Calls("sgio");
	// Expects the journal to hold exactly the three sgio calls above, the last with the timeout's
	// host status.
	ASSERT_EQ(calls.size(), 3u);
	EXPECT_EQ(calls[2].hostStatus, 0x03);
}

TEST(FakeDiskFaults, MalformedRulesAreRefused)
{
	// Refused rules: SG_IO-only actions on other ops, sense= with no, odd or non-hex digits, an
	// unknown op, and a device without /dev/. Several rules separated by ';' parse.
	for (const char *bad : {"drivecmd * * short=4", "identity * * timeout", "sgio * * sense=", "sgio * * sense=7",
				"sgio * * sense=zz", "scsicmd * * sense=70", "frob * * EIO", "sgio sda * EIO"})
		EXPECT_THROW(fakedisk::SetFaults(bad), std::runtime_error) << bad;
	EXPECT_NO_THROW(fakedisk::SetFaults("sgio * 2- short=0; open * * ENOENT; ioctl /dev/sdb 1 EINVAL"));
}

// ---- Blocks ----

TEST(FakeDiskBlocks, IdentifyLayout)
{
	// "SN12" becomes "NS21" per word. "FW" is blank-padded to 8, so its first four bytes are "WF"
	// and two blanks.
	std::string id = fakedisk::Identify("SN12", "FW", "MODEL");
	unsigned sum = 0;
	for (unsigned char c : id)
		sum += c;
	EXPECT_EQ(sum % 256, 0u);
	EXPECT_EQ(static_cast<unsigned char>(id[510]), 0xA5);
	EXPECT_EQ(id.substr(20, 4), "NS21") << "byte-swapped per word";
	EXPECT_EQ(id.substr(46, 4), "WF  ");
	std::string bad = fakedisk::Identify("SN12", "FW", "MODEL", true, false);
	sum = 0;
	for (unsigned char c : bad)
		sum += c;
	EXPECT_NE(sum % 256, 0u);
	EXPECT_EQ(fakedisk::Identify("SN12", "FW", "MODEL", false)[510], 0);
	// Raw 0x3c00120028 is written little-endian after id 194 and zero flags, current and worst;
	// the last byte of the entry stays zero.
	std::string values = fakedisk::SmartValues({{194, 0, 0, 0, 0x3c00120028}});
	EXPECT_EQ(values.substr(2, 12), Cdb({194, 0, 0, 0, 0, 0x28, 0, 0x12, 0, 0x3c, 0, 0}));
}

} // namespace
