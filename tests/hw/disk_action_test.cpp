// Disk-action rules: reading the rule files, action names, build ranges, and
// the match of internal, eSATA and expansion-unit disks against every rule.
#include <cstring>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "disk_compat_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/disk_action.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	// Every test in this file gets the same shared disk fixture, whatever its name.
	compat_test::Preload(box);
}

namespace {

using compat_test::DiskSpec;

const std::string kDir = "/var/lib/diskaction/";
const std::string kDefault = kDir + "diskaction.xml";
// The model-specific file name: the lower-cased model from the settings, "qs420", put into
// "%s_diskaction_custom.xml".
const std::string kCustom = kDir + "qs420_diskaction_custom.xml";

std::string Rules(const std::string &root, const std::string &body)
{
	// The root name decides which XPath finds the rules: a default root under the custom path, or
	// the reverse, yields no nodes.
	return "<?xml version=\"1.0\"?>\n<" + root + ">\n" + body + "</" + root + ">\n";
}

std::string DefaultRules(const std::string &body)
{
	return Rules("disk_control", body);
}

std::string CustomRules(const std::string &body)
{
	return Rules("disk_control_custom", body);
}

void ClearError()
{
	// Used before a call whose recorded error is then checked, so any error found must come from
	// that call.
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
}

// A table that owns its array.
struct Table {
	// Zero-initialised so parsing starts from a null array and a count of 0. QUORDiskParseEnum
	// appends to whatever is already here.
	DiskActionTable t = {};
	// Release runs even after a failed parse. The failure tests expect the library to have already
	// nulled the array by then.
	~Table() { QUORDiskParseEnumFree(&t); }
	std::vector<std::string> Actions() const
	{
		std::vector<std::string> out;
		for (int i = 0; i < t.count; ++i)
			out.push_back(t.array[i].action_name);
		return out;
	}
};

struct List {
	DISK_ACTION_LIST *head = nullptr;
	// Frees the whole chain. The failure tests expect head to be null already whenever a call
	// fails.
	~List() { QUORDiskActionListFree(&head); }
	std::vector<std::pair<int, std::string>> Items() const
	{
		std::vector<std::pair<int, std::string>> out;
		for (auto *n = head; n; n = n->next)
			out.emplace_back(n->action, n->extra_info);
		return out;
	}
};

using Strings = std::vector<std::string>;

// ---- names and build ranges ----

TEST(DiskParseAction, NamesInAnyCase)
{
	// Names match whatever their case, and the canonical upper-case name is written out. A length
	// of 4 cuts "SCT_OFF" to "SCT" plus a terminator. Unknown names return -1, set the code to
	// DISK_ACTION_NONE, and leave the buffer alone.
	harness::LogCapture log("/dev/log");
	struct {
		const char *name;
		int len;
		int result;
		int code;
		const char *canonical;
	} cases[] = {
		{"sct_off", 32, 0, DISK_ACTION_SCT_OFF, "SCT_OFF"},
		{"Apm_255", 32, 0, DISK_ACTION_APM_255, "APM_255"},
		{"FW_UPGRADE_IN_ZMS_UPGRADE", 32, 0, 22, "FW_UPGRADE_IN_ZMS_UPGRADE"},
		{"wcache_off_disable", 32, 0, 15, "WCACHE_OFF_DISABLE"},
		{"WCACHE_OFF", 32, 0, 7, "WCACHE_OFF"},
		{"SCT_OFF", 4, 0, 14, "SCT"},
		{"SCT-OFF", 32, -1, DISK_ACTION_NONE, nullptr},
		{"SCT_OFF ", 32, -1, DISK_ACTION_NONE, nullptr},
		{"", 32, -1, DISK_ACTION_NONE, nullptr},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		char buf[32] = "untouched";
		int code = -1;
		EXPECT_EQ(QUORDiskParseAction(c.name, &code, buf, c.len), c.result);
		EXPECT_EQ(code, c.code);
		EXPECT_STREQ(buf, c.canonical ? c.canonical : "untouched");
	}
	EXPECT_TRUE(log.Has("No such case in action. [SCT-OFF]"));
	// Masking with 7 keeps only the syslog severity, showing unknown names are logged at debug
	// level.
	EXPECT_EQ(log.Find("No such case in action. [SCT-OFF]")->priority & 7, LOG_DEBUG);
	char buf[8];
	int code = 0;
	// Each null pointer, and a zero length, is refused.
	EXPECT_EQ(QUORDiskParseAction(nullptr, &code, buf, 8), -1);
	EXPECT_EQ(QUORDiskParseAction("NCQ_ON", nullptr, buf, 8), -1);
	EXPECT_EQ(QUORDiskParseAction("NCQ_ON", &code, nullptr, 8), -1);
	EXPECT_EQ(QUORDiskParseAction("NCQ_ON", &code, buf, 0), -1);
}

TEST(DiskActionBuildMatch, Ranges)
{
	// Ranges are comma-separated "low-high" pairs with both ends inclusive, and "$" stands for no
	// upper end. With "1000-2000,3000-$": 2500 falls between them and gives 0, while 40000 matches
	// the open range. Entries that do not parse are skipped, and a bare "3000" or "3000-x" matches
	// nothing.
	struct {
		unsigned build;
		const char *ranges;
		int result;
	} cases[] = {
		{1500, "1000-2000,3000-$", 1},
		{1000, "1000-2000,3000-$", 1},
		{2000, "1000-2000,3000-$", 1},
		{2500, "1000-2000,3000-$", 0},
		{999, "1000-2000,3000-$", 0},
		{3000, "1000-2000,3000-$", 1},
		{40000, "1000-2000,3000-$", 1},
		// Only the last range may be open.
		{40000, "3000-$,1000-2000", 0},
		{1500, "3000-$,1000-2000", 1},
		{1500, "junk,1000-2000", 1},
		{1500, "1000-2000,junk", 1},
		{40000, "3000-x", 0},
		{40000, "3000", 0},
		{5, "", 0},
		// Compared unsigned: -1 is the largest build.
		{5, "-1-10", 0},
		{4294967295u, "-1-$", 1},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.build) + " in " + c.ranges);
		// Each case is checked on its own; an empty range string never matches.
		EXPECT_EQ(QUORDiskActionBuildMatch(c.build, c.ranges), c.result);
	}
	// A null range string matches no build.
	EXPECT_EQ(QUORDiskActionBuildMatch(1, nullptr), 0);
}

