// Firmware, serial and SMART data readers on fixture disks behind each
// transport; the masked serial; the attribute and block helpers.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <vector>

#include "disk_fixture.h"
#include "fakedisk_client.h"
#include "log_capture.h"
#include "quorhw/smart_read.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	// Preloads all four disks that the Disks helper describes.
	fakedisk::Preload(box, {"sda", "sdb", "sdc", "sdq"});
}

namespace {

// Trimming removes the outer blanks and the inner blank becomes '_', giving "AB_CD", which the
// Reader fixture lists as text that must never be logged.
constexpr const char *kSerial = "  AB CD  ";
constexpr const char *kFirm = "FW01";

// sda: internal rotational maker disk (plain ATA); sdb: internal SSD of the
// maker on the system-on-chip driver; sdc: internal disk on the mv14xx driver;
// sdq: USB disk (both behind the translation layer).
void Disks(const std::map<std::string, std::string> &extra = {})
{
	std::map<std::string, std::string> keys = {{"usbportcfg", "0x30000"}, {"internalportcfg", "0xf"}};
	// Plain assignment lets an extra key overwrite a default, which the insert used in the command
	// tests cannot do.
	for (const auto &[k, v] : extra)
		keys[k] = v;
	disk_test::SetQuorinfo(keys);
	disk_test::SataDiskOptions o;
	disk_test::AddSataDisk("sda", o);
	o.procName = "mvSata";
	// Marks sdb as an SSD, and the masked-serial case expects no masking on it.
	o.rotational = "0\n";
	disk_test::AddSataDisk("sdb", o);
	o.procName = "mv14xx";
	o.rotational = "1\n";
	disk_test::AddSataDisk("sdc", o);
	// Only sda and sdb get the maker's vendor string and mask_serial=1; MaskedSerial sets these
	// attributes for sdc on its own.
	for (const char *name : {"sda", "sdb"}) {
		disk_test::SetDiskAttr(name, "vendor", "Quorvane\n");
		disk_test::SetDiskAttr(name, "mask_serial", "1\n");
	}
}

fakedisk::Disk AtaDisk(const std::string &serial = kSerial, const std::string &firm = kFirm)
{
	fakedisk::Disk d;
	d.identify = fakedisk::Identify(serial, firm, "QV4000VN-01");
	// The raw value of attribute 194 has 0x28 as its lowest byte, which is 40, the temperature the
	// data-read test expects from SmartAttrTemperatureGet.
	d.smart = fakedisk::SmartValues({{194, 0x22, 100, 100, 0x00003C001228}, {9, 0x32, 99, 99, 10000}});
	d.thresholds = fakedisk::Thresholds({{194, 0}, {9, 0}});
	return d;
}

// "Name(line) text", the form the SMART readers log in.
bool Logged(harness::LogCapture &log, const std::string &fn, const std::string &text)
{
	// Matches "fn(", at least one digit, ") " and then exactly text to the end of the message, for
	// example "SmartDataRead(88) read value /dev/sda fail".
	const std::string head = fn + "(";
	for (const auto &e : log.Entries()) {
		const std::string &m = e.message;
		if (m.compare(0, head.size(), head) != 0)
			continue;
		size_t end = m.find_first_not_of("0123456789", head.size());
		// end > head.size() demands at least one digit, and comparing to npos makes the text match
		// the whole tail of the message rather than a prefix of it.
		if (end != std::string::npos && end > head.size() && m.compare(end, std::string::npos, ") " + text) == 0)
			return true;
	}
	return false;
}

struct Reader : ::testing::Test {
	void SetUp() override { Disks(); }
	// No serial may reach the log, whatever the reader did.
	void TearDown() override
	{
		// This runs after every Reader test whether it passed or failed, so each listed serial or
		// model fragment is checked against every captured log line.
		for (const auto &e : log.Entries())
			for (const auto &s : secrets)
				EXPECT_EQ(e.message.find(s), std::string::npos) << e.message;
	}
	harness::LogCapture log{"/dev/log"};
	std::vector<std::string> secrets = {"AB CD", "AB_CD", "ABC0234", "ABC1234", "SER", "QV4000VN"};
	// At 32 bytes both buffers are above the firmware minimum of 8 and the serial minimum of 20
	// found in TextsCutToTheCallersLength and BadArguments.
	char firm[32] = {};
	char serial[32] = {};
};

// ---- firmware and serial ----

using FirmSerialRead = Reader;

TEST_F(FirmSerialRead, EachAtaTransport)
{
	for (const char *name : {"sda", "sdb", "sdc", "sdq"}) {
		SCOPED_TRACE(name);
		fakedisk::SetDisk(name, AtaDisk());
		// Filling with 'x' makes a missing NUL terminator or an unwritten buffer fail
		// EXPECT_STREQ.
		memset(firm, 'x', sizeof(firm));
		memset(serial, 'x', sizeof(serial));
		ASSERT_EQ(SmartFirmAndSerialRead((std::string("/dev/") + name).c_str(), firm, sizeof(firm), serial,
						 sizeof(serial)),
			  0);
		EXPECT_STREQ(serial, "AB_CD");
		EXPECT_STREQ(firm, kFirm);
	}
	// Each went its own way: HDIO_DRIVE_CMD, Marvell block, SG_IO twice.
	EXPECT_EQ(fakedisk::Calls("drivecmd").size(), 1u);
	EXPECT_EQ(fakedisk::Calls("scsicmd").size(), 1u);
	EXPECT_EQ(fakedisk::Calls("sgio").size(), 2u);
}

// The checksum of the IDENTIFY block is enforced only when the block carries its signature: a bad
// sum with the signature gives -1, without it 0. A disk that answers only IDENTIFY PACKET still
// yields its serial. Blank texts succeed as empty strings.
TEST_F(FirmSerialRead, IdentifyBlocks)
{
	struct {
		const char *what;
		std::string identify;
		std::string packetIdentify;
		int result;
		const char *serial;
	} cases[] = {
		{"good sum", fakedisk::Identify(kSerial, kFirm, "M"), "", 0, "AB_CD"},
		{"bad sum with signature", fakedisk::Identify(kSerial, kFirm, "M", true, false), "", -1, nullptr},
		{"bad sum without signature", fakedisk::Identify(kSerial, kFirm, "M", false, false), "", 0, "AB_CD"},
		{"packet device", "", fakedisk::Identify("PKT 7", kFirm, "M", true, true, true), 0, "PKT_7"},
		{"blanks inside", fakedisk::Identify(" A B  C ", kFirm, "M"), "", 0, "A_B__C"},
		{"blanks only", fakedisk::Identify("", "", "M"), "", 0, ""},
		{"neither answers", "", "", -1, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakedisk::Disk d;
		d.identify = c.identify;
		d.packetIdentify = c.packetIdentify;
		fakedisk::SetDisk("sda", d);
		log.Clear();
		ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), c.result);
		if (c.result == 0) {
			EXPECT_STREQ(serial, c.serial);
		} else {
			// Every failure surfaces as the same message from DoSmartFirmAndSerialRead.
			EXPECT_TRUE(Logged(log, "DoSmartFirmAndSerialRead", "AtaSmartFirmAndSerialRead fail"));
		}
	}
}

