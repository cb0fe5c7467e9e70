/*
 * Tests the recovery copy step, which copies a chosen set of patch files into .quor/patch on the
 * root partition image and writes beside them a manifest of their checksum lines. Each test builds
 * a patch directory with MakePatch and enters it, calls UPDTRecoveryCopy, then mounts the image
 * separately through RecoveryTree to compare what landed there. The copy mounts the partition at
 * /tmpRoot, and most tests also check that nothing is left mounted there afterwards.
 * ExpectedManifest rebuilds the manifest from the patch's lines in the directory's read order, so
 * expectations do not depend on readdir order.
 */
#include <algorithm>
#include <cstdio>
#include <cctype>
#include <filesystem>
#include <gtest/gtest.h>
#include <map>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "root_helpers.h"
#include "sandbox.h"
#include "updater.h"
#include "updater_patch_files.h"

namespace fs = std::filesystem;

namespace {

// Stands in for umount: it only appends its arguments to /tmp/umount.args, so a test can check
// which unmount was asked for even when nothing was mounted.
constexpr const char *kFakeUmount = R"(#!/bin/sh
echo "$@" >> /tmp/umount.args
)";

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	roottest::AttachRootImage(box, test);
	if (test.find("FakeUmount") != std::string::npos)
		box.AddTool("/bin/umount", kFakeUmount);
}

