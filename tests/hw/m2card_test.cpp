// Adapter cards: which card carries a device, by its PCI identifiers and
// config word, and this host's card answers built from the shipped defaults.
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>

#include "disk_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "quorhw/ebox.h"
#include "quorhw/m2card.h"

namespace {

namespace fs = std::filesystem;
using namespace disk_test;

// A SATA controller or NVMe controller on a card's downstream port.
std::string Controller(const M2Card &card, const std::string &bdf)
{
	// The same vendor and device pair is used for both SATA and NVMe controllers, so the card
	// lookup cannot rest on the controller's identifiers.
	return AddPciFunction(card.downstream, bdf, "0x1b21", "0x0612");
}

// One card of each model with its devices, an NVMe namespace on the
// mainboard, a SATA disk on the mainboard and a network port on the mainboard.
void MakeCards()
{
	// Each card hangs off its own root port (01.0 to 01.3) with a SATA disk and an NVMe namespace
	// behind controllers on distinct buses; MC03 also carries a network port.
	const M2Card mc01 = AddM2Card(M2CARD_MC01, "/sys/devices/pci0000:00/0000:00:01.0");
	AddSataDisk("nvc1", Controller(mc01, "0000:03:00.0"));
	AddNvme(Controller(mc01, "0000:03:00.1"), "nvme0", "nvme0n1");

	const M2Card mc02 = AddM2Card(M2CARD_MC02, "/sys/devices/pci0000:00/0000:00:01.1", "0000:11:00.0");
	AddSataDisk("nvc2", Controller(mc02, "0000:13:00.0"));
	AddNvme(Controller(mc02, "0000:13:00.1"), "nvme1", "nvme1n1");

	const M2Card mc03 = AddM2Card(M2CARD_MC03, "/sys/devices/pci0000:00/0000:00:01.2", "0000:21:00.0");
	AddSataDisk("nvc3", Controller(mc03, "0000:23:00.0"));
	AddNvme(Controller(mc03, "0000:23:00.1"), "nvme2", "nvme2n1");
	AddNetPort(Controller(mc03, "0000:24:00.0"), "eth2");

	const M2Card mc04 = AddM2Card(M2CARD_MC04, "/sys/devices/pci0000:00/0000:00:01.3", "0000:31:00.0");
	AddSataDisk("nvc4", Controller(mc04, "0000:33:00.0"));
	AddNvme(Controller(mc04, "0000:33:00.1"), "nvme3", "nvme3n1");

	// A switch of the MC01/MC02 kind whose config word names neither.
	const std::string other = AddPciFunction("/sys/devices/pci0000:00/0000:00:01.4", "0000:41:00.0", "0x111d",
						 "0x806e", "", "", 2u << 7);
	AddNvme(AddPciFunction(AddPciFunction(other, "0000:42:00.0", "0x111d", "0x806e"), "0000:43:00.0", "0x144d",
			       "0xa808"),
		"nvme4", "nvme4n1");

	// Devices outside any card: an NVMe namespace under root port 1d.0, a SATA disk added with no
	// controller path, and eth0 under root port 1c.0.
	AddNvme(AddPciFunction("/sys/devices/pci0000:00/0000:00:1d.0", "0000:05:00.0", "0x144d", "0xa808"), "nvme5",
		"nvme5n1");
	AddSataDisk("nvc5");
	AddNetPort(AddPciFunction("/sys/devices/pci0000:00/0000:00:1c.0", "0000:06:00.0", "0x8086", "0x1533"), "eth0");
}

// Bare names, /dev/ paths and partitions all resolve to the disk's card. Devices that cannot be
// traced to a card come back as ON_BOARD. Names outside the recognized device kinds, hidden names
// and paths with ".." come back as NOT_CARD.
TEST(M2AdapterCard, ModelOfDevice)
{
	MakeCards();
	harness::LogCapture log("/dev/log");
	struct {
		const char *device;
		M2CardModelId model;
	} cases[] = {
		{"nvc1", M2CARD_MC01},
		{"nvme0n1", M2CARD_MC01},
		{"nvc2", M2CARD_MC02},
		{"/dev/nvme1n1", M2CARD_MC02},
		{"nvc3", M2CARD_MC03},
		{"nvme2n1", M2CARD_MC03},
		{"eth2", M2CARD_MC03},
		{"nvme3n1", M2CARD_MC04},
		{"nvme0n1p1", M2CARD_MC01},      // the partition's disk
		{"/dev/nvme3n1p2", M2CARD_MC04},
		{"nvc4", M2CARD_ON_BOARD},       // no SATA depth for MC04
		{"nvme4n1", M2CARD_ON_BOARD},    // config bits 7-10 hold 2
		{"nvme5n1", M2CARD_ON_BOARD},
		{"nvc5", M2CARD_ON_BOARD},
		{"eth0", M2CARD_ON_BOARD},
		{"sda", M2CARD_NOT_CARD},
		{"/dev/md1", M2CARD_NOT_CARD},
		{"/dev/.nvme0n1", M2CARD_NOT_CARD}, // not a name under /sys/block
		{"nvme0n1/../../nvme1n1", M2CARD_NOT_CARD},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.device);
		EXPECT_EQ(QUORM2AdapterCardModelGet(c.device), c.model);
	}
	EXPECT_EQ(QUORM2AdapterCardModelGet(nullptr), M2CARD_NOT_CARD);
	EXPECT_TRUE(log.Has("Bad Parameters"));

