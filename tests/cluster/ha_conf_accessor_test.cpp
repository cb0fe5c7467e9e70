// The named accessors of the configuration: interface settings, host names,
// hardware addresses, and the writers that restart the address resource.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "ha_conf_fixture.h"
#include "ha_crm_fixture.h"
#include "log_capture.h"
#include "qlibc/lock.h"
#include "quorha/ha_conf.h"
#include "quorha/ha_crm.h"

// Mounts the writable directory that holds ha.conf, then applies the cluster-manager fixture's
// tools and fast clock; every test in this file runs inside that sandbox.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	ha_test::ConfSandbox(box);
	ha_crm_test::AddTools(box);
	ha_crm_test::FastClock(box);
}

namespace {

using namespace ha_test;
using namespace ha_crm_test;
using Lines = std::vector<std::string>;

// This is a named function so it can sit in the std::function column of a case table and also be
// called directly. Removing the running flag sends the accessors down their not-running path.
void ClusterOff()
{
	SetRunning(false);
}

TEST(HAConfIfValueGet, PicksTheKeyByWhatAndInterfaceKind)
{
	WriteConf("ha_bond_ip2=\"10.2.2.2\"\nha_ip2=\"10.0.0.2\"\nha_if_enabled0=\"true\"\n"
		  "ha_bond_if3=\"ovs_bond3\"\nha_netmask1=\"255.0.0.0\"\n");
	// The what argument picks the key family: 0 is the interface, 1 the ip, 2 the netmask and 3
	// the enabled flag. ovs_ and ntb_ names still map onto the eth and bond keys, so ovs_eth0 with
	// 3 reads ha_if_enabled0. Several inputs return -1: an absent key, a what outside 0..3, or an
	// unknown family such as wlan.
	struct {
		int what;
		const char *ifname;
		int result;
		const char *value;
	} cases[] = {
		{1, "bond2", 0, "10.2.2.2"},
		{1, "eth2", 0, "10.0.0.2"},
		{3, "ovs_eth0", 0, "true"},
		{0, "ovs_bond3", 0, "ovs_bond3"},
		{2, "ntb_eth1", 0, "255.0.0.0"},
		{2, "eth3", -1, ""},  // absent key
		{-1, "eth1", -1, ""}, // would reach a key of another group
		{4, "eth1", -1, ""},
		{1, "wlan0", -1, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.ifname) + " " + std::to_string(c.what));
		// The buffer starts zeroed, so the empty expectation on failures shows that nothing is
		// written when the call returns -1.
		char buf[32] = {};
		EXPECT_EQ(HAConfIfValueGet(c.what, c.ifname, buf, sizeof(buf)), c.result);
		EXPECT_STREQ(buf, c.value);
	}
}

TEST(HAConfIfConfigGet, EnabledOnlyForLowerCaseTrue)
{
	ClusterEnv env;
	// Only the exact lower-case "true" gives enabled 1. "TRUE" and "yes" give 0 rather than an
	// error, and the call still returns 0 with ip and mask filled.
	for (const char *flag : {"true", "TRUE", "yes"}) {
		SCOPED_TRACE(flag);
		ClusterEnv::SetConf(std::string("ha_ip1=\"10.0.0.1\"\nha_netmask1=\"255.0.0.0\"\nha_if_enabled1=\"") +
				    flag + "\"\n");
		char ip[20], mask[20];
		int enabled = -1;
		ASSERT_EQ(HAConfIfConfigGet("eth1", ip, sizeof(ip), mask, sizeof(mask), &enabled), 0);
		EXPECT_STREQ(ip, "10.0.0.1");
		EXPECT_STREQ(mask, "255.0.0.0");
		EXPECT_EQ(enabled, strcmp(flag, "true") == 0 ? 1 : 0);
	}
}