namespace {

using roottest::ImageMount;
using roottest::Keep;
using roottest::MountsAt;
using roottest::ReaddirOrder;
using roottest::Tree;

// Relative to the partition's root; under /tmpRoot it is the path named in the copy's log lines.
constexpr const char *kRecovery = ".quor/patch";

std::string Lower(std::string s)
{
	// The cast to unsigned char keeps std::tolower defined for bytes above 127.
	std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
	return s;
}

// The recovery manifest as the patch's manifest gives it: per name, in list
// order, every line that holds the name in any letter case.
std::string ExpectedManifest(const std::vector<std::string> &lines, const std::vector<std::string> &names)
{
	// The outer loop runs over names, so a line that matches two names is added once under each.
	// For example, "zimage.updater" lands under both "updater" and "zImage".
	std::string text;
	for (const auto &n : names)
		for (const auto &l : lines)
			if (Lower(l).find(Lower(n)) != std::string::npos)
				text += l + "\n";
	return text;
}

std::string Join(const std::vector<std::string> &lines)
{
	std::string text;
	for (const auto &l : lines)
		text += l + "\n";
	return text;
}

// A patch directory of files (name -> content; a name ending in "/" is a
// directory) with the manifest lines, entered as the copy phase enters it.
void MakePatch(const std::string &dir, const std::map<std::string, std::string> &files,
	       const std::vector<std::string> &manifest)
{
	fs::create_directories(dir);
	for (const auto &[name, content] : files) {
		// A trailing "/" marks a directory, matching the way Tree reports directories with empty
		// content.
		if (name.back() == '/')
			fs::create_directories(dir + "/" + name);
		else
			harness::WriteText(dir + "/" + name, content);
	}
	harness::WriteText(dir + "/checksum.quor", Join(manifest));
	ASSERT_EQ(chdir(dir.c_str()), 0);
}

// The recovery directory on the root partition, read with the partition mounted elsewhere.
std::map<std::string, std::string> RecoveryTree()
{
	// Reads through its own mount of the image, so the result does not depend on /tmpRoot still
	// being mounted.
	ImageMount img;
	EXPECT_TRUE(img.Ok());
	return Tree(img.Path(kRecovery));
}

TEST(RecoveryCopyImage, FilesAndTheirManifestLines)
{
	ROOTTEST_NEED_IMAGE();
	{
		// An older copy is cleared first.
		ImageMount img;
		ASSERT_TRUE(img.Ok());
		// This file is absent from the expected tree, which shows the copy empties the recovery
		// directory first.
		harness::WriteText(img.Path(".quor/patch/stale"), "old");
	}
	const std::vector<std::string> manifest = {
		"1 1 VERSION 2 49",
		"2 1 updater 2 50",
		"3 1 zImage 2 51",
		"4 1 sas_fw_upgrade_tool/fw.bin 2 52",
		"5 1 hda1.tgz 2 53",
		"6 1 packages/p.spk 2 54",
		"7 1 zimage.updater 2 55", // two names match it
		"8 1 version.txt 2 56",	   // in another case
	};
	// hda1.tgz, indexdb.txz and packages/ are not among the kept names, so they must not be
	// copied.
	MakePatch("/tmp/patch",
		  {{"VERSION", "v"},
		   {"updater", "u"},
		   {"zImage", "z"},
		   {"hda1.tgz", "archive"},
		   {"indexdb.txz", "db"},
		   {"packages/p.spk", "p"},
		   {"sas_fw_upgrade_tool/fw.bin", "fw"}},
		  manifest);
	harness::LogCapture log("/dev/log");

	EXPECT_EQ(UPDTRecoveryCopy(), 0);

	// The manifest follows the order in which the copy reads the patch directory, so the
	// expectation is built from that same order.
	std::vector<std::string> names =
		Keep(ReaddirOrder("/tmp/patch"), {"VERSION", "updater", "zImage", "sas_fw_upgrade_tool"});
	std::string expected = ExpectedManifest(manifest, names);
	// Matches are 2 for VERSION (VERSION, version.txt), 2 for updater, 2 for zImage (zImage,
	// zimage.updater) and 1 for sas_fw_upgrade_tool, which gives 7.
	EXPECT_EQ(std::count(expected.begin(), expected.end(), '\n'), 7) << "the line of two names twice";
	const std::map<std::string, std::string> tree = {
		{"VERSION", "v"},
		{"updater", "u"},
		{"zImage", "z"},
		{"sas_fw_upgrade_tool/", ""},
		{"sas_fw_upgrade_tool/fw.bin", "fw"},
		{"checksum.quor", expected},
	};
	EXPECT_EQ(RecoveryTree(), tree);
	{
		ImageMount img;
		struct stat st {};
		ASSERT_EQ(stat(img.Path(kRecovery).c_str(), &st), 0);
		EXPECT_EQ(st.st_mode & 07777, 0755u);
	}
	auto done = log.Find("successfully backup image for System Migration in path (/tmpRoot/.quor/patch).");
	ASSERT_TRUE(done);
	// Pins the success message to LOG_ERR priority, the level it is logged at.
	EXPECT_EQ(LOG_PRI(done->priority), LOG_ERR);
	EXPECT_TRUE(MountsAt("/tmpRoot").empty());
}

TEST(RecoveryCopyImage, EmptyListInstallsAnEmptyManifest)
{
	ROOTTEST_NEED_IMAGE();
	// Only files outside the kept names exist here, yet an empty checksum.quor is still installed.
	MakePatch("/tmp/patch", {{"hda1.tgz", "archive"}, {"packages/p.spk", "p"}}, {"1 1 hda1.tgz 2 3"});
	EXPECT_EQ(UPDTRecoveryCopy(), 0);
	EXPECT_EQ(RecoveryTree(), (std::map<std::string, std::string>{{"checksum.quor", ""}}));
	EXPECT_TRUE(MountsAt("/tmpRoot").empty());
}

TEST(RecoveryCopyImage, FailuresUnmountAndReport)
{
	ROOTTEST_NEED_IMAGE();
	std::map<std::string, std::string> many;
	// 33 entries make listing the patch names fail before any directory is made, hence dirMade is
	// false.
	for (int i = 0; i < 33; ++i)
		many["f" + std::to_string(i)] = "x";
	// More than the 16 MiB partition holds, in bytes that do not stay sparse.
	const std::string big(24 << 20, 'b');
	const struct {
		const char *what;
		std::map<std::string, std::string> files;
		std::vector<std::string> manifest;
		std::vector<std::string> logs;
		bool dirMade;
	} cases[] = {
		{"file without a manifest line",
		 {{"VERSION", "v"}, {"zImage", "z"}},
		 {"1 1 VERSION 2 3"},
		 {"failed to get checksum, file(zImage), Error[1]", "fail to back up image to /tmpRoot/.quor/patch"},
		 true},
		{"33 entries", many, {"1 1 f 2 3"}, {"fail to get system patch file names"}, false},
		{"file larger than the partition",
		 {{"big", big}},
		 {"1 1 big 2 3"},
		 {"not enough space.", "fail to backup image files. file(big), to path(/tmpRoot/.quor/patch)",
		  "fail to back up image to /tmpRoot/.quor/patch"},
		 true},
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		{
			ImageMount img;
			ASSERT_TRUE(img.Ok());
			// Clears any recovery directory left by the previous case, so dirMade reflects this
			// case alone.
			fs::remove_all(img.Path(".quor"));
		}
		// A fresh directory per case keeps earlier cases' files out of the listing.
		MakePatch("/tmp/patch" + std::to_string(n++), c.files, c.manifest);
		harness::LogCapture log("/dev/log");
		// Snapshot taken so any scratch file the failing copy leaves in /tmp shows up in the
		// comparison.
		const std::vector<std::string> tmp = ReaddirOrder("/tmp");
		EXPECT_EQ(UPDTRecoveryCopy(), -1);
		EXPECT_EQ(ReaddirOrder("/tmp"), tmp) << "the copy left something in /tmp";
		for (const auto &l : c.logs)
			EXPECT_TRUE(log.Has(l)) << l;
		EXPECT_FALSE(log.HasPrefix("successfully backup image"));
		EXPECT_TRUE(MountsAt("/tmpRoot").empty());
		ImageMount img;
		EXPECT_EQ(fs::is_directory(img.Path(kRecovery)), c.dirMade);
	}
}

// What another user leaves at the scratch manifest's old name in /tmp is
// neither used, followed, removed nor in the way: the manifest has a
// directory of its own, gone again after the copy.
TEST(RecoveryCopyImage, PlantedScratchManifestIsNotUsed)
{
	ROOTTEST_NEED_IMAGE();
	using harness::Planted;
	const struct {
		const char *name;
		Planted what;
		harness::Planting how;
		bool entry = false; // a file of theirs inside the planted directory
	} cases[] = {
		{"link to a file", Planted::Link, {.other = "/tmp/victim", .owner = 1000}},
		{"dangling link", Planted::Link, {.other = "/tmp/created", .owner = 1000}},
		{"stale file", Planted::File, {.mode = 0666, .owner = 1000, .text = "9 9 VERSION.stale 9 9\n"}},
		{"FIFO", Planted::Fifo, {.mode = 0666, .owner = 1000}},
		{"another user's empty directory", Planted::Directory, {.mode = 0777, .owner = 1000}},
		{"another user's directory with an entry", Planted::Directory, {.mode = 0777, .owner = 1000}, true},
	};
	// The name checked is the one a scratch manifest in /tmp would have.
	const std::string scratch = "/tmp/checksum.quor.recover";
	MakePatch("/tmp/patch", {{"VERSION", "v"}}, {"1 1 VERSION 2 49"});
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case starts from a clean name, a fresh victim file and no /tmp/created.
		fs::remove_all(scratch);
		fs::remove("/tmp/victim");
		fs::remove("/tmp/created");
		harness::WriteText("/tmp/victim", "victim\n");
		ASSERT_NO_FATAL_FAILURE(harness::Plant(scratch, c.what, c.how));
		if (c.entry) {
			ASSERT_NO_FATAL_FAILURE(harness::Plant(scratch + "/kept", Planted::File,
							       {.mode = 0644, .owner = 1000, .text = "user"}));
		}
		struct stat before {};
		// The inode taken here is compared after the copy; an equal inode still owned by uid 1000
		// shows the planted entry was neither replaced nor removed.
		ASSERT_EQ(lstat(scratch.c_str(), &before), 0);
		std::vector<std::string> was = ReaddirOrder("/tmp");

		EXPECT_EQ(UPDTRecoveryCopy(), 0);

		std::vector<std::string> left = ReaddirOrder("/tmp");
		// Both listings are sorted because creating and removing entries can change readdir order.
		std::sort(left.begin(), left.end());
		std::sort(was.begin(), was.end());
		EXPECT_EQ(left, was) << "the copy left something in /tmp";

		EXPECT_EQ(RecoveryTree(),
			  (std::map<std::string, std::string>{{"VERSION", "v"}, {"checksum.quor", "1 1 VERSION 2 49\n"}}));
		EXPECT_EQ(harness::ReadText("/tmp/victim"), "victim\n");
		// A dangling link followed on write would have created its target.
		EXPECT_FALSE(fs::exists("/tmp/created"));
		struct stat after {};
		ASSERT_EQ(lstat(scratch.c_str(), &after), 0);
		EXPECT_EQ(after.st_ino, before.st_ino);
		EXPECT_EQ(after.st_uid, 1000u);
		if (c.entry) {
			EXPECT_EQ(harness::ReadText(scratch + "/kept"), "user");
		}
	}
}