// ---- reading rule files ----

TEST(DiskParseEnum, RecordsInFileOrder)
{
	harness::LogCapture log("/dev/log");
	// Forty characters, longer than the 31 a record field keeps.
	const std::string longModel(40, 'M');
	// The first rule mixes attribute-name case, pads the model with spaces and &quot;, and adds an
	// unknown attribute. The expected "ST4000" shows the spaces and quotes are stripped. Of the
	// five rules, the one with an unknown action and the one with no action are not recorded.
	harness::WriteText(kDefault, DefaultRules(
		"<disk MODEL=\"  &quot;ST4000&quot; \" Firmware=\"SC60\" serial=\"Z1\" eunit=\"XU05\" internal=\"no\"\n"
		"      version=\"1000-2000\" vendor=\"^Sea\" adaptercard=\"MC0[12]\" extra_info=\"sixty\" other=\"x\">"
		"sct_off</disk>\n"
		"<disk model=\"" + longModel + "\">SCT-OFF</disk>\n"
		"<disk model=\"" + longModel + "\">NCQ_OFF</disk>\n"
		"<disk model=\"empty\"></disk>\n"
		"<disk model=\"\" extra_info=\"\">WCACHE_OFF</disk>\n"));
	Table table;
	ASSERT_EQ(QUORDiskParseEnum(kDefault.c_str(), &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, 0), 0);
	// Three records: five rules minus the two without a usable action.
	ASSERT_EQ(table.t.count, 3);
	const DiskActionRecord &r = table.t.array[0];
	EXPECT_STREQ(r.model, "ST4000");
	EXPECT_STREQ(r.firmware, "SC60");
	EXPECT_STREQ(r.serial, "Z1");
	EXPECT_STREQ(r.action_name, "SCT_OFF");
	EXPECT_EQ(r.action, DISK_ACTION_SCT_OFF);
	EXPECT_STREQ(r.eunit, "XU05");
	EXPECT_EQ(r.internal, 1);
	EXPECT_STREQ(r.version, "1000-2000");
	EXPECT_STREQ(r.vendor, "^Sea");
	EXPECT_STREQ(r.adaptercard, "MC0[12]");
	EXPECT_STREQ(r.extra_info, "sixty");
	// The unknown action's slot went to the next rule; values cut to 31.
	EXPECT_STREQ(table.t.array[1].action_name, "NCQ_OFF");
	EXPECT_EQ(table.t.array[1].action, DISK_ACTION_NCQ_OFF);
	EXPECT_EQ(std::string(table.t.array[1].model), longModel.substr(0, 31));
	EXPECT_EQ(table.t.array[1].internal, 0);
	EXPECT_STREQ(table.t.array[2].action_name, "WCACHE_OFF");
	EXPECT_STREQ(table.t.array[2].model, "");
	EXPECT_TRUE(log.Has("No such case in action. [SCT-OFF]"));

	// A second file is appended behind the first.
	harness::WriteText(kCustom, CustomRules("<disk model=\"ALL\">DUMMY</disk>\n"));
	// Read with the custom XPath and optional set. Its records go after the three already in the
	// table.
	ASSERT_EQ(QUORDiskParseEnum(kCustom.c_str(), &table.t, SZ_DISK_ACTION_XPATH_CUSTOM, 1), 0);
	EXPECT_EQ(table.Actions(), (Strings{"SCT_OFF", "NCQ_OFF", "WCACHE_OFF", "DUMMY"}));
	EXPECT_STREQ(table.t.array[1].model, longModel.substr(0, 31).c_str());
}

