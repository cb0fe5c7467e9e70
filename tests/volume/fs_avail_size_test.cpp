/*
 * Checks QUORFSGetFSAvailSize on a 4 MiB tmpfs that the sandbox mounts at /volume1: free bytes
 * fall by exactly a written file's size, whichever path on the volume is asked, and failures
 * return zero, with only a null path logging an error.
 */
#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <syslog.h>

#include "files.h"
#include "log_capture.h"
#include "quorsdk/fs.h"
#include "sandbox.h"

namespace {

constexpr uint64_t kVolumeBytes = 4ULL << 20;

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	box.AddTmpfs("/volume1", kVolumeBytes);
}

namespace {

TEST(FSAvailSize, RoomOnAVolume)
{
	EXPECT_EQ(QUORFSGetFSAvailSize("/volume1"), kVolumeBytes);
	harness::WriteText("/volume1/dir/file", std::string(1 << 20, 'x'));
	// Any path on the volume answers for the whole file system.
	for (const char *path : {"/volume1", "/volume1/dir", "/volume1/dir/file"}) {
		SCOPED_TRACE(path);
		// A 1 MiB file leaves 4194304 - 1048576 = 3145728 bytes.
		EXPECT_EQ(QUORFSGetFSAvailSize(path), kVolumeBytes - (1 << 20));
	}
}

TEST(FSAvailSize, FailuresGiveZero)
{
	harness::LogCapture log("/dev/log");
	EXPECT_EQ(QUORFSGetFSAvailSize("/volume1/missing"), 0u);
	EXPECT_EQ(QUORFSGetFSAvailSize(""), 0u);
	EXPECT_TRUE(log.Entries().empty()) << "a failing statfs is silent";
	EXPECT_EQ(QUORFSGetFSAvailSize(nullptr), 0u);
	auto entries = log.Entries();
	ASSERT_EQ(entries.size(), 1u);
	// Masking with 7 keeps the severity and drops the facility bits.
	EXPECT_EQ(entries[0].priority & 7, LOG_ERR);
	// "file(line)" glued to the text, unlike the library's other messages.
	const std::string &m = entries[0].message;
	EXPECT_EQ(m.rfind("fs_get_fs_avail_size.cpp(", 0), 0u) << m;
	EXPECT_NE(m.find(")bad parameter"), std::string::npos) << m;
	// 14 is the length of ")bad parameter", so the message must end with it.
	EXPECT_EQ(m.substr(m.size() - 14), ")bad parameter") << m;
}

} // namespace