	// A lookup whose sysfs path or name parse fails falls back to ON_BOARD and logs which path or
	// name failed.
	log.Clear();
	EXPECT_EQ(QUORM2AdapterCardModelGet("nvme9n1"), M2CARD_ON_BOARD);
	EXPECT_TRUE(log.Has("Fail to get real path of /sys/block/nvme9n1"));
	EXPECT_EQ(QUORM2AdapterCardModelGet("eth9"), M2CARD_ON_BOARD);
	EXPECT_TRUE(log.Has("Fail to get real path of /sys/class/net/eth9/device"));
	EXPECT_EQ(QUORM2AdapterCardModelGet("/dev/pnvme0"), M2CARD_ON_BOARD);
	EXPECT_TRUE(log.Has("Failed to parse device name from /dev/pnvme0"));
}

TEST(M2AdapterCard, ModelOfDirectory)
{
	harness::LogCapture log("/dev/log");
	const std::string root = "/sys/devices/pci0000:00/0000:00:01.0";
	struct {
		M2CardModelId card;
		M2CardModelId model;
	} cards[] = {{M2CARD_MC01, M2CARD_MC01}, {M2CARD_MC02, M2CARD_MC02}, {M2CARD_MC03, M2CARD_MC03},
		     {M2CARD_MC04, M2CARD_MC04}};
	// root is wiped each time so only one card sits at that port. The card's own function
	// directory is judged as given, without walking up to a parent.
	for (const auto &c : cards) {
		SCOPED_TRACE(c.card);
		fs::remove_all(root);
		const M2Card card = AddM2Card(c.card, root);
		EXPECT_EQ(QUORM2AdapterCardModelGetByDir(card.function.c_str()), c.model);
		// No cutting: the downstream port is not a card.
		EXPECT_EQ(QUORM2AdapterCardModelGetByDir(card.downstream.c_str()), M2CARD_ON_BOARD);
	}
	EXPECT_EQ(QUORM2AdapterCardModelGetByDir("/sys/devices/none"), M2CARD_ON_BOARD);
	EXPECT_EQ(QUORM2AdapterCardModelGetByDir(nullptr), M2CARD_NOT_CARD);
	EXPECT_TRUE(log.Has("Bad Parameters"));
}