TEST_F(FirmSerialRead, RefusedSumLogged)
{
	fakedisk::Disk d;
	d.identify = fakedisk::Identify(kSerial, kFirm, "M", true, false);
	fakedisk::SetDisk("sda", d);
	EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), -1);
	// A bad checksum is also logged on its own as "Read identify failed".
	EXPECT_TRUE(log.Has("Read identify failed"));
}

// The output is cut to the buffer length minus one for the NUL: 8 bytes keep 7 firmware characters
// and 20 bytes keep 19 serial characters. A 32-byte buffer holds the full 20-character serial.
TEST_F(FirmSerialRead, TextsCutToTheCallersLength)
{
	fakedisk::SetDisk("sda", AtaDisk("ABCDEFGHIJKLMNOPQRST", "12345678"));
	char shortFirm[8];
	char shortSerial[20];
	ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", shortFirm, sizeof(shortFirm), shortSerial, sizeof(shortSerial)), 0);
	EXPECT_STREQ(shortSerial, "ABCDEFGHIJKLMNOPQRS");
	EXPECT_STREQ(shortFirm, "1234567");
	ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), 0);
	EXPECT_STREQ(serial, "ABCDEFGHIJKLMNOPQRST");
	EXPECT_STREQ(firm, "12345678");
}

TEST_F(FirmSerialRead, BadArguments)
{
	fakedisk::SetDisk("sda", AtaDisk());
	struct {
		const char *disk;
		char *firm;
		int cbFirm;
		char *serial;
		int cbSerial;
	} cases[] = {
		{nullptr, firm, 32, serial, 32}, {"/dev/sda", nullptr, 32, serial, 32},
		{"/dev/sda", firm, 32, nullptr, 32}, {"/dev/sda", firm, 7, serial, 32},
		{"/dev/sda", firm, 32, serial, 19},
	};
	// Null pointers and buffers below 8 (firmware) or 20 (serial) bytes are refused before the
	// device is opened. The last argument, 1, asks for the raw serial.
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.cbFirm << "/" << c.cbSerial);
		log.Clear();
		EXPECT_EQ(DoSmartFirmAndSerialRead(c.disk, c.firm, c.cbFirm, c.serial, c.cbSerial, 1), -1);
		EXPECT_TRUE(Logged(log, "DoSmartFirmAndSerialRead", "bad parameter"));
	}
	EXPECT_TRUE(fakedisk::Opens().empty());

	// A device the sandbox does not have fails at open and is logged with its path.
	EXPECT_EQ(SmartFirmAndSerialRead("/dev/sdx", firm, sizeof(firm), serial, sizeof(serial)), -1);
	EXPECT_TRUE(Logged(log, "DoSmartFirmAndSerialRead", "open device /dev/sdx fail"));
}