TEST(DiskParseEnum, MissingBrokenOrEmptyFiles)
{
	harness::LogCapture log("/dev/log");
	const std::string path = "/var/lib/diskaction/rules.xml";
	// A valid rule followed by a comment of QUOR_DISK_ACTION_FILE_MAX_SIZE bytes, so only the file
	// size is at fault. The message shows the limit as 4194304.
	const std::string oversized =
		DefaultRules("<disk model=\"ALL\">DUMMY</disk>\n<!--" +
			     std::string(QUOR_DISK_ACTION_FILE_MAX_SIZE, 'x') + "-->\n");
	struct {
		const char *name;
		std::string text; // empty: no file
		int optional;
		int result;
		const char *logged; // nullptr: nothing logged
	} cases[] = {
		{"missing", "", 0, -1, "Error: unable to parse file [/var/lib/diskaction/rules.xml]"},
		{"missing, optional", "", 1, 0, nullptr},
		{"not XML", "<disk_control><disk>", 0, -1, "Error: unable to parse file [/var/lib/diskaction/rules.xml]"},
		{"not XML, optional", "<disk_control><disk>", 1, 0,
		 "Error: unable to parse file [/var/lib/diskaction/rules.xml]"},
		{"no rules", DefaultRules(""), 0, -1, "Error: [/disk_control/disk] result nodes is 0"},
		{"no rules, optional", DefaultRules(""), 1, 0, nullptr},
		{"other root", CustomRules("<disk model=\"ALL\">DUMMY</disk>"), 0, -1,
		 "Error: [/disk_control/disk] result nodes is 0"},
		{"too large", oversized, 0, -1,
		 "Error: rules file [/var/lib/diskaction/rules.xml] is larger than 4194304 bytes"},
		{"too large, optional", oversized, 1, 0,
		 "Error: rules file [/var/lib/diskaction/rules.xml] is larger than 4194304 bytes"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		// Removed first so the "missing" cases really have no file.
		unlink(path.c_str());
		if (!c.text.empty())
			harness::WriteText(path, c.text);
		// One rule read before: a failure releases it, an ignored file keeps it.
		harness::WriteText(kDefault, DefaultRules("<disk model=\"ALL\">NCQ_ON</disk>\n"));
		Table table;
		ASSERT_EQ(QUORDiskParseEnum(kDefault.c_str(), &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, 0), 0);
		EXPECT_EQ(QUORDiskParseEnum(path.c_str(), &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, c.optional),
			  c.result);
		if (c.result == 0) {
			EXPECT_EQ(table.Actions(), Strings{"NCQ_ON"});
		} else {
			// A failing read also releases the rule read before it, leaving the table empty.
			EXPECT_EQ(table.t.array, nullptr);
		}
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged)) << c.logged;
		} else {
			EXPECT_TRUE(log.Entries().empty());
		}
	}
	Table table;
	EXPECT_EQ(QUORDiskParseEnum(kDefault.c_str(), nullptr, SZ_DISK_ACTION_XPATH_DEFAULT, 0), -1);
	ASSERT_EQ(QUORDiskParseEnum(kDefault.c_str(), &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, 0), 0);
	// A null path fails and also releases the table read just before.
	EXPECT_EQ(QUORDiskParseEnum(nullptr, &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, 0), -1);
	EXPECT_EQ(table.t.array, nullptr);
	EXPECT_EQ(QUORDiskParseEnumFree(nullptr), -1);
	EXPECT_TRUE(log.Has("argument fail"));
}

