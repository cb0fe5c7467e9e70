/*
 * Checks two hardware helpers inside a sandbox: QUORDiskSysDevicePathGet, whose answer follows
 * /etc.defaults/quorinfo.conf, and QUORSysStatusDump, which runs a dump tool. SetUpSandbox
 * installs a shell fake of that tool for every case but one, and each status case steers the fake
 * through kDumpExit. Path rows run in a child process and hand their answer back through
 * /run/path. Log expectations go through a LogCapture on /dev/log.
 */
#include <cstdio>
#include <cstring>
#include <gtest/gtest.h>
#include <regex>
#include <string>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "quorhw/disk.h"
#include "quorhw/system.h"
#include "sandbox.h"

constexpr const char *kDumpArgs = "/tmp/dump.args";
constexpr const char *kDumpExit = "/tmp/dump.exit";

// A dump tool that records its arguments and exits with what the case put in
// kDumpExit ("kill": it kills itself); one case runs without it.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	if (test == "SysStatusDump.MissingToolStillSucceeds")
		return;
	// The script prints each argument on its own line into kDumpArgs and reads the code from
	// kDumpExit. When that code is kill, it sends itself SIGKILL, so the runner sees a signal
	// instead of an exit status.
	box.AddTool(QUOR_SYSTEM_DUMP_TOOL, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > ") + kDumpArgs +
						   "\ncode=$(cat " + kDumpExit +
						   ")\n[ \"$code\" = kill ] && kill -9 $$\nexit $code\n");
}

namespace {

// These messages carry the "file:line " prefix.
void ExpectMessage(harness::LogCapture &log, const std::string &text)
{
	auto entry = log.Find(text);
	ASSERT_TRUE(entry.has_value()) << text;
	// The prefix is a run of characters other than space, colon and parenthesis, then a colon,
	// digits and a space, as in "disk.c:42 ".
	EXPECT_TRUE(std::regex_search(entry->message, std::regex(R"(^[^ :(]+:\d+ )"))) << entry->message;
}

TEST(SysDevicePath, ByRaidAndEdition)
{
	struct {
		const char *settings;
		const char *path;
	} cases[] = {
		{"", "/dev/sda1"},
		{"supportraid=\"yes\"\n", "/dev/md0"},
		{"supportraid=\"YES\"\noru_zms=\"yes\"\n", "/dev/md0"},
		{"supportraid=\"no\"\noru_zms=\"yes\"\n", "/dev/sda5"},
		{"oru_zms=\"YES\"\n", "/dev/sda1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.settings);
		harness::WriteText("/etc.defaults/quorinfo.conf", c.settings);
		// Removing the old answer keeps the previous row's path from passing this row.
		remove("/run/path");
		// A child per row: the settings are read once per process.
		int rc = harness::InChild([] {
			char buf[64];
			// Filling the buffer with 'z' and reading it back with strnlen shows a missing
			// terminator without reading past the 64 bytes.
			memset(buf, 'z', sizeof(buf));
			int r = QUORDiskSysDevicePathGet(buf, sizeof(buf));
			harness::WriteText("/run/path", std::string(buf, strnlen(buf, sizeof(buf))));
			return r;
		});
		EXPECT_EQ(rc, 0);
		EXPECT_EQ(harness::ReadText("/run/path"), c.path);
	}
}

TEST(SysDevicePath, BadArgumentsAndShortBuffers)
{
	harness::LogCapture log("/dev/log");
	char buf[16];
	EXPECT_EQ(QUORDiskSysDevicePathGet(nullptr, 16), -1);
	ExpectMessage(log, "out put szDevPath can not be NULL and path length can't be zero");
	log.Clear();
	memset(buf, 'z', sizeof(buf));
	EXPECT_EQ(QUORDiskSysDevicePathGet(buf, 0), -1);
	EXPECT_EQ(QUORDiskSysDevicePathGet(buf, -1), -1);
	EXPECT_EQ(buf[0], 'z');
	// There is one entry per rejected call: the NULL call's entry was cleared, so the zero and
	// negative lengths leave two.
	EXPECT_EQ(log.Entries().size(), 2u);

	struct {
		int len;
		const char *path;
	} cases[] = {{1, ""}, {2, "/"}, {6, "/dev/"}, {9, "/dev/sda"}, {10, "/dev/sda1"}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.len);
		memset(buf, 'z', sizeof(buf));
		EXPECT_EQ(QUORDiskSysDevicePathGet(buf, c.len), 0);
		EXPECT_STREQ(buf, c.path);
		EXPECT_EQ(buf[c.len], 'z');
	}
}

TEST(SysStatusDump, AnyExitStatusOfTheToolIsSuccess)
{
	harness::LogCapture log("/dev/log");
	struct {
		const char *exit;
		int result;
	} cases[] = {{"0", 0}, {"3", 0}, {"255", 0}, {"kill", -1}};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.exit);
		log.Clear();
		remove(kDumpArgs);
		harness::WriteText(kDumpExit, c.exit);
		EXPECT_EQ(QUORSysStatusDump(), c.result);
		// The tool is always called with the single argument DState.
		EXPECT_EQ(harness::ReadText(kDumpArgs), "DState\n");
		if (c.result < 0)
			ExpectMessage(log, "QLIBCExecl(/usr/quor/sbin/quor_system_dump) failed");
		else
			EXPECT_TRUE(log.Entries().empty());
	}
}

// The runner reports a program it cannot start as exit status 255, which counts
// like any other status.
TEST(SysStatusDump, MissingToolStillSucceeds)
{
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(QUORSysStatusDump(), 0);
	EXPECT_TRUE(log.Entries().empty());
}

} // namespace