TEST_F(FirmSerialRead, MaskedSerial)
{
	disk_test::SetDiskAttr("sdc", "vendor", "WDC\n");
	disk_test::SetDiskAttr("sdc", "mask_serial", "1\n");
	struct {
		const char *what;
		const char *disk;
		const char *serial;
		int raw;
		const char *expected;
	} cases[] = {
		{"rotational maker disk", "/dev/sda", "ABC0234", 0, "ABC1234"},
		{"read raw", "/dev/sda", "ABC0234", 1, "ABC0234"},
		{"SSD", "/dev/sdb", "ABC0234", 0, "ABC0234"},
		{"other maker", "/dev/sdc", "ABC0234", 0, "ABC0234"},
		{"fourth not 0", "/dev/sda", "ABC5234", 0, "ABC5234"},
		{"too short", "/dev/sda", "AB0", 0, "AB0"},
		{"after trimming", "/dev/sda", " ABC0 23 ", 0, "ABC1_23"},
	};
	// Masking changes a '0' in the fourth character of the trimmed serial to '1', so "ABC0234"
	// becomes "ABC1234". It applies only to a rotational disk of the maker with mask_serial=1 and
	// only when raw is 0. " ABC0 23 " trims to "ABC0_23" and then masks to "ABC1_23". A serial
	// shorter than four characters is left as it is.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Drops the "/dev/" prefix to get the fake disk's name.
		const std::string name = std::string(c.disk).substr(5);
		fakedisk::SetDisk(name, AtaDisk(c.serial));
		ASSERT_EQ(DoSmartFirmAndSerialRead(c.disk, firm, sizeof(firm), serial, sizeof(serial), c.raw), 0);
		EXPECT_STREQ(serial, c.expected);
	}
	// The plain wrappers: serial only (masked) and firmware and serial (raw).
	fakedisk::SetDisk("sda", AtaDisk("ABC0234"));
	ASSERT_EQ(QUORSmartSerialRead("/dev/sda", serial, sizeof(serial)), 0);
	EXPECT_STREQ(serial, "ABC1234");
	ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), 0);
	EXPECT_STREQ(serial, "ABC0234");

	// With mask_serial=0 the serial-only wrapper returns the raw serial as well.
	disk_test::SetDiskAttr("sda", "mask_serial", "0\n");
	ASSERT_EQ(QUORSmartSerialRead("/dev/sda", serial, sizeof(serial)), 0);
	EXPECT_STREQ(serial, "ABC0234");
}