// What a rules file refers to outside itself is neither fetched nor expanded.
TEST(DiskParseEnum, NoExternalEntitiesOrDtd)
{
	harness::WriteText("/tmp/action.txt", "SCT_OFF");
	harness::WriteText("/tmp/rules.dtd", "<!ENTITY act \"SCT_OFF\">\n<!ATTLIST disk model CDATA \"ALL\">\n");
	// The file declares an external DTD and two external entities. The expected parse failure
	// means no rule is taken from it, not even the plain last one.
	harness::WriteText(kDefault,
			   "<?xml version=\"1.0\"?>\n"
			   "<!DOCTYPE disk_control SYSTEM \"file:///tmp/rules.dtd\" [\n"
			   "  <!ENTITY ext SYSTEM \"file:///tmp/action.txt\">\n"
			   "  <!ENTITY net SYSTEM \"http://127.0.0.1:9/action.txt\">\n"
			   "]>\n"
			   "<disk_control>\n"
			   "<disk model=\"A\">&ext;</disk>\n"
			   "<disk model=\"B\">&net;</disk>\n"
			   "<disk model=\"C\">&act;</disk>\n"
			   "<disk>NCQ_ON</disk>\n"
			   "</disk_control>\n");
	// The log is captured only after the setup files are written, so the checks see only the
	// parse.
	harness::LogCapture log("/dev/log");
	Table table;
	EXPECT_EQ(QUORDiskParseEnum(kDefault.c_str(), &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, 0), -1);
	EXPECT_EQ(table.t.array, nullptr);
	EXPECT_TRUE(log.Has("Error: unable to parse file [" + kDefault + "]"));
}

// A document type may declare entities, and each read of a value would expand
// them anew: a rules file with one is malformed, however small its entities.
// The plain rules around them are not read either.
TEST(DiskParseEnum, DocumentTypeIsMalformed)
{
	harness::LogCapture log("/dev/log");
	// Seven levels of ten: ten million characters from one reference.
	std::string levels = "<!ENTITY l0 \"xxxxxxxxxx\">\n";
	// Each level holds ten references to the one below, so l6 expands to 10^7 characters.
	for (int i = 1; i <= 6; ++i) {
		levels += "<!ENTITY l" + std::to_string(i) + " \"";
		for (int j = 0; j < 10; ++j)
			levels += "&l" + std::to_string(i - 1) + ";";
		levels += "\">\n";
	}
	const std::string plain = "<disk model=\"ALL\">NCQ_ON</disk>\n";
	const struct {
		const char *name;
		std::string doctype;
		std::string rule;
	} cases[] = {
		{"entity as the action", "<!DOCTYPE disk_control [<!ENTITY a \"SCT_OFF\">]>\n",
		 "<disk model=\"ALL\">&a;</disk>\n"},
		{"entity in an attribute", "<!DOCTYPE disk_control [<!ENTITY m \"ALL\">]>\n",
		 "<disk model=\"&m;\">SCT_OFF</disk>\n"},
		{"nested entities in the text", "<!DOCTYPE disk_control [\n" + levels + "]>\n",
		 "<disk model=\"ALL\">&l6;</disk>\n"},
		{"nested entities in an attribute", "<!DOCTYPE disk_control [\n" + levels + "]>\n",
		 "<disk model=\"&l6;\" extra_info=\"&l6;\">SCT_OFF</disk>\n"},
		{"document type alone", "<!DOCTYPE disk_control>\n", ""},
	};
	// Each case's file holds the entity-using rule followed by the plain rule. Both are lost when
	// the file is refused.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string path = kDir + "rules.xml";
		harness::WriteText(path, "<?xml version=\"1.0\"?>\n" + c.doctype + "<disk_control>\n" + c.rule + plain +
						 "</disk_control>\n");
		// One DUMMY rule is read first to show what a refused file does to rules already loaded.
		harness::WriteText(kDefault, DefaultRules("<disk model=\"ALL\">DUMMY</disk>\n"));
		// Both modes log the parse error. Only the result, and whether DUMMY survives, differ.
		for (int optional : {0, 1}) {
			log.Clear();
			Table table;
			ASSERT_EQ(QUORDiskParseEnum(kDefault.c_str(), &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, 0), 0);
			EXPECT_EQ(QUORDiskParseEnum(path.c_str(), &table.t, SZ_DISK_ACTION_XPATH_DEFAULT, optional),
				  optional ? 0 : -1);
			// A failure releases the rules read before; an ignored file keeps them.
			if (optional) {
				EXPECT_EQ(table.Actions(), Strings{"DUMMY"});
			} else {
				EXPECT_EQ(table.t.array, nullptr);
			}
			EXPECT_TRUE(log.Has("Error: unable to parse file [" + path + "]"));
		}
	}
}

