// updater -p run as a whole from a patch directory inside the sandbox.
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>
#include <vector>

#include "sandbox.h"

namespace {

// The %s of not_enough_version takes the release that must come first, so a build of 7300 gives
// "ZMS 6.0-7321"; must_read_description_short becomes the verdict's leading_note.
const std::string kTexts = "not_enough_version=Please upgrade to %s first.\n"
			   "must_read_description_short=Please read\n";

// Reads a host file's bytes whole; an unreadable file gives an empty string, which SetUp's
// assertion catches.
std::string HostFile(const std::string &path)
{
	std::ifstream in(path, std::ios::binary);
	std::stringstream ss;
	ss << in.rdbuf();
	return ss.str();
}

class PreCheckProgram : public testing::Test {
protected:
	void SetUp() override
	{
		// The message table lies beside the program, so the program lies in the patch.
		std::string program = HostFile(UPDATER_BIN);
		ASSERT_FALSE(program.empty());
		box.WriteFile("/patch/updater", program, 0755);
		box.WriteFile("/patch/texts/enu/strings", kTexts);
		box.WriteFile("/patch/texts/deu/strings", "not_enough_version=Erst auf %s.\n");
		// The soft phase reads the patch's identity; its packages fit anywhere.
		box.WriteFile("/patch/VERSION", "unique=quor_model\nmajorversion=7\nminorversion=0\nbuildphase=GM\n"
						"productversion=7.0\nbuildnumber=40000\nextractsize=1\n"
						"packageextractsize=1\nindexdbextractsize=1\nquorhdpackimgextractsize=1\n");
	}

	// Installs release 6.2 with the patch's unique at the given build, so between cases only the
	// build number changes: 7300 is blocked, 7321 passes.
	void Installed(int build)
	{
		box.WriteFile("/etc.defaults/VERSION", "majorversion=6\nminorversion=2\nbuildphase=GM\nbuildnumber=" +
							       std::to_string(build) + "\nproductversion=6.2\n");
		box.WriteFile("/etc.defaults/quorinfo.conf", "unique=quor_model\n");
	}

	harness::Sandbox box;
};

TEST_F(PreCheckProgram, VerdictAndExitStatus)
{
	// All cases share one sandbox, so each run must rewrite the verdict file; "-l ../deu" is not
	// taken as a language and the English table is used.
	struct {
		int build;
		std::vector<std::string> args;
		int status;
		std::string verdict;
	} cases[] = {
		{7300, {"-p"}, 62, "can_continue=no\nreason=Please upgrade to ZMS 6.0-7321 first.\n"},
		{7300, {"-l", "deu", "-p"}, 62, "can_continue=no\nreason=Erst auf ZMS 6.0-7321.\n"},
		{7300, {"-p", "-l", "../deu"}, 62, "can_continue=no\nreason=Please upgrade to ZMS 6.0-7321 first.\n"},
		{7321, {"-p"}, 0, "leading_note=Please read\ncan_continue=yes\nreason=\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.args.back());
		Installed(c.build);
		std::vector<std::string> argv = {"/patch/updater"};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		auto r = box.Run(argv);
		EXPECT_EQ(r.status, c.status) << r.err;
		EXPECT_EQ(box.ReadFile("/tmp/customized_reason"), c.verdict);
	}
}

TEST_F(PreCheckProgram, PassiveNodeExitsZeroAndKeepsVerdict)
{
	// With only the cluster's running flag present the node counts as passive: exit 0 although the
	// build is too old, and the earlier verdict stays as it was.
	Installed(7300);
	box.WriteFile("/tmp/.ha.running", "");
	box.WriteFile("/tmp/customized_reason", "old\n");
	auto r = box.Run({"/patch/updater", "-p"});
	EXPECT_EQ(r.status, 0) << r.err;
	EXPECT_EQ(box.ReadFile("/tmp/customized_reason"), "old\n");
}

// A user's role flag on a running cluster node: no passive node, so -p
// neither exits 0 nor leaves a planted verdict for the user interface.
TEST_F(PreCheckProgram, RefusedRoleFlagBlocks)
{
	Installed(7321);
	box.WriteFile("/tmp/.ha.running", "");
	box.WriteFile("/tmp/ha_role_active", "");
	box.WriteFile("/tmp/customized_reason", "can_continue=yes\nreason=\n");
	// chown works on the host path of each planted file, giving both of them a non-root owner.
	for (const char *planted : {"/tmp/ha_role_active", "/tmp/customized_reason"})
		ASSERT_EQ(chown(box.HostPath(planted).c_str(), 1000, 1000), 0);
	auto r = box.Run({"/patch/updater", "-p"});
	EXPECT_EQ(r.status, 62) << r.err;
	EXPECT_EQ(box.ReadFile("/tmp/customized_reason"),
		  "can_continue=no\nreason=Cannot tell whether this node is the active node of the cluster.<br>\n");
}

TEST_F(PreCheckProgram, NoMessageTable)
{
	Installed(7300);
	box.WriteFile("/tmp/customized_reason", "old\n");
	// No fra table exists, so no verdict can be worded: the program exits 62, removes the old
	// verdict instead of keeping it, and logs the table path it tried.
	auto r = box.Run({"/patch/updater", "-p", "-l", "fra"});
	EXPECT_EQ(r.status, 62) << r.err;
	EXPECT_FALSE(box.Exists("/tmp/customized_reason"));
	EXPECT_TRUE(box.Log().HasPrefix("Failed to get strings! /patch/texts/fra/strings["));
}

} // namespace