TEST(RecoveryCopyImage, NamesThatLookLikeOptionsOrShellAreCopiedAsFiles)
{
	ROOTTEST_NEED_IMAGE();
	// Names that a command line or shell would read as options or commands; the absence of pwn and
	// x afterwards shows none was run that way.
	const std::vector<std::string> names = {"-rf", "--target-directory=x", "a;touch pwn", "$(id)"};
	std::map<std::string, std::string> files;
	std::vector<std::string> manifest;
	for (size_t i = 0; i < names.size(); ++i) {
		files[names[i]] = "content " + std::to_string(i);
		manifest.push_back(std::to_string(i) + " 1 " + names[i] + " 2 3");
	}
	MakePatch("/tmp/patch", files, manifest);

	EXPECT_EQ(UPDTRecoveryCopy(), 0);

	std::map<std::string, std::string> tree = files;
	tree["checksum.quor"] = ExpectedManifest(manifest, Keep(ReaddirOrder("/tmp/patch"), names));
	EXPECT_EQ(RecoveryTree(), tree);
	EXPECT_FALSE(fs::exists("/tmp/patch/pwn"));
	EXPECT_FALSE(fs::exists("/pwn"));
	EXPECT_FALSE(fs::exists("/tmp/patch/x"));
	EXPECT_FALSE(fs::exists("/x"));
	// The patch directory keeps every file.
	std::map<std::string, std::string> patch = files;
	patch["checksum.quor"] = Join(manifest);
	// The copy leaves the patch directory whole, manifest included.
	EXPECT_EQ(Tree("/tmp/patch"), patch);
	ImageMount img;
	std::vector<std::string> top = ReaddirOrder(img.Path());
	std::sort(top.begin(), top.end());
	// Only .quor and lost+found at the partition root means "--target-directory=x" made nothing
	// there.
	EXPECT_EQ(top, (std::vector<std::string>{".quor", "lost+found"}));
}