TEST(M2AdapterCard, PciIdMatch)
{
	harness::LogCapture log("/dev/log");
	const std::string root = "/sys/devices/pci0000:00/0000:00:02.0";
	// The cases below show byWord judging the config word only within its 0x780 field: 1 << 7
	// matches, while 3 << 7 or all bits outside the field do not. byIds needs all four identifiers
	// to match.
	const M2CardPciIdRow byWord = {M2CARD_MC02, 8, 5, -1, "0x111d", "0x806e", nullptr, nullptr, 0x420, 0x780, 7, 1};
	const M2CardPciIdRow byIds = {M2CARD_MC03, 8, 5, 2, "0x1b21", "0x2824", "0x7053", "0x2002", 0, 0, 0, 0};
	struct {
		const char *name;
		std::string vendor, device, subVendor, subDevice;
		std::optional<uint32_t> word;
		const M2CardPciIdRow &row;
		int result;
	} cases[] = {
		{"word matches", "0x111d", "0x806e", "", "", 1u << 7, byWord, 1},
		{"word differs in the field", "0x111d", "0x806e", "", "", 3u << 7, byWord, 0},
		{"only bits outside the field", "0x111d", "0x806e", "", "", ~0x780u, byWord, 0},
		{"other vendor", "0x111e", "0x806e", "", "", 1u << 7, byWord, 0},
		{"no device file", "0x111d", "", "", "", 1u << 7, byWord, 0},
		{"ids match", "0x1b21", "0x2824", "0x7053", "0x2002", std::nullopt, byIds, 1},
		{"other subsystem device", "0x1b21", "0x2824", "0x7053", "0x3001", std::nullopt, byIds, 0},
		{"no subsystem files", "0x1b21", "0x2824", "", "", std::nullopt, byIds, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all(root);
		// An empty identifier string creates no file for it, and a missing word leaves the config
		// contents to AddPciFunction.
		const std::string dir = AddPciFunction(root, "0000:01:00.0", c.vendor, c.device, c.subVendor, c.subDevice, c.word);
		EXPECT_EQ(QUORM2CardPciIdMatch(dir.c_str(), &c.row), c.result);
	}

	// The config space cannot be read far enough.
	fs::remove_all(root);
	const std::string dir = AddPciFunction(root, "0000:01:00.0", "0x111d", "0x806e");
	log.Clear();
	// A config of 0x422 bytes is too short to reach the word, so the read fails with "fscanf
	// failed". Removing the file gives the could-not-be-opened message.
	harness::WriteText(dir + "/config", std::string(0x422, '\0'));
	EXPECT_EQ(QUORM2CardPciIdMatch(dir.c_str(), &byWord), 0);
	EXPECT_TRUE(log.Has("fscanf failed"));
	fs::remove(dir + "/config");
	EXPECT_EQ(QUORM2CardPciIdMatch(dir.c_str(), &byWord), 0);
	EXPECT_TRUE(log.Has(dir + "/config could not be opened"));

	log.Clear();
	// Each NULL argument returns 0 and logs exactly one entry, so the two calls leave two entries.
	EXPECT_EQ(QUORM2CardPciIdMatch(nullptr, &byWord), 0);
	EXPECT_EQ(QUORM2CardPciIdMatch(dir.c_str(), nullptr), 0);
	EXPECT_EQ(log.Entries().size(), 2u);
	EXPECT_TRUE(log.Has("Bad Parameters"));
}

TEST(M2AdapterCard, SysfsIdMatch)
{
	// Leading blanks are skipped and text after the first word is ignored. The expected text only
	// has to begin the file's word: "0x1b2" matches "0x1b21", but not the other way round. An
	// empty or missing file gives 0.
	struct {
		const char *text; // nullptr: no file
		const char *expected;
		int result;
	} cases[] = {
		{"0x1b21\n", "0x1b21", 1},
		{"  0x1b21 junk\n", "0x1b21", 1},
		{"0x1b21\n", "0x1b2", 1}, // a beginning is enough
		{"0x1b2\n", "0x1b21", 0},
		{"0x1b22\n", "0x1b21", 0},
		{"", "0x1b21", 0},
		{nullptr, "0x1b21", 0},
	};
	const std::string file = "/sys/devices/id";
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text ? c.text : "(no file)");
		fs::remove(file);
		if (c.text)
			harness::WriteText(file, c.text);
		EXPECT_EQ(QUORM2CardSysfsIdMatch(file.c_str(), c.expected), c.result);
	}
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(QUORM2CardSysfsIdMatch(nullptr, "0x1b21"), 0);
	EXPECT_EQ(QUORM2CardSysfsIdMatch(file.c_str(), nullptr), 0);
	EXPECT_TRUE(log.Has("Bad Parameters"));
}

// Ids 0 to 4 map to the listed names; any other id returns NULL and logs the id.
TEST(M2AdapterCard, Names)
{
	harness::LogCapture log("/dev/log");
	const char *names[] = {"MC01", "MC02", "MC03", "MC04", "ON-BOARD"};
	for (int id = 0; id < 5; ++id)
		EXPECT_STREQ(QUORM2AdapterCardNameGet(id), names[id]);
	for (int id : {5, -1}) {
		log.Clear();
		EXPECT_EQ(QUORM2AdapterCardNameGet(id), nullptr);
		EXPECT_TRUE(log.Has("Bad Parameter m2cModelID: " + std::to_string(id)));
	}
}

// ---- this host's card answers ----

constexpr const char *kDefaults = SZF_ADAPTER_CARDS_CONF_DEFAULT;
constexpr const char *kRun = SZF_ADAPTER_CARDS_CONF;

// One section per card and kind, keyed by host model. The version text carries blanks and a "-j7"
// suffix, and the run file's lines show that the host's key is QS-420.
void WriteDefaults()
{
	harness::WriteText(kDefaults, "[MC01_sup_sata]\n"
				      "QS-420=yes\n"
				      "XU-05=no\n"
				      "[MC01_sup_nvme]\n"
				      "QS-420 = YES\n"
				      "[MC02_sup_sata]\n"
				      "XU-05=yes\n"
				      "[MC02_sup_nvme]\n"
				      "QS-420=maybe\n");
	// The kernel's version text, build suffix and blanks around it.
	harness::WriteText(SZF_HW_VERSION, " QS-420\t-j7\n");
}

// A set, so the check does not depend on the order of lines in the run file.
std::set<std::string> Lines(const std::string &path)
{
	auto lines = harness::SplitLines(harness::ReadText(path));
	return {lines.begin(), lines.end()};
}

