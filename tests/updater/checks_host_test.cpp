// updater -d (the patch against the system on the disk) and -a (a recovery
// copy), run as a whole inside the sandbox.
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/wait.h>
#include <vector>

#include "boot_image_helpers.h"
#include "files.h"
#include "qlibc/cksum.h"
#include "sandbox.h"

namespace fs = std::filesystem;

namespace {

// The cksum tool from the test tools directory, bound read-only into the sandbox at /usr/bin/cksum
// so the updater's checksum checks have a program to run.
constexpr const char *kCksum = TEST_TOOLS_DIR "/cksum";

// VERSION file text for the given build number; a patch's copy also carries the unique and the
// extract sizes, which an installed system's copy leaves out.
std::string Version(const std::string &build, bool patch)
{
	std::string text = "majorversion=\"6\"\nminorversion=\"2\"\nbuildphase=\"0\"\nproductversion=\"6.2\"\n"
			   "buildnumber=\"" + build + "\"\n";
	if (patch)
		text += "unique=\"quor_alpine_ts-x31\"\nextractsize=\"1000\"\npackageextractsize=\"10\"\n"
			"indexdbextractsize=\"10\"\nquorhdpackimgextractsize=\"10\"\n";
	return text;
}

// An ext4 image holding tree (host directory), empty when tree is "".
bool MakeDisk(const std::string &image, const std::string &tree)
{
	// The image is first formatted empty, so a disk with no installed system still mounts.
	if (!harness::MakeExtImage(image, "ext4", 16))
		return false;
	if (tree.empty())
		return true;
	// mke2fs -d formats the image again, filled from the host tree; -F lets it work on a plain
	// file, and the size of 16M matches the first formatting.
	std::string cmd = "/usr/sbin/mke2fs -q -F -t ext4 -d '" + tree + "' '" + image + "' 16M >/dev/null 2>&1";
	return system(cmd.c_str()) == 0;
}

// A network install (-d is only for one) whose disk at /dev/sda1 holds an
// installed system of build (none when empty).
bool PrepareOnDisk(harness::Sandbox &box, const std::string &build)
{
	// Without the initrd the sandbox is a network install, the only setting in which -d is
	// accepted.
	box.SetInitrd(false);
	box.BindReadOnly(kCksum, "/usr/bin/cksum");
	std::string tree = box.HostPath("/run/disktree");
	fs::create_directories(tree);
	// With no build the tree stays empty and the disk gets a bare filesystem with no VERSION.
	if (!build.empty()) {
		harness::WriteText(tree + "/etc.defaults/VERSION", Version(build, false));
		harness::WriteText(tree + "/etc.defaults/quorinfo.conf", "unique=\"quor_alpine_ts-x31\"\nos_name=\"QTS\"\n");
	}
	std::string image = box.HostPath("/run/sda1.img");
	// The image must be fully made before it is attached as /dev/sda1.
	return MakeDisk(image, build.empty() ? "" : tree) && box.AttachImage(image, "/dev/sda1");
}

TEST(OnDiskCheck, PatchAgainstTheInstalledBuild)
{
	if (!harness::LoopDevicesAvailable())
		GTEST_SKIP() << "no /dev/loop-control: no disk images here";
	struct {
		const char *name;
		const char *installed; // "": no system on the disk
		const char *patch;     // nullptr: no VERSION in the patch
		int status;
	} cases[] = {
		{"no installed system", "", "8100", 0},
		{"no patch VERSION", "8000", nullptr, 7},
		{"patch older", "8100", "8000", 10},
		{"same build", "8100", "8100", 0},
		{"patch newer", "8000", "8100", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::Sandbox box;
		ASSERT_TRUE(PrepareOnDisk(box, c.installed));
		box.MakeDir("/patch");
		if (c.patch)
			box.WriteFile("/patch/VERSION", Version(c.patch, true));
		// The disk is given back on every path: a second run finds it unmounted.
		for (int run = 0; run < 2; ++run) {
			// Each run must give the same status; a disk left mounted by the first run would
			// change the second.
			auto r = box.Run({UPDATER_BIN, "-d", "/patch"});
			EXPECT_EQ(r.status, c.status) << r.err;
		}
		EXPECT_FALSE(box.Log().HasPrefix("already mounted"));
		// A check alone never writes a progress record.
		EXPECT_FALSE(box.Exists("/tmp/update.progress"));
	}
}

// No image is attached at /dev/sda1, so mounting the root fails and -d exits with 5.
TEST(OnDiskCheck, UnmountableDiskIs5)
{
	harness::Sandbox box;
	box.SetInitrd(false);
	box.MakeDir("/patch");
	box.WriteFile("/patch/VERSION", Version("8100", true));
	auto r = box.Run({UPDATER_BIN, "-d", "/patch"});
	EXPECT_EQ(r.status, 5);
	EXPECT_TRUE(box.Log().Has("fail to mount root partition at /tmpRoot"));
}

TEST(RecoverCheck, VerifiesTheRecoveryCopyUnderTheRoot)
{
	struct {
		const char *name;
		const char *root;
		bool damage;
		int status;
	} cases[] = {
		{"good copy", "/tmpRoot", false, 0},
		{"trailing slash names the same directory", "/tmpRoot/", false, 0},
		{"one byte changed", "/tmpRoot", true, 255},
		{"no copy there", "/elsewhere", false, 255},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::Sandbox box;
		box.BindReadOnly(kCksum, "/usr/bin/cksum");
		// The recovery copy sits at .quor/patch under the root given to -a.
		std::string dir = box.HostPath("/tmpRoot/.quor/patch");
		harness::WriteText(dir + "/zImage", std::string(5000, 'z'));
		harness::WriteText(dir + "/VERSION", Version("8100", true));
		std::string manifest = boottest::ManifestLine(dir, "zImage", kCksum) + "\n" + boottest::ManifestLine(dir, "VERSION", kCksum) + "\n";
		harness::WriteText(dir + "/checksum.quor", manifest);
		// The damaged zImage keeps the 5000-byte length, so only the checksum in the manifest can
		// catch the change.
		if (c.damage)
			harness::WriteText(dir + "/zImage", std::string(4999, 'z') + "y");
		auto r = box.Run({UPDATER_BIN, "-a", c.root});
		EXPECT_EQ(r.status, c.status);
		// The message names the root exactly as given, and it must appear only when the check
		// fails.
		std::string logged = std::string("fail to verify recover patch at ") + c.root + "/.quor/patch";
		EXPECT_EQ(box.Log().Has(logged), c.status != 0);
		EXPECT_FALSE(box.Exists("/tmp/update.progress"));
	}
}

// When an option line asks for more than one check, only one of them runs.
TEST(CheckChoice, WhichCheckAnOptionLineRuns)
{
	struct {
		bool initrd;
		std::vector<std::string> args;
		int status;
		const char *logged;
	} cases[] = {
		// -a before -p on an installed system; -d before -a in a network install.
		{true, {"-p", "-a", "/nowhere"}, 255, "fail to verify recover patch at /nowhere/.quor/patch"},
		{false, {"-a", "/nowhere", "-d", "/x"}, 5, "fail to mount root partition at /tmpRoot"},
		{false, {"-a", "/nowhere"}, 255, "fail to verify recover patch at /nowhere/.quor/patch"},
		{true, {"-d", "/x"}, 255, "Bad parameters: is network install: 0"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.logged);
		harness::Sandbox box;
		box.SetInitrd(c.initrd);
		// The updater path goes first, then the options in their given order.
		std::vector<std::string> argv = {UPDATER_BIN};
		argv.insert(argv.end(), c.args.begin(), c.args.end());
		auto r = box.Run(argv);
		EXPECT_EQ(r.status, c.status);
		EXPECT_TRUE(box.Log().Has(c.logged));
	}
}

} // namespace