TEST_F(FirmSerialRead, InjectedFaults)
{
	struct {
		const char *disk;
		const char *faults;
		int result;
		const char *serial;
		const char *firm;
	} cases[] = {
		{"sda", "drivecmd * * EIO", -1, nullptr, nullptr},
		{"sda", "drivecmd * * ENOTTY", -1, nullptr, nullptr},
		{"sda", "drivecmd * * EINVAL", -1, nullptr, nullptr},
		{"sda", "drivecmd /dev/sda 1 EIO", 0, "AB_CD", kFirm}, // IDENTIFY PACKET DEVICE answers
		{"sdb", "scsicmd * * EIO", -1, nullptr, nullptr},
		{"sdq", "sgio * * EIO", -1, nullptr, nullptr},
		{"sdq", "sgio * * ENOTTY", -1, nullptr, nullptr},
		{"sdq", "sgio * * EINVAL", -1, nullptr, nullptr},
		// Only the ioctl's result counts on SG_IO: sense is not examined, and a
		// block cut before its signature is taken without a checksum.
		{"sdq", "sgio * * sense=7000040000000000", 0, "AB_CD", kFirm},
		{"sdq", "sgio * * short=100", 0, "AB_CD", kFirm},
		{"sdq", "sgio * * timeout", 0, "", ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.disk << ": " << c.faults);
		fakedisk::Disk d = AtaDisk();
		// The first drive command (IDENTIFY) fails, and IDENTIFY PACKET then answers with this
		// copy, so the same serial and firmware come back.
		if (std::string(c.faults) == "drivecmd /dev/sda 1 EIO")
			d.packetIdentify = d.identify;
		fakedisk::SetDisk(c.disk, d);
		fakedisk::SetFaults(c.faults);
		log.Clear();
		const std::string path = std::string("/dev/") + c.disk;
		ASSERT_EQ(SmartFirmAndSerialRead(path.c_str(), firm, sizeof(firm), serial, sizeof(serial)), c.result);
		if (c.result == 0) {
			EXPECT_STREQ(serial, c.serial);
			EXPECT_STREQ(firm, c.firm);
		} else {
			EXPECT_TRUE(Logged(log, "DoSmartFirmAndSerialRead", "AtaSmartFirmAndSerialRead fail"));
		}
	}
}

// SAS disks: the unit serial number page and the product revision.
struct SasFirmSerialRead : Reader {
	void SetUp() override
	{
		// This quorbios value routes sda to the SAS path, so the serial comes from the unit serial
		// number page and the firmware from the standard INQUIRY revision.
		Disks({{"quorbios", "vplata64"}});
		fakedisk::Disk d;
		d.inquiry = fakedisk::ScsiInquiry("VEND", "PRODUCT", "R123");
		d.vpd80 = fakedisk::Vpd80("  SER 0042-XYZ  ");
		fakedisk::SetDisk("sda", d);
	}
};