TEST(HAConfIfConfigGet, FailsWithTheMissingPartNamed)
{
	ClusterEnv env;
	ClusterEnv::SetConf("ha_bond_ip2=\"10.0.0.2\"\nha_ip3=\"10.0.0.3\"\nha_netmask3=\"255.0.0.0\"\n");
	// The parts are checked in the order ip, netmask, enabled, and the first missing one is logged
	// with the interface and its index. wlan0 fails at parsing. eth1 has no ha_ip1. bond2 has its
	// ip but no netmask. eth3 has ip and netmask but no enabled flag.
	struct {
		const char *ifname;
		const char *error;
	} cases[] = {
		{"wlan0", "Failed to parse interface wlan0"},
		{"eth1", "Failed to get ip from conf. [eth1] 1."},
		{"bond2", "Failed to get netmask from conf. [bond2] 2."},
		{"eth3", "Failed to get if enabled from conf. [eth3] 3."},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ifname);
		char ip[20], mask[20];
		// enabled starts at 7 so the test can see that a failing call leaves it untouched.
		int enabled = 7;
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAConfIfConfigGet(c.ifname, ip, sizeof(ip), mask, sizeof(mask), &enabled), -1);
		EXPECT_TRUE(HasHaLine(log, "ERROR", c.error));
		EXPECT_EQ(enabled, 7);
	}
	// With the running flag gone, eth3 still fails; no log line is checked here.
	ClusterOff();
	char ip[20], mask[20];
	int enabled = 7;
	EXPECT_EQ(HAConfIfConfigGet("eth3", ip, sizeof(ip), mask, sizeof(mask), &enabled), -1);
}

TEST(HAHostnameGet, ConfiguredNamesWhileRunningLiveNameOtherwise)
{
	ClusterEnv env;
	// The utility library's host lock guards the live name.
	std::filesystem::create_directories(QLIBC_FILE_LOCK_DIR);
	// sethostname takes the length without a terminator, and "live.example.com" is 16 characters.
	// While running, local 1 gives nodeA and local 0 gives nodeB. When not running, the live name
	// is returned cut at its first dot, "live", whatever local is.
	ASSERT_EQ(sethostname("live.example.com", 16), 0);
	struct {
		bool running;
		int local;
		const char *name;
	} cases[] = {
		{true, 1, "nodeA"},
		{true, 0, "nodeB"},
		{false, 1, "live"},
		{false, 0, "live"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.running) + " " + std::to_string(c.local));
		SetRunning(c.running);
		char buf[64] = {};
		EXPECT_EQ(HAHostnameGet(buf, sizeof(buf), c.local), 0);
		EXPECT_STREQ(buf, c.name);
	}
	// A 63-byte buffer fails even though the name is only "live". Together with the 64-byte
	// successes, this shows the call needs room for a full 63-character host name plus terminator.
	char small[63];
	EXPECT_EQ(HAHostnameGet(small, sizeof(small), 1), -1);
}

TEST(HAHostnameGet, RefusesAConfiguredNameThatIsNoPlainName)
{
	ClusterEnv env;
	// A name too long for a host name is refused whole, even where a buffer of
	// the least length would take its first 63 characters.
	const std::string bads[] = {"a\"b", "-x", "a.b", "../x", "node_b", std::string(64, 'n'), std::string(70, 'n')};
	for (const auto &bad : bads) {
		for (unsigned len : {64u, 128u}) {
			SCOPED_TRACE(bad + " into " + std::to_string(len));
			ClusterEnv::SetConf("host0=nodeA\nhost1=" + bad + "\n");
			// The buffer starts as "stale" so the expectation shows that a refusal empties it
			// rather than leaving the old text.
			char buf[128] = "stale";
			harness::LogCapture log("/dev/log");
			EXPECT_EQ(HAHostnameGet(buf, len, 0), -1);
			EXPECT_STREQ(buf, "");
			EXPECT_TRUE(HasHaLine(log, "ERROR", "Refused host name"));
			EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get host from conf."));
		}
	}
	// 63 characters is the longest accepted name, and it fits a 64-byte buffer exactly with its
	// terminator.
	const std::string longest(63, 'n');
	ClusterEnv::SetConf("host0=nodeA\nhost1=" + longest + "\n");
	char fits[64] = "";
	EXPECT_EQ(HAHostnameGet(fits, sizeof(fits), 0), 0);
	EXPECT_EQ(fits, longest);
	// No peer yet: an empty name is no name, not a refused one.
	ClusterEnv::SetConf("host0=nodeA\nhost1=\"\"\n");
	// The "stale" start shows that an empty configured name is written out as an empty string with
	// a return of 0.
	char buf[64] = "stale";
	EXPECT_EQ(HAHostnameGet(buf, sizeof(buf), 0), 0);
	EXPECT_STREQ(buf, "");
}