TEST(DiskActionTableLoad, DefaultThenModelRules)
{
	harness::LogCapture log("/dev/log");
	// With the model name set, the custom file after the default one is
	// qs420_diskaction_custom.xml in the same directory.
	disk_test::SetQuorinfo({{"upnpmodelname", "QS420"}});
	harness::WriteText(kDefault, DefaultRules("<disk model=\"ALL\">NCQ_ON</disk>\n<disk model=\"X\">TRIM_OFF</disk>\n"));
	harness::WriteText(kCustom, CustomRules("<disk model=\"ALL\">DUMMY</disk>\n"));
	{
		Table table;
		ASSERT_EQ(QUORDiskActionTableLoad(kDir.c_str(), &table.t), 0);
		// Default rules come first, in file order, then the model file's.
		EXPECT_EQ(table.Actions(), (Strings{"NCQ_ON", "TRIM_OFF", "DUMMY"}));
	}
	// A model file that cannot be used is left out.
	struct {
		const char *name;
		std::map<std::string, std::string> settings;
		std::string custom; // empty: no file
		const char *logged;
	} ignored[] = {
		{"no model file", {{"upnpmodelname", "QS420"}}, "", nullptr},
		{"broken model file", {{"upnpmodelname", "QS420"}}, "<disk", "Error: unable to parse file ["},
		{"no model name", {}, CustomRules("<disk model=\"ALL\">DUMMY</disk>\n"), "Failed to get custom db path: "},
		{"model name with a slash", {{"upnpmodelname", "x/../QS420"}}, CustomRules("<disk model=\"ALL\">DUMMY</disk>\n"),
		 "Invalid model name x/../qs420"},
	};
	for (const auto &c : ignored) {
		SCOPED_TRACE(c.name);
		log.Clear();
		disk_test::SetQuorinfo(c.settings);
		unlink(kCustom.c_str());
		if (!c.custom.empty())
			harness::WriteText(kCustom, c.custom);
		Table table;
		ASSERT_EQ(QUORDiskActionTableLoad(kDir.c_str(), &table.t), 0);
		EXPECT_EQ(table.Actions(), (Strings{"NCQ_ON", "TRIM_OFF"}));
		if (c.logged) {
			EXPECT_TRUE(log.HasPrefix(c.logged));
		}
	}
	// The directory is only ever a directory name.
	const std::string odd = "/tmp/r%s%n%x/";
	// The percent signs in this directory name are taken literally. Both files are found under it,
	// while the model name is still inserted into the custom file name.
	harness::WriteText(odd + "diskaction.xml", DefaultRules("<disk model=\"ALL\">EPC_OFF</disk>\n"));
	disk_test::SetQuorinfo({{"upnpmodelname", "QS420"}});
	harness::WriteText(odd + "qs420_diskaction_custom.xml", CustomRules("<disk model=\"ALL\">DSL_OFF</disk>\n"));
	Table table;
	ASSERT_EQ(QUORDiskActionTableLoad(odd.c_str(), &table.t), 0);
	EXPECT_EQ(table.Actions(), (Strings{"EPC_OFF", "DSL_OFF"}));
}

TEST(DiskActionTableLoad, MissingOrEmptyDefaultFails)
{
	disk_test::SetQuorinfo({{"upnpmodelname", "QS420"}});
	harness::WriteText(kCustom, CustomRules("<disk model=\"ALL\">DUMMY</disk>\n"));
	// A missing default file, one with no rules, and one that is not XML each fail the load with
	// QLIBC_ERR_DISK_ACTION and leave the table empty, even though a good model file is present.
	for (const std::string &text : {std::string(), DefaultRules(""), std::string("<disk_control>")}) {
		SCOPED_TRACE(text);
		unlink(kDefault.c_str());
		if (!text.empty())
			harness::WriteText(kDefault, text);
		ClearError();
		Table table;
		EXPECT_EQ(QUORDiskActionTableLoad(kDir.c_str(), &table.t), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_DISK_ACTION);
		EXPECT_EQ(table.t.array, nullptr);
	}
	// A broken model file after a good default one is ignored, not fatal.
	harness::WriteText(kDefault, DefaultRules("<disk model=\"ALL\">DUMMY</disk>\n"));
	// A model file with no rules is skipped, leaving only the default rule.
	harness::WriteText(kCustom, CustomRules(""));
	Table table;
	EXPECT_EQ(QUORDiskActionTableLoad(kDir.c_str(), &table.t), 0);
	EXPECT_EQ(table.Actions(), Strings{"DUMMY"});
}