TEST_F(SasFirmSerialRead, PageAndRevision)
{
	ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), 0);
	EXPECT_STREQ(serial, "SER_0042-XYZ");
	EXPECT_STREQ(firm, "R123");
	auto calls = fakedisk::Calls("sgio");
	ASSERT_EQ(calls.size(), 2u);
	// The serial page (0x80) is read first and the standard INQUIRY (page 0) second, which is why
	// the fault indexes 1 and 2 below hit them in that order.
	EXPECT_EQ(static_cast<uint8_t>(calls[0].cdb[0]), 0x12);
	EXPECT_EQ(static_cast<uint8_t>(calls[0].cdb[2]), 0x80);
	EXPECT_EQ(static_cast<uint8_t>(calls[1].cdb[2]), 0x00);
}

TEST_F(SasFirmSerialRead, SerialEndsAtThePageLengthOrTheAnswer)
{
	struct {
		const char *what;
		std::string vpd80;
		const char *faults;
		const char *serial;
	} cases[] = {
		{"page length under the text", std::string("\x00\x80\x00\x04", 4) + "AB CDEF", "", "AB_C"},
		// The page claims 16 characters; the device sent the header and 6.
		{"page length past the answer", fakedisk::Vpd80("  SER 0042-XYZ  "), "sgio /dev/sda 1 short=10", "SER"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakedisk::Disk d;
		d.inquiry = fakedisk::ScsiInquiry("VEND", "PRODUCT", "R123");
		d.vpd80 = c.vpd80;
		fakedisk::SetDisk("sda", d);
		fakedisk::SetFaults(c.faults);
		ASSERT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), 0);
		EXPECT_STREQ(serial, c.serial);
		EXPECT_STREQ(firm, "R123");
	}
}

TEST_F(SasFirmSerialRead, Failures)
{
	// A failure of either INQUIRY read fails the whole call with one message.
	for (const char *faults : {"sgio /dev/sda 1 EIO", "sgio /dev/sda 2 EIO"}) {
		SCOPED_TRACE(faults);
		fakedisk::SetFaults(faults);
		log.Clear();
		EXPECT_EQ(SmartFirmAndSerialRead("/dev/sda", firm, sizeof(firm), serial, sizeof(serial)), -1);
		EXPECT_TRUE(Logged(log, "DoSmartFirmAndSerialRead", "ScsiSmartFirmAndSerialRead fail"));
	}
}

// ---- SMART data ----

using SmartDataReadTest = Reader;

// On each ATA-reachable transport both 512-byte blocks are copied verbatim into the caller's
// structures, and none of the reads logs.
TEST_F(SmartDataReadTest, ValuesAndThresholdsOnEachTransport)
{
	const fakedisk::Disk d = AtaDisk();
	for (const char *name : {"sda", "sdb", "sdq"}) {
		SCOPED_TRACE(name);
		fakedisk::SetDisk(name, d);
		SmartValues values;
		SmartThresholds thres;
		// Presetting 0x55 makes any byte the reader did not write show in the comparison.
		memset(&values, 0x55, sizeof(values));
		memset(&thres, 0x55, sizeof(thres));
		ASSERT_EQ(SmartDataRead((std::string("/dev/") + name).c_str(), &values, &thres), 0);
		EXPECT_EQ(std::string(reinterpret_cast<char *>(&values), 512), d.smart);
		EXPECT_EQ(std::string(reinterpret_cast<char *>(&thres), 512), d.thresholds);
		EXPECT_EQ(SmartAttrTemperatureGet(&values), 40);
	}
	EXPECT_TRUE(log.Entries().empty());
}

TEST_F(SmartDataReadTest, ReadTwiceBeforeFailing)
{
	fakedisk::SetDisk("sda", AtaDisk());
	struct {
		const char *faults;
		int result;
	} cases[] = {
		{"drivecmd /dev/sda 1 EIO", 0},
		{"drivecmd /dev/sda 1 EIO; drivecmd /dev/sda 2 EIO", -1},
	};
	// A failed SMART READ VALUES is retried once, so both cases send two identical requests. Only
	// a second failure returns -1 and logs.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.faults);
		fakedisk::SetFaults(c.faults);
		fakedisk::ClearJournal();
		log.Clear();
		SmartValues values;
		EXPECT_EQ(SmartDataRead("/dev/sda", &values, nullptr), c.result);
		auto calls = fakedisk::Calls("drivecmd");
		ASSERT_EQ(calls.size(), 2u);
		for (const auto &call : calls)
			EXPECT_EQ(call.header, std::string("\xB0\x00\xD0\x01", 4));
		EXPECT_EQ(Logged(log, "SmartDataRead", "read value /dev/sda fail"), c.result != 0);
	}
}