// Entries of /run other than the run file: a temporary left behind.
std::set<std::string> RunLeftovers()
{
	std::set<std::string> names;
	for (const auto &e : fs::directory_iterator("/run"))
		if (e.path() != kRun)
			names.insert(e.path().filename());
	return names;
}

// The run file gets one "section=value" line per section; "no" goes in when the section has no key
// for this host, and other values are kept as written (YES, maybe). The answer is 1 for yes in any
// case, 0 for anything else, and -1 when no section exists. The file ends up with mode 0644, and
// no temporary is left in /run.
TEST(AdapterCardConf, HostAnswers)
{
	WriteDefaults();
	harness::LogCapture log("/dev/log");
	struct {
		const char *card;
		const char *kind;
		int result;
	} cases[] = {
		{"MC01", "sup_sata", 1},
		{"MC01", "sup_nvme", 1},  // any case
		{"MC02", "sup_sata", 0},  // no key for this host: "no"
		{"MC02", "sup_nvme", 0},
		{"MC03", "sup_sata", -1}, // no section at all
		{"ON-BOARD", "sup_nvme", -1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.card) + "_" + c.kind);
		EXPECT_EQ(QUORExternalAdapterCardConf(c.card, c.kind), c.result);
	}
	EXPECT_TRUE(log.Has("failed to get sup_sata value of MC03 in /run/adapter_cards.conf"));
	EXPECT_EQ(Lines(kRun), (std::set<std::string>{"MC01_sup_sata=yes", "MC01_sup_nvme=YES", "MC02_sup_sata=no",
						      "MC02_sup_nvme=maybe"}));
	struct stat st;
	ASSERT_EQ(stat(kRun, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_TRUE(RunLeftovers().empty());

	// Built once: the defaults count again only once the run file is gone.
	harness::WriteText(kDefaults, "[MC01_sup_sata]\nQS-420=no\n");
	EXPECT_EQ(QUORExternalAdapterCardConf("MC01", "sup_sata"), 1);
	fs::remove(kRun);
	EXPECT_EQ(QUORExternalAdapterCardConf("MC01", "sup_sata"), 0);
	EXPECT_EQ(QUORExternalAdapterCardConf("MC01", "sup_nvme"), -1);
}

TEST(AdapterCardConf, Unanswerable)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		std::function<void()> prepare;
		const char *card;
		const char *logged;
	} cases[] = {
		{"no host model", [] { fs::remove(SZF_HW_VERSION); }, "MC01", "Failed to get model name"},
		{"no defaults", [] { fs::remove(kDefaults); },
		 "MC01", "/usr/quor/etc.defaults/adapter_cards.conf does not exist!"},
		{"defaults a directory", [] { fs::remove(kDefaults); fs::create_directories(kDefaults); },
		 "MC01", "/usr/quor/etc.defaults/adapter_cards.conf does not exist!"},
		{"no section", [] { harness::WriteText(kDefaults, "QS-420=yes\n"); },
		 "MC01", "failed to generate supported list conf"},
		{"run file cannot be put in place", [] { fs::create_directories(kRun); },
		 "MC01", "failed to set pairs to /run/adapter_cards.conf"},
		// Cut to 31 characters the key would name this section.
		{"key too long to look up",
		 [] { harness::WriteText(kDefaults, harness::ReadText(kDefaults) + "[ABCDEFGHIJKLMNOPQRSTUVW_sup_sat]\nQS-420=yes\n"); },
		 "ABCDEFGHIJKLMNOPQRSTUVW",
		 "failed to get sup_sata value of ABCDEFGHIJKLMNOPQRSTUVW in /run/adapter_cards.conf"},
		// Refused even where the file would answer.
		{"card with a slash",
		 [] { harness::WriteText(kDefaults, harness::ReadText(kDefaults) + "[../MC01_sup_sata]\nQS-420=yes\n"); },
		 "../MC01", "Bad Parameters"},
	};
	// Each row starts from fresh defaults and no run file, so only its own prepare step makes the
	// call fail with -1.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove_all(kDefaults);
		fs::remove_all(kRun);
		WriteDefaults();
		c.prepare();
		log.Clear();
		EXPECT_EQ(QUORExternalAdapterCardConf(c.card, "sup_sata"), -1);
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
		EXPECT_TRUE(RunLeftovers().empty());
	}
	// A NULL card or kind gives -1, logs the message, and leaves no run file created.
	fs::remove_all(kRun);
	log.Clear();
	EXPECT_EQ(QUORExternalAdapterCardConf(nullptr, "sup_sata"), -1);
	EXPECT_EQ(QUORExternalAdapterCardConf("MC01", nullptr), -1);
	EXPECT_TRUE(log.Has("device path should not be NULL"));
	EXPECT_FALSE(fs::exists(kRun));
}

} // namespace
