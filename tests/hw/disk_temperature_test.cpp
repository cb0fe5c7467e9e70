// Disk temperature: the running test, the cached files of the storage service,
// the SCT status read through sg_raw, the SCT support probe and the order of
// the temperature sources on fixture disks.
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <string>
#include <unistd.h>
#include <vector>

#include "disk_fixture.h"
#include "disk_scsi_tools.h"
#include "fakedisk_client.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/szlist.h"
#include "quorhw/disk.h"
#include "quorhw/disk_temp.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	if (test != "DiskSctTemperatureGet.ToolMissing")
		scsi_tools::AddTools(box);
	fakedisk::Preload(box, {"sda", "sdb"});
	if (test == "DiskIsRunning.MultipathDevice") {
		// device-mapper's block major, so that dm-N is taken for a multipath device
		box.WriteFile("/fixture/devices", "Character devices:\n  1 mem\n\nBlock devices:\n  8 sd\n253 device-mapper\n");
		// The table is bound read-only over /proc/devices, where the library looks up which block
		// major belongs to device-mapper.
		box.BindReadOnly(box.HostPath("/fixture/devices"), "/proc/devices");
	}
}

namespace {

// The exact call-log line sg_raw must record: each argument in brackets, the program path first,
// then -r 512, the disk, and sixteen command bytes written as two lowercase hex digits each.
const char kSgRawArgs[] = "[/usr/quor/bin/sg_raw][-r][512][/dev/sda]"
			  "[85][08][0e][00][00][00][01][00][e0][00][00][00][00][00][2f][00]";

const char kSgSatIdentifyArgs[] = "[/usr/quor/bin/sg_sat_identify][/dev/sda]";

// The qlibc error stays set across calls, so tests clear it before any call whose error code they
// check.
void ClearError()
{
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

// sda: an internal SATA disk that answers IDENTIFY, on a model that allows SCT
// commands; the installed build the rules compare with. extra adds or replaces
// model settings (an empty value leaves the key out).
void InternalDisk(const std::map<std::string, std::string> &extra = {})
{
	std::map<std::string, std::string> keys = {
		{"usbportcfg", "0x30000"}, {"internalportcfg", "0xf"}, {"support_sct_cmd", "yes"}};
	for (const auto &[k, v] : extra) {
		// An empty value erases the key, which is how a case runs with support_sct_cmd or
		// support_disk_status_debug absent rather than set.
		if (v.empty())
			keys.erase(k);
		else
			keys[k] = v;
	}
	disk_test::SetQuorinfo(keys);
	// InternalDisk is called once per case from loops, so the sysfs entry is created only the
	// first time.
	if (!std::filesystem::exists("/sys/block/sda"))
		disk_test::AddSataDisk("sda");
	fakedisk::Disk d;
	d.identify = fakedisk::Identify("WD-WCC7K0123456", "82.00A82", "WDC WD40EFRX-68N32N0");
	fakedisk::SetDisk("sda", d);
	harness::WriteText("/etc.defaults/VERSION", "buildnumber=\"42000\"\n");
}

// A SMART READ DATA block with these attribute ids and raw values.
std::string Smart(const std::vector<std::pair<uint8_t, uint64_t>> &attrs)
{
	// Only the attribute id and raw value vary; the flags and the current and worst values are
	// fixed for every entry.
	std::vector<fakedisk::Attr> entries;
	for (const auto &[id, raw] : attrs)
		entries.push_back({id, 0x22, 100, 100, raw});
	return fakedisk::SmartValues(entries);
}

// SMART READ DATA commands the (ATA) disk received.
size_t SmartReads()
{
	size_t n = 0;
	// Each drivecmd call whose header has 0xB0 at byte 0 and 0xD0 at byte 2 counts once. The size
	// check keeps header[2] in range, and the bool adds as 0 or 1.
	for (const auto &c : fakedisk::Calls("drivecmd"))
		n += c.header.size() > 2 && static_cast<unsigned char>(c.header[0]) == 0xB0 &&
		     static_cast<unsigned char>(c.header[2]) == 0xD0;
	return n;
}

// /tmp/.disk_status_debug giving the disk (by its serial) the debug temperature.
void SetDebugTemp(const std::string &serial, const std::string &temp)
{
	// The section name is the serial as written; the serial used here has no spaces, so nothing in
	// it is rewritten.
	harness::WriteText("/tmp/.disk_status_debug", "[" + serial + "]\ntemp=" + temp + "\n");
}

// The shipped disk-action rules: the given <disk> elements.
void SetRules(const std::string &disks)
{
	// An empty disks string still writes a rules file, with no <disk> entries, unlike a missing
	// file, which the rules test expects to log a failure.
	harness::WriteText("/var/lib/diskaction/diskaction.xml",
			   "<?xml version=\"1.0\"?>\n<disk_control>\n" + disks + "</disk_control>\n");
}

TEST(DiskIsRunning, StateFile)
{
	// Only a state line that begins with "running" counts: "runningX" passes, " running" with a
	// leading space does not, and an empty or missing file reads as not running.
	struct {
		const char *name;
		std::optional<std::string> state;
		int result;
	} cases[] = {
		{"sda", "running\n", 1},
		{"sdb", "offline\n", 0},
		{"sdc", "blocked\n", 0},
		{"sdd", "running", 1},      // no newline
		{"sde", "runningX\n", 1},   // the line only has to begin with it
		{"sdf", " running\n", 0},
		{"sdg", "", 0},             // no line
		{"sdh", std::nullopt, 0},   // no state file
	};
	for (const auto &c : cases) {
		disk_test::SataDiskOptions o;
		o.state = c.state;
		disk_test::AddSataDisk(c.name, o);
	}
	// All disks are created before any is checked, so each lookup runs with the full set present.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		EXPECT_EQ(QUORDiskIsRunning((std::string("/dev/") + c.name).c_str()), c.result);
	}
	// A partition asks its disk.
	EXPECT_EQ(QUORDiskIsRunning("/dev/sda3"), 1);
	EXPECT_EQ(QUORDiskIsRunning("/dev/sdb1"), 0);
	EXPECT_EQ(QUORDiskIsRunning("/dev/sdz"), 0);
	// A missing disk and a null path both give 0, the same answer as a disk that is not running.
	EXPECT_EQ(QUORDiskIsRunning(nullptr), 0);
}

TEST(DiskIsRunning, MultipathDevice)
{
	disk_test::SetQuorinfo({{"support_multipath", "yes"}});
	std::map<std::string, std::optional<std::string>> states = {
		{"sda", "offline\n"}, {"sdb", "running\n"}, {"sdc", "offline\n"},
		{"sdd", "blocked\n"}, {"sde", std::nullopt}, {"sdf", "running\n"}};
	for (const auto &[name, state] : states) {
		disk_test::SataDiskOptions o;
		o.state = state;
		disk_test::AddSataDisk(name, o);
	}
	// The dev file holds 253:N, with N the name after "dm-" (dm-0 gives 253:0), so the major
	// matches device-mapper in the sandbox's /proc/devices. Each slave is a relative link back to
	// its disk under /sys/block.
	auto addDm = [](const std::string &dm, const std::vector<std::string> &slaves) {
		harness::WriteText("/sys/block/" + dm + "/dev", "253:" + dm.substr(3) + "\n");
		std::filesystem::create_directories("/sys/block/" + dm + "/slaves");
		for (const auto &s : slaves)
			std::filesystem::create_directory_symlink("../../" + s, "/sys/block/" + dm + "/slaves/" + s);
	};
	addDm("dm-0", {"sda", "sdb"});
	addDm("dm-1", {"sdc", "sdd"});
	addDm("dm-2", {"sde", "sdf"});
	// One running path is enough; a path that is not running passes to the next.
	EXPECT_EQ(QUORDiskIsRunning("/dev/dm-0"), 1);
	EXPECT_EQ(QUORDiskIsRunning("/dev/dm-1"), 0);
	// A path whose state cannot be read ends the test, even before a running
	// one; the slaves come in directory order, so the first listed is made that path.
	SzList *paths = nullptr;
	// The order of a directory listing is not fixed, so the library's own path list decides which
	// slave is made unreadable.
	ASSERT_EQ(QUORDiskPhysicalListGet("/dev/dm-2", &paths), 0);
	ASSERT_EQ(paths->count, 2);
	const std::string first = QLIBCSzListGet(paths, 0), second = QLIBCSzListGet(paths, 1);
	QLIBCSzListFree(paths);
	std::filesystem::remove("/sys/block/" + first + "/device/state");
	harness::WriteText("/sys/block/" + second + "/device/state", "running\n");
	// The first path has no state file, so the answer is 0 even though the second path is running.
	EXPECT_EQ(QUORDiskIsRunning("/dev/dm-2"), 0);
	harness::WriteText("/sys/block/" + first + "/device/state", "offline\n");
	// Once the first path reads offline, the walk moves on and finds the second one running.
	EXPECT_EQ(QUORDiskIsRunning("/dev/dm-2"), 1);
	// Without the slaves directory there is no list.
	harness::LogCapture log("/dev/log");
	// dm-3 has a device-mapper dev file but no slaves directory, so no path list can be built and
	// the failure is logged.
	harness::WriteText("/sys/block/dm-3/dev", "253:3\n");
	EXPECT_EQ(QUORDiskIsRunning("/dev/dm-3"), 0);
	EXPECT_TRUE(log.Has("Failed to get physical disk list from /dev/dm-3"));
}

TEST(DiskIsRunning, NameOutsideSysBlockRefused)
{
	// /sys/block/.hidden would be read if the name were taken as it is.
	harness::WriteText("/sys/block/.hidden/device/state", "running\n");
	// A name that begins with a dot is refused, so the planted state file is never read.
	EXPECT_EQ(QUORDiskIsRunning("/dev/.hidden"), 0);
}

TEST(DiskTemperatureCacheGet, CachedFile)
{
	harness::LogCapture log("/dev/log");
	// The first line is read as a number after leading spaces, and trailing text is ignored. A
	// non-numeric, empty or missing file, or one whose first line is blank, gives -1, the same
	// value a cached "-1" gives.
	struct {
		const char *name;
		std::optional<std::string> text;
		int result;
	} cases[] = {
		{"sda", "42\n", 42},
		{"sdb", "  37", 37},
		{"sdc", "-1\n", -1},
		{"sdd", "51 degrees\nsecond line\n", 51},
		{"sde", "hot\n", -1},
		{"sdf", "", -1},
		{"sdg", std::nullopt, -1},
		{"sdh", "\n42\n", -1}, // only the first line counts
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		if (c.text)
			disk_test::SetDiskAttr(c.name, "temperature", *c.text);
		// Without text no file is written, so sdg stands for a disk with no cached temperature.
		EXPECT_EQ(QUORDiskTemperatureCacheGet(c.name), c.result);
	}
	EXPECT_EQ(QUORDiskTemperatureCacheGet(nullptr), -1);
	EXPECT_TRUE(log.Has("Device Path shouldn't be NULL"));
}

TEST(DiskTemperatureCacheGet, NameOutsideDiskDirectoryRefused)
{
	// These files sit where an unchecked name could reach: "../sda" joined to the disks directory
	// would land on /run/quorstorage/sda, and ".x" on the file under disks/.x.
	harness::WriteText("/run/quorstorage/sda/temperature", "33\n");
	harness::WriteText("/run/quorstorage/disks/.x/temperature", "34\n");
	disk_test::SetDiskAttr("sda", "temperature", "35\n");
	// A full /dev path and the empty name are refused as well, even though sda has a cached value
	// of 35.
	for (const char *name : {"../sda", ".x", "/dev/sda", ""}) {
		SCOPED_TRACE(name);
		EXPECT_EQ(QUORDiskTemperatureCacheGet(name), -1);
	}
}

TEST(DiskSctCmdSupportGet, CachedFlag)
{
	// Any non-zero number reads as supported, text that is not a number is a read error, and a
	// missing file is an open error. The path must start with "/dev/" and must name neither a
	// parent directory nor a name beginning with a dot.
	struct {
		const char *disk;
		std::optional<std::string> text;
		int result;
		int error; // recorded, or QLIBC_ERR_NONE for none
	} cases[] = {
		{"/dev/sda", "1\n", 1, QLIBC_ERR_NONE},
		{"/dev/sdb", "2\n", 2, QLIBC_ERR_NONE}, // any non-zero number says supported
		{"/dev/sdc", "0\n", 0, QLIBC_ERR_NONE},
		{"/dev/sdd", "yes\n", 0, QLIBC_ERR_READ},
		{"/dev/sde", "", 0, QLIBC_ERR_READ},
		{"/dev/sdf", std::nullopt, 0, QLIBC_ERR_OPEN},
		{"sdg", "1\n", 0, QLIBC_ERR_BAD_PARAMETERS},       // not a "/dev/" path
		{"/dev/../sdh", "1\n", 0, QLIBC_ERR_BAD_PARAMETERS}, // would climb out of disks/
		{"/dev/.sdi", "1\n", 0, QLIBC_ERR_BAD_PARAMETERS},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.disk);
		std::string name = c.disk;
		// Keeps what follows the last slash: "/dev/../sdh" gives "sdh", and "sdg", which has no
		// slash, stays whole because npos + 1 wraps to 0.
		name = name.substr(name.rfind('/') + 1);
		if (c.text) {
			disk_test::SetDiskAttr(name, "sct_cmd_support", *c.text);
			// The flag is also planted one level up, so a lookup of "/dev/../sdh" that climbed out
			// of disks/ would read "1" from /run/quorstorage/sdh instead of failing.
			harness::WriteText("/run/quorstorage/" + name + "/sct_cmd_support", *c.text);
		}
		ClearError();
		EXPECT_EQ(QUORDiskSctCmdSupportGet(c.disk), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
	ClearError();
	EXPECT_EQ(QUORDiskSctCmdSupportGet(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(DiskSctTemperatureGet, StatusDump)
{
	// A value above 100 counts as no reading: 101 and 140 (0x8c) give -1, while 100 and 0 are
	// returned as they are, and 0x2d at byte 200 gives 45.
	struct {
		const char *what;
		const char *support;            // sct_cmd_support text, nullptr: no file
		std::optional<std::string> block; // the answer, nullopt: the tool fails
		int exitStatus;                 // after the dump
		int result;
		bool toolRuns;
	} cases[] = {
		{"byte 200 0x2d", "1\n", scsi_tools::SctStatus(0x2d), 0, 45, true},
		{"140 is no reading", "1\n", scsi_tools::SctStatus(0x8c), 0, -1, true},
		{"100 believed", "1\n", scsi_tools::SctStatus(100), 0, 100, true},
		{"101 is no reading", "1\n", scsi_tools::SctStatus(101), 0, -1, true},
		{"zero", "1\n", scsi_tools::SctStatus(0), 0, 0, true},
		{"dump ends before byte 200", "1\n", scsi_tools::SctStatus(0x2d).substr(0, 0xC0), 0, -1, true},
		{"dump ends inside its line", "1\n", scsi_tools::SctStatus(0x2d).substr(0, 0xC8), 0, -1, true},
		{"tool fails after a good dump", "1\n", scsi_tools::SctStatus(0x2d), 2, -1, true},
		{"tool cannot reach the disk", "1\n", std::nullopt, 0, -1, true},
		{"SCT not supported", "0\n", scsi_tools::SctStatus(0x2d), 0, -1, false},
		{"support unknown", nullptr, scsi_tools::SctStatus(0x2d), 0, -1, false},
	};
	// The dump prints 16 bytes a line, so byte 200 (0xc8) is the ninth value on the line at offset
	// 0xc0. Cutting the block to 0xC0 bytes drops that line, and cutting it to 0xC8 leaves only
	// bytes 192 to 199 on it; either way the result is -1.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// Every case starts with no answer, no exit file, no call log and no cached support flag,
		// so nothing from the previous row carries over.
		std::filesystem::remove_all(scsi_tools::kDir);
		std::filesystem::remove_all("/run/quorstorage");
		if (c.support)
			disk_test::SetDiskAttr("sda", "sct_cmd_support", c.support);
		if (c.block)
			scsi_tools::SetSctStatus("sda", *c.block);
		if (c.exitStatus)
			scsi_tools::SetExitStatus("sg_raw", c.exitStatus);
		EXPECT_EQ(QUORDiskSctTemperatureGet("/dev/sda"), c.result);
		auto calls = scsi_tools::Calls("sg_raw");
		// sg_raw runs only when the cached flag says supported; a flag of 0, or no flag at all,
		// leaves the call log empty.
		if (c.toolRuns) {
			ASSERT_EQ(calls.size(), 1u);
			EXPECT_EQ(calls[0], kSgRawArgs);
		} else {
			EXPECT_TRUE(calls.empty());
		}
	}
	ClearError();
	EXPECT_EQ(QUORDiskSctTemperatureGet(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(DiskSctTemperatureGet, ToolMissing)
{
	// The child cannot run what is not installed and ends in failure.
	disk_test::SetDiskAttr("sda", "sct_cmd_support", "1\n");
	EXPECT_EQ(QUORDiskSctTemperatureGet("/dev/sda"), -1);
}

TEST(DiskSctOffActionGet, Rules)
{
	harness::LogCapture log("/dev/log");
	InternalDisk();
	// The action is matched regardless of case, and a shorter piece of the model string also
	// selects this disk. A differing firmware attribute excludes it, and only a missing rules file
	// logs the failure.
	struct {
		const char *what;
		std::optional<std::string> rules; // nullopt: no rules file
		int result;
		bool failed; // "Failed to get disk configure action." logged
	} cases[] = {
		{"SCT_OFF for the model", R"(<disk model="WD40EFRX">SCT_OFF</disk>)", 1, false},
		{"written in lower case", R"(<disk model="WD40EFRX">sct_off</disk>)", 1, false},
		{"among other actions", R"(<disk model="ALL">NCQ_OFF</disk><disk model="WD40">SCT_OFF</disk>)", 1, false},
		{"another action", R"(<disk model="WD40EFRX">NCQ_OFF</disk>)", 0, false},
		{"another model", R"(<disk model="ST4000VN">SCT_OFF</disk>)", 0, false},
		{"another firmware", R"(<disk model="WD40EFRX" firmware="81.00">SCT_OFF</disk>)", 0, false},
		{"no rules", std::nullopt, 0, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		// The directory is removed for each case, so a nullopt row really has no rules file.
		std::filesystem::remove_all("/var/lib/diskaction");
		if (c.rules)
			SetRules(*c.rules);
		log.Clear();
		EXPECT_EQ(QUORDiskSctOffActionGet("/dev/sda"), c.result);
		EXPECT_EQ(log.Has("Failed to get disk configure action."), c.failed);
	}
	ClearError();
	EXPECT_EQ(QUORDiskSctOffActionGet(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(DiskSctCmdSupportProbe, IdentifyWord206)
{
	// Bit 0 of IDENTIFY word 206 decides the answer: 0x0021 and 0x0001 give 1, and 0x003e gives 0.
	// Unlike sg_raw, this tool's exit status is not used. A setting other than yes in any case, an
	// absent setting, or an SCT_OFF rule for the disk stops the probe before the tool runs.
	struct {
		const char *what;
		const char *supportSctCmd;      // "": key absent
		const char *rule;               // "": no rule
		std::optional<std::string> identify; // nullopt: the tool cannot reach the disk
		int exitStatus;
		int result;
		bool toolRuns;
	} cases[] = {
		{"bit 0 set", "yes", "", scsi_tools::IdentifyWithWord206(0x0021), 0, 1, true},
		{"only bit 0", "yes", "", scsi_tools::IdentifyWithWord206(0x0001), 0, 1, true},
		{"bit 0 clear", "yes", "", scsi_tools::IdentifyWithWord206(0x003e), 0, 0, true},
		{"setting in capitals", "YES", "", scsi_tools::IdentifyWithWord206(0x0001), 0, 1, true},
		{"tool status not used", "yes", "", scsi_tools::IdentifyWithWord206(0x0001), 3, 1, true},
		{"dump ends before word 200", "yes", "", scsi_tools::IdentifyWithWord206(0x0001).substr(0, 400), 0, 0, true},
		{"no dump", "yes", "", std::nullopt, 0, 0, true},
		{"model without SCT", "no", "", scsi_tools::IdentifyWithWord206(0x0001), 0, 0, false},
		{"setting absent", "", "", scsi_tools::IdentifyWithWord206(0x0001), 0, 0, false},
		{"SCT_OFF rule", "yes", R"(<disk model="WD40EFRX">SCT_OFF</disk>)", scsi_tools::IdentifyWithWord206(0x0001),
		 0, 0, false},
		{"rule for another disk", "yes", R"(<disk model="ST4000">SCT_OFF</disk>)",
		 scsi_tools::IdentifyWithWord206(0x0001), 0, 1, true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(scsi_tools::kDir);
		// Each case replaces support_sct_cmd, and the empty string erases it.
		InternalDisk({{"support_sct_cmd", c.supportSctCmd}});
		SetRules(c.rule);
		if (c.identify)
			scsi_tools::SetIdentify("sda", *c.identify);
		if (c.exitStatus)
			scsi_tools::SetExitStatus("sg_sat_identify", c.exitStatus);
		// The dump prints 8 words a line after the word offset in hex, so word 206 is the seventh
		// value on the line at offset 200 (c8); a block cut to 400 bytes ends at word 199 and
		// never reaches that line.
		EXPECT_EQ(QUORDiskSctCmdSupportProbe("/dev/sda"), c.result);
		auto calls = scsi_tools::Calls("sg_sat_identify");
		if (c.toolRuns) {
			ASSERT_EQ(calls.size(), 1u);
			EXPECT_EQ(calls[0], kSgSatIdentifyArgs);
		} else {
			EXPECT_TRUE(calls.empty());
		}
	}
	ClearError();
	EXPECT_EQ(QUORDiskSctCmdSupportProbe(nullptr), 0);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

TEST(DiskSctCmdSupportProbe, WordOnlyAfterIdentifyHeader)
{
	InternalDisk();
	SetRules("");
	scsi_tools::SetIdentify("sda", scsi_tools::IdentifyWithWord206(0x0001));
	// The dump of another answer does not count.
	scsi_tools::SetHeader("sg_sat_identify", "Response for IDENTIFY PACKET DEVICE ATA command:\n");
	EXPECT_EQ(QUORDiskSctCmdSupportProbe("/dev/sda"), 0);
	// The header need not be the first line.
	scsi_tools::SetHeader("sg_sat_identify", "    ATA pass-through(16)\nResponse for IDENTIFY DEVICE ATA command:\n");
	EXPECT_EQ(QUORDiskSctCmdSupportProbe("/dev/sda"), 1);
}

TEST(DiskSctCmdSupportProbe, NotSata)
{
	// A model that takes SAS disks cannot tell a SATA disk: no probe.
	InternalDisk({{"supportsas", "yes"}});
	SetRules("");
	scsi_tools::SetIdentify("sda", scsi_tools::IdentifyWithWord206(0x0001));
	EXPECT_EQ(QUORDiskSctCmdSupportProbe("/dev/sda"), 0);
	// Besides the answer of 0, the tool is never started.
	EXPECT_TRUE(scsi_tools::Calls("sg_sat_identify").empty());
}

// One reading of sda's temperature from the sources given.
struct SourceRow {
	const char *what;
	std::optional<std::string> debug; // the debug file's temp, nullopt: no entry
	std::optional<int> sct;           // SCT byte 200, nullopt: SCT not supported
	std::optional<std::string> smart; // nullopt: the disk rejects SMART READ DATA
	int result;
	bool sgRaw;       // the SCT status was read
	// The number of SMART READ DATA commands the disk should receive during the call.
	size_t smartReads;
	// Text the log must contain, or nullptr to skip the log check.
	const char *logged;
};

// The support_disk_status_debug setting is kept for the process's life, so a
// table runs with it on or off throughout.
void CheckSources(const std::vector<SourceRow> &rows, bool debugFeature)
{
	harness::LogCapture log("/dev/log");
	const std::string serial = "WD-WCC7K0123456";
	// The debug setting is written once, before the rows; "" erases the key when debugFeature is
	// off.
	InternalDisk({{"support_disk_status_debug", debugFeature ? "yes" : ""}});
	for (const auto &c : rows) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove_all(scsi_tools::kDir);
		std::filesystem::remove_all("/run/quorstorage");
		std::filesystem::remove("/tmp/.disk_status_debug");
		fakedisk::Disk d;
		d.identify = fakedisk::Identify(serial, "82.00A82", "WDC WD40EFRX-68N32N0");
		if (c.smart)
			d.smart = *c.smart;
		fakedisk::SetDisk("sda", d);
		if (c.debug)
			SetDebugTemp(serial, *c.debug);
		// A flag of 0 means the SCT source is skipped without running sg_raw; a flag of 1 comes
		// with an SCT status answer holding the row's byte 200.
		disk_test::SetDiskAttr("sda", "sct_cmd_support", c.sct ? "1\n" : "0\n");
		if (c.sct)
			scsi_tools::SetSctStatus("sda", scsi_tools::SctStatus(static_cast<unsigned char>(*c.sct)));
		// The journal is cleared after the disk is set, so SmartReads counts only commands sent by
		// this QUORDiskTemperatureGet call.
		fakedisk::ClearJournal();
		log.Clear();
		EXPECT_EQ(QUORDiskTemperatureGet("/dev/sda"), c.result);
		EXPECT_EQ(SmartReads(), c.smartReads);
		auto sgRaw = scsi_tools::Calls("sg_raw");
		EXPECT_EQ(sgRaw.size(), c.sgRaw ? 1u : 0u);
		if (!sgRaw.empty()) {
			EXPECT_EQ(sgRaw[0], kSgRawArgs);
		}
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
}

TEST(DiskTemperatureGet, SourcesInOrder)
{
	// SCT is tried first, then SMART attribute 194, then 190. A reading of 140 or 250 from SCT
	// falls through to SMART. Attribute 194 uses only its low raw byte, so 0x003C00120028 gives
	// 0x28, that is 40. From SMART, 200 is returned as it is while 250 becomes 0. An unreadable
	// SMART block costs two READ DATA commands and logs the failure.
	CheckSources({
			     {"SCT", std::nullopt, 0x2d, Smart({{194, 0x28}}), 45, true, 0, nullptr},
			     {"SCT 140 is no reading", std::nullopt, 0x8c, Smart({{194, 0x28}}), 40, true, 1, nullptr},
			     {"attribute 194, low byte only", std::nullopt, std::nullopt,
			      Smart({{194, 0x003C00120028}}), 40, false, 1, nullptr},
			     {"attribute 190 without 194", std::nullopt, std::nullopt,
			      Smart({{9, 10000}, {190, 0x23}}), 35, false, 1, nullptr},
			     {"194 before 190", std::nullopt, std::nullopt, Smart({{190, 0x23}, {194, 0x28}}), 40,
			      false, 1, nullptr},
			     {"neither attribute", std::nullopt, std::nullopt, Smart({{9, 10000}}), -1, false, 1,
			      nullptr},
			     {"SMART unreadable", std::nullopt, std::nullopt, std::nullopt, -1, false, 2,
			      "read value /dev/sda fail"},
			     {"200 believed", std::nullopt, std::nullopt, Smart({{194, 200}}), 200, false, 1, nullptr},
			     {"250 from SMART", std::nullopt, std::nullopt, Smart({{194, 250}}), 0, false, 1, nullptr},
			     {"250 from SCT is no reading", std::nullopt, 250, Smart({{194, 0x28}}), 40, true, 1,
			      nullptr},
			     // The debug file counts only where the model allows it.
			     {"debug feature off", "33", 0x2d, Smart({{194, 0x28}}), 45, true, 0, nullptr},
		     },
		     false);
	// A null path gives -1.
	EXPECT_EQ(QUORDiskTemperatureGet(nullptr), -1);
}

TEST(DiskTemperatureGet, DebugOverride)
{
	// With the feature on, the debug value is taken before SCT and SMART, so neither is read. A
	// debug value of 250 also becomes 0, while text that is not a number falls through to SCT.
	CheckSources({
			     {"debug wins", "33", 0x2d, Smart({{194, 0x28}}), 33, false, 0, nullptr},
			     {"250 from debug", "250", 0x2d, Smart({{194, 0x28}}), 0, false, 0, nullptr},
			     {"debug not a number", "warm", 0x2d, Smart({{194, 0x28}}), 45, true, 0, nullptr},
			     {"no debug entry", std::nullopt, std::nullopt, Smart({{194, 0x28}}), 40, false, 1,
			      nullptr},
		     },
		     true);
}

TEST(DiskTemperatureGet, IdleOrErasingDiskNotAsked)
{
	// Every source is prepared with a usable value, debug 33 included, so -1 with no disk or tool
	// calls shows that the state and erase checks come before all of them.
	InternalDisk({{"support_disk_status_debug", "yes"}});
	fakedisk::Disk d;
	d.identify = fakedisk::Identify("WD-WCC7K0123456", "82.00A82", "WDC WD40EFRX-68N32N0");
	d.smart = Smart({{194, 0x28}});
	fakedisk::SetDisk("sda", d);
	SetDebugTemp("WD-WCC7K0123456", "33");
	disk_test::SetDiskAttr("sda", "sct_cmd_support", "1\n");
	scsi_tools::SetSctStatus("sda", scsi_tools::SctStatus(0x2d));
	const std::string state = "/sys/block/sda/device/state";
	struct {
		const char *what;
		std::optional<std::string> state;
		bool erasing;
	} cases[] = {
		{"offline", "offline\n", false},
		{"no state", std::nullopt, false},
		{"being erased", "running\n", true},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		std::filesystem::remove(state);
		if (c.state)
			harness::WriteText(state, *c.state);
		std::filesystem::remove(SZF_DISK_ERASING_PID);
		if (c.erasing)
			harness::WriteText(SZF_DISK_ERASING_PID, "/dev/sda=" + std::to_string(getpid()) + "\n");
		std::filesystem::remove_all(scsi_tools::kDir);
		fakedisk::ClearJournal();
		EXPECT_EQ(QUORDiskTemperatureGet("/dev/sda"), -1);
		EXPECT_TRUE(fakedisk::Calls().empty());
		EXPECT_TRUE(scsi_tools::Calls("sg_raw").empty());
	}
}

// The SAS path: a virtual machine's disks speak SCSI.
class SasTemperature : public testing::Test {
protected:
	void SetUp() override
	{
		// The port settings are the same as InternalDisk's, but with quorbios set to vplata64 and
		// no support_sct_cmd key.
		disk_test::SetQuorinfo({{"usbportcfg", "0x30000"}, {"internalportcfg", "0xf"}, {"quorbios", "vplata64"}});
		disk_test::AddSataDisk("sda");
		// sdc gets a sysfs entry but no node in /dev, so opening it fails at the end of LogPage.
		disk_test::AddSataDisk("sdc"); // no node at /dev/sdc
	}
};

// A temperature log page: byte 9 (body byte 5) the current temperature.
std::string TempPage(int page, unsigned char temperature)
{
	// Body byte 5 is the only byte that varies; the rest of the body is the same for every page.
	std::string body = {0x00, 0x00, 0x03, 0x02, 0x00, static_cast<char>(temperature), 0x00, 0x01, 0x03, 0x02, 0x00, 0x3c};
	return fakedisk::LogPage(page, body);
}

TEST_F(SasTemperature, LogPage)
{
	harness::LogCapture log("/dev/log");
	// The page's own length says 5 bytes follow the header; byte 9 is past them.
	std::string shortPage = fakedisk::LogPage(0x0D, std::string("\0\0\x03\x02\0", 5)) + std::string(4, '\0');
	shortPage[9] = 38;
	// Zero counts as a reading only on page 0x0D, and 250 becomes 0. A reply shorter than 10
	// bytes, whether cut by a fault or by the page's own length, is logged with its byte count,
	// and a failed command logs a different line.
	struct {
		const char *what;
		std::optional<std::string> page; // nullopt: the disk rejects the command
		const char *faults;
		int result;
		const char *logged;
	} cases[] = {
		{"byte 9", TempPage(0x0D, 38), "", 38, nullptr},
		{"byte 9 zero on the temperature page", TempPage(0x0D, 0), "", 0, nullptr},
		{"byte 9 zero on another page", TempPage(0x0E, 0), "", -1, "Invaild SMART log page: e"},
		{"250", TempPage(0x0D, 250), "", 0, nullptr},
		{"page under 10 bytes", shortPage, "", -1, "SMART log page of /dev/sda too short: 9 bytes"},
		{"header cut short", TempPage(0x0D, 38), "sgio /dev/sda * short=3", -1,
		 "SMART log page of /dev/sda too short: 3 bytes"},
		{"cut inside the page's own length", TempPage(0x0D, 38), "sgio /dev/sda * short=9", -1,
		 "SMART log page of /dev/sda too short: 9 bytes"},
		{"no page", std::nullopt, "", -1, "SMART log page of /dev/sda too short: 0 bytes"},
		{"command fails", TempPage(0x0D, 38), "sgio /dev/sda * EIO", -1, "sas_command_interface get temp failed."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		fakedisk::Disk d;
		if (c.page)
			d.logPages[0x0D] = *c.page;
		fakedisk::SetDisk("sda", d);
		fakedisk::SetFaults(c.faults);
		fakedisk::ClearJournal();
		log.Clear();
		EXPECT_EQ(QUORDiskTemperatureGet("/dev/sda"), c.result);
		auto sent = fakedisk::Calls("sgio");
		// Exactly one command is sent per call, with no retry after a short or failed reply.
		ASSERT_EQ(sent.size(), 1u);
		ASSERT_GE(sent[0].cdb.size(), 3u);
		EXPECT_EQ(static_cast<unsigned char>(sent[0].cdb[0]), 0x4D); // LOG SENSE
		EXPECT_EQ(static_cast<unsigned char>(sent[0].cdb[2]), 0x4D); // current values, page 0x0D
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	log.Clear();
	EXPECT_EQ(QUORDiskTemperatureGet("/dev/sdc"), -1);
	EXPECT_TRUE(log.Has("open /dev/sdc failed."));
}

TEST_F(SasTemperature, SctAskedFirst)
{
	fakedisk::Disk d;
	d.logPages[0x0D] = TempPage(0x0D, 38);
	fakedisk::SetDisk("sda", d);
	disk_test::SetDiskAttr("sda", "sct_cmd_support", "1\n");
	struct {
		int sct;
		int result;
		size_t logSenses;
	} cases[] = {{0x2d, 45, 0}, {0x8c, 38, 1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.sct);
		std::filesystem::remove_all(scsi_tools::kDir);
		scsi_tools::SetSctStatus("sda", scsi_tools::SctStatus(static_cast<unsigned char>(c.sct)));
		fakedisk::ClearJournal();
		EXPECT_EQ(QUORDiskTemperatureGet("/dev/sda"), c.result);
		EXPECT_EQ(scsi_tools::Calls("sg_raw").size(), 1u);
		EXPECT_EQ(fakedisk::Calls("sgio").size(), c.logSenses);
	}
}

TEST_F(SasTemperature, RecordLeftUnreadOnVirtualMachine)
{
	fakedisk::Disk d;
	d.logPages[0x0D] = TempPage(0x0D, 38);
	fakedisk::SetDisk("sda", d);
	fakedisk::ClearJournal();
	DiskInfo *info = nullptr;
	ASSERT_EQ(QUORDiskInfoGetWithTemperature("/dev/sda", &info), 1);
	// On this model the info call leaves temperature at 0 and sends no command, though
	// QUORDiskTemperatureGet on the same disk reads page 0x0D.
	EXPECT_EQ(info->temperature, 0);
	EXPECT_TRUE(fakedisk::Calls().empty());
	QUORDiskInfoFree(info);
}

TEST(DiskInfoGetWithTemperature, TemperatureFilledIn)
{
	harness::LogCapture log("/dev/log");
	InternalDisk();
	disk_test::SetDiskAttr("sda", "sct_cmd_support", "1\n");
	// The whole disk is asked, however the caller names it.
	for (const char *disk : {"/dev/sda", "sda", "/dev/sda3"}) {
		SCOPED_TRACE(disk);
		std::filesystem::remove_all(scsi_tools::kDir);
		scsi_tools::SetSctStatus("sda", scsi_tools::SctStatus(0x2d));
		DiskInfo *info = nullptr;
		ASSERT_EQ(QUORDiskInfoGetWithTemperature(disk, &info), 1);
		EXPECT_STREQ(info->path, "/dev/sda");
		EXPECT_EQ(info->temperature, 45);
		QUORDiskInfoFree(info);
		auto calls = scsi_tools::Calls("sg_raw");
		ASSERT_EQ(calls.size(), 1u);
		EXPECT_EQ(calls[0], kSgRawArgs);
	}

	DiskInfo *info = nullptr;
	// An unknown disk gives -1, logs the failure and leaves info null.
	EXPECT_EQ(QUORDiskInfoGetWithTemperature("/dev/sdq", &info), -1);
	EXPECT_EQ(info, nullptr);
	EXPECT_TRUE(log.Has("fail to get disk information"));

	log.Clear();
	EXPECT_EQ(QUORDiskInfoGetWithTemperature(nullptr, &info), -1);
	// Either null argument gives -1 and logs the bad-parameter line checked below.
	EXPECT_EQ(QUORDiskInfoGetWithTemperature("/dev/sda", nullptr), -1);
	EXPECT_TRUE(log.Has("bad paramters"));
}

} // namespace
