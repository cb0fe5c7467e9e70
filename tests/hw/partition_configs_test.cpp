#include <cstdio>
#include <gtest/gtest.h>
#include <string>

#include "files.h"
#include "quorhw/partition.h"
#include "sandbox.h"

constexpr const char *kArgsFile = "/tmp/sfdisk.args";
constexpr const char *kOutputFile = "/tmp/sfdisk.out";

// A partition tool that records its arguments, one a line, and prints what the
// case put in kOutputFile.
void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	box.AddTool(QUOR_SFDISK, std::string("#!/bin/sh\nprintf '%s\\n' \"$@\" > ") + kArgsFile + "\n[ -f " +
					  kOutputFile + " ] && cat " + kOutputFile + "\nexit 0\n");
}

namespace {

constexpr uint64_t kFail = QUOR_PARTITION_FAIL;

std::string Args(const char *number, const std::string &device)
{
	return std::string("-l\n-uS\n") + number + "\n" + device + "\n";
}

TEST(RCPartitionConfigs, ParsesTheToolsListingLine)
{
	const std::string longName(70, 'x');
	struct {
		int n;
		const char *disk;
		const char *output; // nullptr: the tool prints nothing
		uint64_t size, start;
		int32_t type;
		std::string args; // "": the tool must not run
	} cases[] = {
		{3, "sda", "/dev/sda3 63 125 63 fd Linux\n", 63, 63, 0xfd, Args("-N3", "/dev/sda")},
		{3, "/dev/sda", "/dev/sda3 63 125 63 fd Linux\n", 63, 63, 0xfd, Args("-N3", "/dev/sda")},
		{7, "sdb", "/dev/sdb7\t4294967296\t4294971391\t4096\t83\tLinux\n", 4096, 4294967296ull, 0x83,
		 Args("-N7", "/dev/sdb")},
		{1, "sda", "/dev/sda1 2048 10737420287 10737418240 83 Linux\n", 10737418240ull, 2048, 0x83,
		 Args("-N1", "/dev/sda")},
		{12, "md0", "/dev/md0p12   8589934655  8589934717   63   7 HPFS/NTFS\n", 63, 8589934655ull, 7,
		 Args("-N12", "/dev/md0")},
		// A line that starts with a blank has no device field.
		{3, "sda", "   2048 4095 1024 83 Linux\n", 1024, 2048, 0x83, Args("-N3", "/dev/sda")},
		// A blank after the type is enough, the system column may be missing.
		{3, "sda", "/dev/sda3 63 125 63 fd \n", 63, 63, 0xfd, Args("-N3", "/dev/sda")},
		// Fields that are no numbers convert to 0 and still count.
		{3, "sda", "/dev/sda3 abc 125 xyz fd Linux\n", 0, 0, 0xfd, Args("-N3", "/dev/sda")},
		{3, "sda", "/dev/sda3 63 125 63 fd\n", kFail, 0, 0, Args("-N3", "/dev/sda")},
		{3, "sda", "/dev/sda3 63 125 63\n", kFail, 0, 0, Args("-N3", "/dev/sda")},
		{3, "sda", "/dev/sda3\n", kFail, 0, 0, Args("-N3", "/dev/sda")},
		{3, "sda", "\n", kFail, 0, 0, Args("-N3", "/dev/sda")},
		{3, "sda", nullptr, kFail, 0, 0, Args("-N3", "/dev/sda")},
		// Only the first line counts.
		{3, "sda", "Disk /dev/sda\n/dev/sda3 63 125 63 fd Linux\n", kFail, 0, 0, Args("-N3", "/dev/sda")},
		// The device argument is cut to 63 characters.
		{2, longName.c_str(), "/dev/x2 1 2 3 4 L\n", 3, 1, 4, Args("-N2", "/dev/" + longName.substr(0, 58))},
		{0, "sda", "/dev/sda3 63 125 63 fd Linux\n", kFail, 0, 0, ""},
		{-1, "sda", "/dev/sda3 63 125 63 fd Linux\n", kFail, 0, 0, ""},
		{3, nullptr, "/dev/sda3 63 125 63 fd Linux\n", kFail, 0, 0, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::to_string(c.n) + " " + (c.disk ? c.disk : "(null)") + " " +
			     (c.output ? c.output : "(no output)"));
		remove(kArgsFile);
		if (c.output)
			harness::WriteText(kOutputFile, c.output);
		else
			remove(kOutputFile);
		uint64_t start = 777;
		int32_t type = 555;
		EXPECT_EQ(RCPartitionConfigs(c.n, c.disk, &start, &type), c.size);
		if (c.size == kFail) {
			EXPECT_EQ(start, 777u);
			EXPECT_EQ(type, 555);
		} else {
			EXPECT_EQ(start, c.start);
			EXPECT_EQ(type, c.type);
		}
		EXPECT_EQ(harness::ReadText(kArgsFile), c.args);
	}
}

TEST(RCPartitionConfigs, MissingOutputArgumentsFail)
{
	harness::WriteText(kOutputFile, "/dev/sda3 63 125 63 fd Linux\n");
	uint64_t start = 0;
	int32_t type = 0;
	EXPECT_EQ(RCPartitionConfigs(3, "sda", nullptr, &type), kFail);
	EXPECT_EQ(RCPartitionConfigs(3, "sda", &start, nullptr), kFail);
	EXPECT_EQ(type, 0);
	EXPECT_EQ(start, 0u);
}

} // namespace