TEST(HAOriginalMacGet, LiveAddressInLowerCaseUnlessTheRunningClusterHasOne)
{
	// Creates a veth device whose address has upper-case hex digits, so a lower-case result shows
	// the live address was converted.
	ASSERT_EQ(std::system("ip link add ovs_eth1 type veth peer name ovs_peer1 && "
			      "ip link set ovs_eth1 address 02:AB:CD:0E:1F:22"),
		  0);
	ClusterEnv env;
	struct {
		const char *name;
		bool running;
		const char *conf;
		const char *mac;
	} cases[] = {
		{"off", false, "ha_mac_1=\"00:11:22:33:44:55\"\n", "02:ab:cd:0e:1f:22"},
		{"on, configured", true, "ha_mac_1=\"00:11:22:33:44:55\"\n", "00:11:22:33:44:55"},
		{"on, not configured", true, "", "02:ab:cd:0e:1f:22"},
	};
	// When off, the live address is returned even if ha_mac_1 is configured. When running,
	// ha_mac_1 wins, and the live address is used only without it. The INFO line appears exactly
	// when the cluster is not running.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClusterEnv::SetConf(c.conf);
		SetRunning(c.running);
		char buf[18] = {};
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAOriginalMacGet(1, buf, sizeof(buf)), 0);
		EXPECT_STREQ(buf, c.mac);
		EXPECT_EQ(HasHaLine(log, "INFO", "HA is not running"), !c.running);
	}
	char cut[9] = {};
	// The last case left the cluster running with no ha_mac_1. A 9-byte buffer takes the first 8
	// characters of the live address plus a terminator and still returns 0, so a short buffer cuts
	// rather than refuses.
	EXPECT_EQ(HAOriginalMacGet(1, cut, sizeof(cut)), 0);
	EXPECT_STREQ(cut, "02:ab:cd");

	harness::LogCapture log("/dev/log");
	char buf[18] = {};
	// Index 7 names ovs_eth7, which does not exist, and the error carries the system's "No such
	// device" text. A zero length is refused outright.
	EXPECT_EQ(HAOriginalMacGet(7, buf, sizeof(buf)), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get original mac: ovs_eth7. No such device"));
	EXPECT_EQ(HAOriginalMacGet(1, buf, 0), -1);
}