TEST_F(SmartDataReadTest, Thresholds)
{
	fakedisk::Disk d = AtaDisk();
	std::string badSum = d.thresholds;
	// Bumping the last byte makes the thresholds block's byte sum nonzero, which counts as a bad
	// checksum.
	badSum[511] = static_cast<char>(badSum[511] + 1);
	struct {
		const char *what;
		std::string block;
		const char *faults;
		int result;
	} cases[] = {
		{"good", d.thresholds, "", 0},
		{"bad checksum", badSum, "", -1},
		{"missing", "", "", -1},
		{"read fails", d.thresholds, "drivecmd /dev/sda 2 EIO", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		d.thresholds = c.block;
		fakedisk::SetDisk("sda", d);
		fakedisk::SetFaults(c.faults);
		log.Clear();
		SmartValues values;
		SmartThresholds thres;
		EXPECT_EQ(SmartDataRead("/dev/sda", &values, &thres), c.result);
		EXPECT_EQ(Logged(log, "SmartDataRead", "read threshhold /dev/sda fail"), c.result != 0);
	}
}

TEST_F(SmartDataReadTest, BadArgumentsAndMissingDisk)
{
	SmartValues values;
	// A null path or a null values pointer is refused before any open, as Opens().empty()
	// confirms.
	EXPECT_EQ(SmartDataRead(nullptr, &values, nullptr), -1);
	EXPECT_EQ(SmartDataRead("/dev/sda", nullptr, nullptr), -1);
	EXPECT_TRUE(Logged(log, "SmartDataRead", "Bad parameter"));
	EXPECT_TRUE(fakedisk::Opens().empty());
	EXPECT_EQ(SmartDataRead("/dev/sdx", &values, nullptr), -1);
	EXPECT_TRUE(Logged(log, "SmartDataRead", "open device /dev/sdx fail"));
}

// SAT reads ignore sense data and succeed on short transfers and time-outs with zeros where the
// device sent nothing. ioctl errors on any transport fail and log the device path.
TEST_F(SmartDataReadTest, InjectedFaults)
{
	const std::string smart = AtaDisk().smart;
	struct {
		const char *disk;
		const char *faults;
		int result;
		std::string values;
	} cases[] = {
		{"sda", "drivecmd * * EIO", -1, ""},
		{"sda", "drivecmd * * ENOTTY", -1, ""},
		{"sda", "drivecmd * * EINVAL", -1, ""},
		{"sdb", "scsicmd * * EIO", -1, ""},
		{"sdq", "sgio * * EIO", -1, ""},
		{"sdq", "sgio * * ENOTTY", -1, ""},
		{"sdq", "sgio * * EINVAL", -1, ""},
		{"sdq", "sgio * * sense=7000040000000000", 0, smart},
		{"sdq", "sgio * * short=100", 0, smart.substr(0, 100) + std::string(412, '\0')},
		{"sdq", "sgio * * timeout", 0, std::string(512, '\0')},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::Message() << c.disk << ": " << c.faults);
		fakedisk::SetDisk(c.disk, AtaDisk());
		fakedisk::SetFaults(c.faults);
		log.Clear();
		SmartValues values;
		memset(&values, 0x55, sizeof(values));
		const std::string path = std::string("/dev/") + c.disk;
		ASSERT_EQ(SmartDataRead(path.c_str(), &values, nullptr), c.result);
		if (c.result == 0)
			EXPECT_EQ(std::string(reinterpret_cast<char *>(&values), 512), c.values);
		else
			EXPECT_TRUE(Logged(log, "SmartDataRead", "read value " + path + " fail"));
	}
}