TEST(DiskDbModelReplaceName, ModelInFormat)
{
	harness::LogCapture log("/dev/log");
	disk_test::SetQuorinfo({{"upnpmodelname", "QS420"}});
	char buf[64];
	// The model name is lower-cased when inserted.
	EXPECT_EQ(QUORDiskDbModelReplaceName("%s_diskaction_custom.xml", buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "qs420_diskaction_custom.xml");
	// "%%" yields one percent sign. An 8-byte buffer keeps seven characters, so "100% qs420"
	// becomes "100% qs".
	EXPECT_EQ(QUORDiskDbModelReplaceName("100%% %s", buf, 8), 0);
	EXPECT_STREQ(buf, "100% qs");
	// Only formats with exactly one %s and no other conversion are accepted. Two %s, a %d, a %n,
	// no conversion at all, or a lone "%" are refused.
	for (const char *format : {"%s%s", "%d", "%n%s", "no model", "%"}) {
		SCOPED_TRACE(format);
		EXPECT_EQ(QUORDiskDbModelReplaceName(format, buf, sizeof(buf)), -1);
	}
	EXPECT_EQ(QUORDiskDbModelReplaceName("%s", nullptr, 8), -1);
	disk_test::SetQuorinfo({});
	ClearError();
	// With no upnpmodelname setting, the call fails with QLIBC_ERR_READ.
	EXPECT_EQ(QUORDiskDbModelReplaceName("%s", buf, sizeof(buf)), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_READ);
	EXPECT_TRUE(log.Has("Failed to get value of upnpmodelname in /etc.defaults/quorinfo.conf"));
}

// ---- one disk against every rule ----

const DiskSpec kInternal = {"sda", "ST4000VN008-2DR1", "SC60", "Seagate"};
// The internal disk and the expansion-unit disk share model and firmware, so rules that differ
// only in placement or unit tell them apart.
const DiskSpec kEsata = {"sde", "WDC WD40EFRX-68N32N0", "82.00A82", "WDC"};
const DiskSpec kUnit = {"sdfa", "ST4000VN008-2DR1", "SC60", "Seagate"};

class DiskAction : public testing::Test {
protected:
	void SetUp() override
	{
		// Every test starts with the fixture settings, three disks (internal sda, eSATA sde, unit
		// disk sdfa) and build 42218.
		disk_test::SetQuorinfo(compat_test::Settings());
		compat_test::AddDisk(kInternal);
		compat_test::AddDisk(kEsata);
		compat_test::AddUnitDisk(kUnit);
		compat_test::SetVersion("buildnumber=\"42218\"\n");
	}

	// The mask and the list the disk gets; the list's actions and texts.
	static int Get(const char *disk, uint32_t *mask, List &list)
	{
		// Returns the call's result and fills both the mask and the list the fixture owns.
		return QUORDiskConfigDiskActionGet(disk, mask, &list.head);
	}
};

// Rule by rule: each rule has an action of its own, so the mask tells which applied.
TEST_F(DiskAction, EveryRuleForThreeDisks)
{
	struct Rule {
		const char *xml;
		int action;
		bool internal, esata, unit;
	};
	// The action column is the bit the rule sets in the mask. The SCT-OFF rule, with an unknown
	// name, is marked as applying to no disk, so a shift by -1 is never computed.
	const Rule rules[] = {
		{"<disk model=\"ALL\">APM_255</disk>", 0, true, true, true},
		{"<disk model=\"ST4000\">APM_254</disk>", 1, true, false, true},
		{"<disk model=\"ALL\" internal=\"no\">NCQ_OFF</disk>", 2, true, false, false},
		{"<disk model=\"ALL\" eunit=\"ALL\">NCQ_ON</disk>", 3, false, false, true},
		{"<disk model=\"ALL\" eunit=\"xu05\">WD_IDLE_CHECK</disk>", 4, false, false, true},
		{"<disk model=\"ALL\" eunit=\"XU08\">DSLEEP_WCACHE_OFF</disk>", 5, false, false, false},
		{"<disk model=\"ALL\" version=\"1000-2000,42000-$\">WD_IDLE_OFF</disk>", 6, true, true, true},
		{"<disk model=\"ALL\" version=\"1000-2000\">WCACHE_OFF</disk>", 7, false, false, false},
		{"<disk model=\"ALL\" firmware=\"sc6\">HIBERNATION_OFF</disk>", 8, true, false, true},
		{"<disk model=\"ALL\" vendor=\"^Sea\">DSLEEP_OFF</disk>", 9, true, false, true},
		{"<disk model=\"ALL\" adaptercard=\"MC0\">TIMEOUT_15</disk>", 10, false, false, false},
		{"<disk model=\"WDC WD40\" extra_info=\"sixty\">TIMEOUT_23</disk>", 11, false, true, false},
		{"<disk model=\"all\">SECERA_OFF</disk>", 12, true, true, true},
		{"<disk model=\"ALL\" internal=\"\" eunit=\"XU05\">EPC_OFF</disk>", 13, false, false, false},
		{"<disk model=\"ALL\">SCT-OFF</disk>", -1, false, false, false},
		{"<disk model=\"^ST4000VN008\" serial=\"nothing\">sct_off</disk>", 14, true, false, true},
		{"<disk model=\"st4000\">TRIM_OFF</disk>", 16, false, false, false},
		{"<disk model=\"ALL\" firmware=\"82.00A82\" internal=\"1\">DZAT_OFF</disk>", 17, false, false, false},
		{"<disk model=\"ALL\" eunit=\"XU\" vendor=\"WDC\">DSL_OFF</disk>", 18, false, false, false},
		{"<disk model=\"ALL\" eunit=\"XU\" vendor=\"Sea\" extra_info=\"unit\">NCQ_ADJUST</disk>", 19, false, false,
		 true},
	};
	std::string body;
	for (const auto &r : rules)
		body += std::string(r.xml) + "\n";
	harness::WriteText(kDefault, DefaultRules(body));

	struct {
		const char *disk;
		bool Rule::*applies;
	} disks[] = {{"/dev/sda", &Rule::internal}, {"/dev/sde", &Rule::esata}, {"/dev/sdfa", &Rule::unit}};
	for (const auto &d : disks) {
		SCOPED_TRACE(d.disk);
		// For each disk, the expected mask and list are built from the table, in rule order.
		uint32_t expectedMask = 0;
		std::vector<std::pair<int, std::string>> expectedList;
		for (const auto &r : rules) {
			if (!(r.*d.applies))
				continue;
			expectedMask |= 1u << r.action;
			std::string extra;
			// Only the two rules that carry extra_info and apply to some disk add a text. Every
			// other expected entry has an empty string.
			if (r.action == 11)
				extra = "sixty";
			if (r.action == 19)
				extra = "unit";
			expectedList.emplace_back(r.action, extra);
		}
		uint32_t mask = 0;
		List list;
		ASSERT_EQ(Get(d.disk, &mask, list), 0);
		EXPECT_EQ(mask, expectedMask);
		EXPECT_EQ(list.Items(), expectedList);
	}
}

TEST_F(DiskAction, ModelRulesFollowDefaultRules)
{
	harness::WriteText(kDefault, DefaultRules("<disk model=\"ALL\" extra_info=\"first\">SCT_OFF</disk>\n"
						  "<disk model=\"ALL\" extra_info=\"second\">APM_255</disk>\n"));
	// Bit 31 is set beforehand and survives, so matches are ORed into the caller's mask.
	uint32_t mask = 1u << 31;
	{
		List list;
		ASSERT_EQ(Get("/dev/sda", &mask, list), 0);
		EXPECT_EQ(mask, (1u << 31) | (1u << 14) | 1u);
		EXPECT_EQ(list.Items(), (std::vector<std::pair<int, std::string>>{{14, "first"}, {0, "second"}}));
	}
	harness::WriteText(kCustom, CustomRules("<disk model=\"ALL\" extra_info=\"third\">SCT_OFF</disk>\n"));
	// Reset here, because the second call also ORs into whatever the mask holds.
	mask = 0;
	List list;
	ASSERT_EQ(Get("/dev/sda", &mask, list), 0);
	EXPECT_EQ(mask, (1u << 14) | 1u);
	// The model file's SCT_OFF rule adds a second list entry for action 14 after the default
	// rules. The mask bit was already set.
	EXPECT_EQ(list.Items(),
		  (std::vector<std::pair<int, std::string>>{{14, "first"}, {0, "second"}, {14, "third"}}));
}

// A rule whose expression could take long to compile or match applies to no
// disk; one with plain counts in sequence applies as written.
TEST_F(DiskAction, CostlyExpressionsApplyToNoDisk)
{
	// Only three rules apply: a plain bounded count, a vendor anchor, and a chain of counts in
	// sequence. Rules with back-references or with repetition nested inside repetition give no
	// match.
	harness::WriteText(kDefault, DefaultRules("<disk model=\"ST[0-9]{4}VN\">APM_255</disk>\n"
						  "<disk model=\"((S*)*)*\\2\\1T\">APM_254</disk>\n"
						  "<disk model=\"(S{1,64}){1,64}T\">NCQ_OFF</disk>\n"
						  "<disk model=\"ALL\" vendor=\"(S*)\\1ea\">NCQ_ON</disk>\n"
						  "<disk model=\"ALL\" vendor=\"^Sea\">WCACHE_OFF</disk>\n"
						  // Loops around loops: compiling alone took half a minute.
						  "<disk model=\".+((.?)*|S*){3,21}.?T\">HIBERNATION_OFF</disk>\n"
						  "<disk model=\"(S{1,1000}){1,1000}T\">DSLEEP_OFF</disk>\n"
						  // Counts in sequence add: cheap, however many.
						  "<disk model=\"ST.{4,5}VN.{3}-.{1,2}.{3,9}\">TIMEOUT_15</disk>\n"));
	uint32_t mask = 0;
	List list;
	ASSERT_EQ(Get("/dev/sda", &mask, list), 0);
	EXPECT_EQ(mask, (1u << DISK_ACTION_APM_255) | (1u << DISK_ACTION_WCACHE_OFF) | (1u << DISK_ACTION_TIMEOUT_15));
}

TEST_F(DiskAction, Failures)
{
	harness::LogCapture log("/dev/log");
	const std::string good = DefaultRules("<disk model=\"ALL\">APM_255</disk>\n");
	struct {
		const char *name;
		std::string rules; // empty: no file
		const char *disk;
		const char *version;
		int error; // recorded error, 0: not checked
		const char *logged;
	} cases[] = {
		{"no rules file", "", "/dev/sda", "buildnumber=42218\n", QLIBC_ERR_DISK_ACTION, nullptr},
		{"empty rules file", DefaultRules(""), "/dev/sda", "buildnumber=42218\n", QLIBC_ERR_DISK_ACTION,
		 "Error: [/disk_control/disk] result nodes is 0"},
		{"no model", good, "/dev/sdb", "buildnumber=42218\n", 0, "Get Disk Model Error /dev/sdb"},
		{"no buildnumber", good, "/dev/sda", "base=42218\n", 0,
		 "Failed to get value of buildnumber in /etc.defaults/VERSION"},
		{"buildnumber not a number", good, "/dev/sda", "buildnumber=next\n", 0, "Failed to get ZMS Version next"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		log.Clear();
		unlink(kDefault.c_str());
		if (!c.rules.empty())
			harness::WriteText(kDefault, c.rules);
		compat_test::SetVersion(c.version);
		ClearError();
		// A non-zero starting mask shows that a failing call leaves it unchanged.
		uint32_t mask = 0x100;
		List list;
		// Every failure returns -1 and leaves the list null. The recorded error is only checked
		// for the two rules-file cases.
		EXPECT_EQ(Get(c.disk, &mask, list), -1);
		EXPECT_EQ(mask, 0x100u);
		EXPECT_EQ(list.head, nullptr);
		if (c.error) {
			EXPECT_EQ(QLIBCErrorGet(), c.error);
		}
		if (c.logged) {
			EXPECT_TRUE(log.Has(c.logged));
		}
	}
	harness::WriteText(kDefault, good);
	compat_test::SetVersion("buildnumber=42218\n");

	log.Clear();
	// All identity, drive-command and SG_IO requests to sda fail with EIO, so the firmware and
	// serial read fails and the whole call fails.
	fakedisk::SetFaults("identity /dev/sda * EIO\ndrivecmd /dev/sda * EIO\nsgio /dev/sda * EIO");
	uint32_t mask = 0;
	{
		List list;
		EXPECT_EQ(Get("/dev/sda", &mask, list), -1);
		EXPECT_TRUE(log.Has("SmartFirmAndSerialRead error /dev/sda"));
	}
	fakedisk::SetFaults("");

	// A list handed in is not appended to: it is released.
	List list;
	ASSERT_EQ(Get("/dev/sda", &mask, list), 0);
	ASSERT_NE(list.head, nullptr);
	log.Clear();
	EXPECT_EQ(Get("/dev/sda", &mask, list), -1);
	EXPECT_EQ(list.head, nullptr);
	EXPECT_TRUE(log.Has("Invalid parameter."));
	// A null disk, mask, or list pointer is refused.
	EXPECT_EQ(QUORDiskConfigDiskActionGet(nullptr, &mask, &list.head), -1);
	EXPECT_EQ(QUORDiskConfigDiskActionGet("/dev/sda", nullptr, &list.head), -1);
	EXPECT_EQ(QUORDiskConfigDiskActionGet("/dev/sda", &mask, nullptr), -1);
	QUORDiskActionListFree(nullptr);
	EXPECT_TRUE(log.Has("ERROR: Invalid argument"));
}

TEST_F(DiskAction, AdapterCardMatch)
{
	harness::LogCapture log("/dev/log");
	// Adds an NVMe disk behind an adapter card. The patterns are matched against that card's name.
	compat_test::AddCardNvme();
	struct {
		const char *disk;
		const char *pattern;
		int result;
	} cases[] = {
		{"/dev/nvme0n1", "MC0[12]", 1},
		{"/dev/nvme0n1", "^MC01", 0},
		{"/dev/nvme0n1", "", 1},
		{"/dev/sda", "", 1},
		// No card can carry it: nothing matches.
		{"/dev/sda", ".", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.disk) + " " + c.pattern);
		EXPECT_EQ(QUORDiskActionAdapterCardMatch(c.disk, c.pattern), c.result);
	}
	// A null disk or pattern gives 0 and logs.
	EXPECT_EQ(QUORDiskActionAdapterCardMatch(nullptr, "x"), 0);
	EXPECT_EQ(QUORDiskActionAdapterCardMatch("/dev/sda", nullptr), 0);
	EXPECT_TRUE(log.Has("Invalid arguments"));
}

} // namespace