TEST(HAConfSimpleAccessors, ReadTheirKeysAndFailWithTheirOwnWords)
{
	ClusterEnv env;
	// Each accessor reads its own key: drbd_if, ha_hostname and ha_if_main.
	ClusterEnv::SetConf("drbd_if=\"eth4\"\nha_hostname=\"cluster1\"\nha_if_main=\"bond0\"\n");
	char buf[32];
	EXPECT_EQ(HAConfHeartbeatIfGet(buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "eth4");
	EXPECT_EQ(HAConfHostGet(buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "cluster1");
	EXPECT_EQ(HAConfMainIfGet(buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "bond0");

	ClusterEnv::SetConf("");
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(HAConfHeartbeatIfGet(buf, sizeof(buf)), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get heartbeat interface."));
	EXPECT_EQ(HAConfHostGet(buf, sizeof(buf)), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to get host from conf."));
	// With ha_if_main present but the cluster off, the main-interface read still fails, so that
	// read also depends on the running flag.
	ClusterOff();
	ClusterEnv::SetConf("ha_if_main=\"bond0\"\n");
	EXPECT_EQ(HAConfMainIfGet(buf, sizeof(buf)), -1);
}

TEST(HAConfHostSet, WritesAPlainNameOnly)
{
	ClusterEnv env;
	EXPECT_EQ(HAConfHostSet("cluster-2"), 0);
	char buf[64];
	ASSERT_EQ(HAConfHostGet(buf, sizeof(buf)), 0);
	EXPECT_STREQ(buf, "cluster-2");
	// The file text taken before the refusals lets each refused name be checked as leaving ha.conf
	// unchanged.
	const std::string before = harness::ReadText(kConf);
	for (const char *bad : {"a\"b", "-x", "a.b", "../x", "cluster_2"}) {
		SCOPED_TRACE(bad);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAConfHostSet(bad), -1);
		EXPECT_TRUE(HasHaLine(log, "ERROR", "Refused host name"));
		EXPECT_EQ(harness::ReadText(kConf), before);
	}
	// 64 characters is one past the longest name HAConfHostGet accepts, and it is refused like a
	// null pointer.
	EXPECT_EQ(HAConfHostSet(std::string(64, 'a').c_str()), -1);
	EXPECT_EQ(HAConfHostSet(nullptr), -1);
}

TEST(HAConfRemoteInfoClean, ClearsThePeersSettings)
{
	ClusterEnv env;
	ClusterEnv::SetConf("host0=\"nodeA\"\nhost1=\"nodeB\"\nip0=\"1.1.1.1\"\nip1=\"1.1.1.2\"\nis_hybrid=\"true\"\n"
			    "mac0_0=\"aa\"\nmac1_0=\"bb\"\n");
	// The peer's host1, ip1 and mac1_0 are emptied and is_hybrid becomes "false", while host0, ip0
	// and mac0_0 keep their values. The absent mac1_1 through mac1_11 are appended as empty keys
	// in index order.
	ASSERT_EQ(HAConfRemoteInfoClean(), 0);
	std::string want = "host0=\"nodeA\"\nhost1=\"\"\nip0=\"1.1.1.1\"\nip1=\"\"\nis_hybrid=\"false\"\n"
			   "mac0_0=\"aa\"\nmac1_0=\"\"\n";
	for (int i = 1; i < 12; ++i)
		want += "mac1_" + std::to_string(i) + "=\"\"\n";
	EXPECT_EQ(harness::ReadText(kConf), want);
}

// A running cluster whose address resource restarts cleanly: the false pair
// stands after the unmanage and goes with the manage.
class HAConfIfConfigSetTest : public ::testing::Test {
protected:
	void SetUp() override
	{
		// Watch makes each recorded call note whether the skip-change-hostname path existed at
		// that moment. The two cibadmin answers are set in the order the two is-managed checks use
		// them.
		Watch(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH);
		Answer("cibadmin", "*", 0, "", 1);
		Answer("cibadmin", "*", 1);
	}
	ClusterEnv env_;
};

const std::string kIsManagedIP = "cibadmin -Ql --xpath //nvpair[@id=\"IP-meta_attributes-is-managed\" and "
				 "@name=\"is-managed\" and @value=\"false\"]";
// The restart is six calls in this order: unmanage the IP resource, check for the false pair, stop
// and start the address, manage again, check again.
const Lines kRestart = {
	"crm_resource --resource IP --set-parameter is-managed --meta --parameter-value false", kIsManagedIP,
	"IPaddr2 stop", "IPaddr2 start",
	"crm_resource --resource IP --set-parameter is-managed --meta --parameter-value true", kIsManagedIP};

TEST_F(HAConfIfConfigSetTest, WritesTheInterfaceThenRestartsTheAddress)
{
	const std::string base = "host0=nodeA\nhost1=nodeB\nha_if1=\"eth1\"\nha_ip1=\"10.0.0.9\"\n"
				 "ha_netmask1=\"255.0.0.0\"\nha_if_enabled1=\"true\"\n";
	struct {
		const char *ifname;
		int enable;
		std::string conf;
	} cases[] = {
		{"eth1", 0,
		 "host0=nodeA\nhost1=nodeB\nha_if1=\"eth1\"\nha_ip1=\"10.0.0.9\"\nha_netmask1=\"255.0.0.0\"\n"
		 "ha_if_enabled1=\"false\"\n"},
		{"bond2", 1,
		 base + "ha_bond_if2=\"bond2\"\nha_bond_ip2=\"10.0.0.1\"\nha_bond_netmask2=\"255.255.0.0\"\n"
			"ha_bond_if_enabled2=\"true\"\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.ifname);
		ClusterEnv::SetConf(base);
		ClearCalls();
		EXPECT_EQ(HAConfIfConfigSet(c.ifname, "10.0.0.1", "255.255.0.0", c.enable), 0);
		EXPECT_EQ(harness::ReadText(kConf), c.conf);
		Lines lines;
		for (const auto &call : Calls()) {
			lines.push_back(call.Line());
			// Every tool call of the restart ran while the skip path existed, and the check after
			// the loop shows it is removed before the call returns.
			EXPECT_EQ(call.present.count(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH), 1u) << call.Line();
		}
		EXPECT_EQ(lines, kRestart);
		EXPECT_FALSE(hatest::LExists(HA_CRM_SKIP_CHANGE_HOSTNAME_PATH));
		// The answers are cleared and primed again for each case because the previous restart used
		// them up.
		ClearAnswers();
		Answer("cibadmin", "*", 0, "", 1);
		Answer("cibadmin", "*", 1);
	}
}

TEST_F(HAConfIfConfigSetTest, FailedRestartIsTheOnlyFailureAfterTheWrites)
{
	ClusterEnv::SetConf("host0=nodeA\nhost1=nodeB\n");
	Answer("IPaddr2", "stop", 1);
	harness::LogCapture log("/dev/log");
	// A failing stop returns -1 with its own error line. The four eth3 keys written before the
	// restart remain, because the writes are not undone.
	EXPECT_EQ(HAConfIfConfigSet("eth3", "10.0.0.3", "255.0.0.0", 1), -1);
	EXPECT_TRUE(HasHaLine(log, "ERROR", "Failed to restart ip."));
	EXPECT_EQ(harness::ReadText(kConf), "host0=nodeA\nhost1=nodeB\nha_if3=\"eth3\"\nha_ip3=\"10.0.0.3\"\n"
					    "ha_netmask3=\"255.0.0.0\"\nha_if_enabled3=\"true\"\n");
}

TEST_F(HAConfIfConfigSetTest, RefusedWithoutTouchingAnything)
{
	const std::string conf = "host0=nodeA\nhost1=nodeB\n";
	struct {
		const char *name;
		std::function<void()> setUp;
		const char *ifname;
		const char *error;
	} cases[] = {
		{"unknown interface", [] {}, "wlan0", "Failed to parse interface wlan0"},
		{"cluster off", ClusterOff, "eth1", "ha not runnign"},
	};
	// Each refusal comes before any write or tool call: an unknown interface, or the cluster not
	// running. The file and the call list stay as they were.
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		ClusterEnv::SetConf(conf);
		ClearCalls();
		c.setUp();
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(HAConfIfConfigSet(c.ifname, "10.0.0.1", "255.0.0.0", 1), -1);
		EXPECT_TRUE(HasHaLine(log, "ERROR", c.error));
		EXPECT_EQ(harness::ReadText(kConf), conf);
		EXPECT_TRUE(Calls().empty());
	}
	// A null ip is refused; this case checks only the return value.
	EXPECT_EQ(HAConfIfConfigSet("eth1", nullptr, "255.0.0.0", 1), -1);
}

} // namespace