// A disk routed to the SAS path gets -1 and a log line with no request sent, since SMART values
// are an ATA read.
TEST(SasSmartDataRead, RefusedWithoutAsking)
{
	harness::LogCapture log("/dev/log");
	Disks({{"quorbios", "vplata64"}});
	fakedisk::SetDisk("sda", AtaDisk());
	SmartValues values;
	EXPECT_EQ(SmartDataRead("/dev/sda", &values, nullptr), -1);
	EXPECT_TRUE(Logged(log, "SmartDataRead", "read value /dev/sda fail"));
	EXPECT_TRUE(fakedisk::Calls().empty());
}

// ---- attributes and blocks ----

SmartAttrEntry Entry(uint8_t id, uint64_t raw)
{
	// The raw value is stored as six little-endian bytes, so 0x2710 becomes raw[0]=0x10 and
	// raw[1]=0x27. Bits above 48 are dropped.
	SmartAttrEntry e = {};
	e.id = id;
	for (int i = 0; i < 6; ++i)
		e.raw[i] = static_cast<uint8_t>(raw >> (8 * i));
	return e;
}

// Attributes 194 and 190 yield only their lowest byte. The others yield the whole 48-bit value, up
// to 0xFFFFFFFFFFFF = 281474976710655, whose 15 digits and NUL fit the 16-byte text.
TEST(SmartAttribRawValue, Parse)
{
	struct {
		uint8_t id;
		uint64_t raw;
		int64_t value;
		const char *text;
	} cases[] = {
		{194, 0x00003C001228, 40, "40"}, // only the lowest byte counts
		{190, 0x00002D140023, 35, "35"},
		{9, 0x2710, 10000, "10000"},
		{5, 0xFFFFFFFFFFFF, 281474976710655LL, "281474976710655"},
		{1, 0, 0, "0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.id);
		char text[16];
		memset(text, 'x', sizeof(text));
		const SmartAttrEntry e = Entry(c.id, c.raw);
		EXPECT_EQ(SmartAttribRawValueParse(text, &e), c.value);
		EXPECT_STREQ(text, c.text);
	}
}

TEST(SmartAttribRawValue, NullArguments)
{
	harness::LogCapture log("/dev/log");
	char text[16];
	const SmartAttrEntry e = Entry(9, 1);
	// Either null pointer gives -1 and logs the same message.
	EXPECT_EQ(SmartAttribRawValueParse(nullptr, &e), -1);
	EXPECT_EQ(SmartAttribRawValueParse(text, nullptr), -1);
	EXPECT_TRUE(log.Has("Invalid input !"));
}

// The first entry with the wanted id wins: attrs[7] before attrs[9] for 194, and attrs[3] before
// attrs[29] for 190. A raw value equal to 194 does not count as the id. Index 29, the last entry,
// is still searched.
TEST(SmartAttrTemperature, FirstEntryWithTheId)
{
	SmartValues v = {};
	v.attrs[0] = Entry(9, 10000);
	v.attrs[3] = Entry(190, 0x23);
	v.attrs[7] = Entry(194, 0x3C001228);
	v.attrs[9] = Entry(194, 55);
	EXPECT_EQ(SmartAttrTemperatureGet(&v), 40);
	EXPECT_EQ(SmartAttrAirflowTemperatureGet(&v), 35);
	v.attrs[29] = Entry(190, 0x11);
	EXPECT_EQ(SmartAttrAirflowTemperatureGet(&v), 35);

	SmartValues none = {};
	none.attrs[0] = Entry(9, 194);
	EXPECT_EQ(SmartAttrTemperatureGet(&none), -1);
	EXPECT_EQ(SmartAttrAirflowTemperatureGet(&none), -1);
	EXPECT_EQ(SmartAttrTemperatureGet(nullptr), -1);
	// The last entry counts too.
	none.attrs[29] = Entry(194, 31);
	EXPECT_EQ(SmartAttrTemperatureGet(&none), 31);
}

// The checksum is the byte sum mod 256: 0xFF+0x02 gives 1, and adding 0xFF gives 0x200, which is
// 0. A null block gives a nonzero result. SmartSwap2 swaps only the first two bytes and ignores
// null.
TEST(SmartBlock, ChecksumAndSwap)
{
	uint8_t block[512] = {};
	EXPECT_EQ(SmartBlockChecksum(block), 0);
	block[0] = 0xFF;
	block[300] = 0x02; // 0x101 wraps to 1
	EXPECT_EQ(SmartBlockChecksum(block), 1);
	block[511] = 0xFF;
	EXPECT_EQ(SmartBlockChecksum(block), 0);
	EXPECT_NE(SmartBlockChecksum(nullptr), 0);

	uint8_t two[3] = {0x12, 0x34, 0x56};
	SmartSwap2(two);
	EXPECT_EQ(two[0], 0x34);
	EXPECT_EQ(two[1], 0x12);
	EXPECT_EQ(two[2], 0x56);
	SmartSwap2(nullptr);
}

// Text as IDENTIFY stores it: two characters per word, the first in the high byte.
std::string AtaWords(std::string text, size_t n)
{
	// The text is padded with blanks to n bytes, then each pair is swapped, so "AB" is stored as
	// "BA" and the reader must swap it back.
	text.resize(n, ' ');
	for (size_t i = 0; i + 1 < n; i += 2)
		std::swap(text[i], text[i + 1]);
	return text;
}

// The reader stops at len bytes, at a NUL or at 64 bytes, whichever comes first, then trims
// blanks, tabs and line ends from both ends. A length of 0 gives an empty string.
TEST(AtaIdentifyString, Get)
{
	struct {
		const char *what;
		std::string source;
		int len;
		std::string text;
	} cases[] = {
		{"trimmed", AtaWords("  AB CD", 20), 20, "AB CD"},
		{"full", AtaWords("12345678", 8), 8, "12345678"},
		{"blanks only", AtaWords("", 20), 20, ""},
		{"tabs and newlines", AtaWords("\t\nX Y\r\n", 8), 8, "X Y"},
		{"ends at the length", AtaWords("ABCDEFGH", 8), 4, "ABCD"},
		{"ends at a NUL", AtaWords(std::string("AB\0CD", 5), 8), 8, "AB"},
		{"at most 64 bytes", AtaWords(std::string(64, 'a') + "bbbb", 68), 68, std::string(64, 'a')},
		{"no length", AtaWords("ABCD", 4), 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		char out[80];
		// Filling with 'x' shows whether the output was NUL-terminated.
		memset(out, 'x', sizeof(out));
		AtaIdentifyStringGet(out, reinterpret_cast<const uint8_t *>(c.source.data()), c.len);
		EXPECT_EQ(std::string(out), c.text);
	}
}

TEST(SmartInfoDebugList, FreesEveryNodeAndText)
{
	// Leaks show under the sanitizer build.
	SmartInfoDebug *head = nullptr;
	for (int i = 0; i < 3; ++i) {
		auto *node = static_cast<SmartInfoDebug *>(calloc(1, sizeof(SmartInfoDebug)));
		ASSERT_NE(node, nullptr);
		node->szField2 = strdup("5");
		node->szField3 = strdup("Reallocated_Sector_Ct");
		// Node 1 leaves two fields null, so the free must skip null texts. The call on a null list
		// must do nothing.
		if (i != 1) {
			node->szField4 = strdup("100");
			node->szField6 = strdup("0");
		}
		node->next = head;
		head = node;
	}
	SmartInfoDebugListFree(head);
	SmartInfoDebugListFree(nullptr);
}

} // namespace