// A checked patch file swapped for something else before the copy: the copy
// and its manifest come from what was checked, and no FIFO is waited on.
TEST(RecoveryCopyImage, FilesSwappedAfterTheCheckAreNotRead)
{
	ROOTTEST_NEED_IMAGE();
	using harness::Planted;
	const struct {
		const char *name;
		const char *file;
		Planted what;
		harness::Planting how;
	} cases[] = {
		{"manifest FIFO", "checksum.quor", Planted::Fifo, {}},
		{"manifest without the lines", "checksum.quor", Planted::File, {.text = "9 9 other 9 9\n"}},
		{"VERSION of another patch", "VERSION", Planted::File, {.text = "other"}},
	};
	int n = 0;
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		const std::string dir = "/tmp/swapped" + std::to_string(n++);
		MakePatch(dir, {{"VERSION", "v"}, {"zImage", "z"}}, {"1 1 VERSION 2 49", "2 1 zImage 2 50"});
		// Points UPDTCheckPatchFiles at this case's directory; the check must run before the swap
		// so its result is what the copy uses.
		snprintf(gszUpdaterDir, sizeof(gszUpdaterDir), "%s", dir.c_str());
		ASSERT_EQ(UPDTCheckPatchFiles(0), UPDT_OK);
		const std::string path = dir + "/" + c.file;
		// The checked file is moved aside rather than deleted, so the swapped-in entry takes its
		// name.
		fs::rename(path, dir + ".aside");
		ASSERT_NO_FATAL_FAILURE(harness::Plant(path, c.what, c.how));

		// Runs in a child with a 60-second limit, so a copy that blocks opening the FIFO fails the
		// case instead of hanging the run.
		EXPECT_EQ(harness::InChildWithin(60, [] { return UPDTRecoveryCopy(); }), 0);

		const std::vector<std::string> names = Keep(ReaddirOrder(dir), {"VERSION", "zImage"});
		const std::map<std::string, std::string> tree = {
			{"VERSION", "v"},
			{"zImage", "z"},
			{"checksum.quor", ExpectedManifest({"1 1 VERSION 2 49", "2 1 zImage 2 50"}, names)},
		};
		EXPECT_EQ(RecoveryTree(), tree);
		EXPECT_TRUE(MountsAt("/tmpRoot").empty());
	}
}

TEST(RecoveryCopyFakeUmount, MountFailureStillUnmounts)
{
	// No image: /dev/sda1 does not exist.
	harness::LogCapture log("/dev/log");
	MakePatch("/tmp/patch", {{"VERSION", "v"}}, {"1 1 VERSION 2 49"});
	EXPECT_EQ(UPDTRecoveryCopy(), -1);
	EXPECT_TRUE(log.Has("fail to mount root partition at /tmpRoot"));
	// umount is still called with -R /tmpRoot after the mount itself failed.
	EXPECT_EQ(harness::ReadText("/tmp/umount.args"), "-R /tmpRoot\n");
}

} // namespace
