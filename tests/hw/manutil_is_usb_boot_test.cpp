/*
 * Checks that QUORManutilIsUsbBoot answers from the kernel setting file SZF_SYS_HAS_DYN_MODULE and
 * logs why it answers 0 when that file is missing or empty.
 */
#include <cstdio>
#include <gtest/gtest.h>

#include "files.h"
#include "log_capture.h"
#include "quorhw/manutil.h"

namespace {

TEST(ManutilIsUsbBoot, KernelSettingValues)
{
	// A nonzero number, negative included, answers 1; text that is no number answers 0 like "0".
	struct {
		const char *text; // nullptr: file missing
		int result;
	} cases[] = {
		{nullptr, 0}, {"", 0}, {"0\n", 0}, {"2\n", 1}, {"1", 1}, {"-1\n", 1}, {"abc\n", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.text ? c.text : "(missing)");
		if (c.text)
			harness::WriteText(SZF_SYS_HAS_DYN_MODULE, c.text);
		else
			remove(SZF_SYS_HAS_DYN_MODULE);
		EXPECT_EQ(QUORManutilIsUsbBoot(), c.result);
	}
}

TEST(ManutilIsUsbBoot, LogsWhyItAnswersNo)
{
	harness::LogCapture log("/dev/log");
	remove(SZF_SYS_HAS_DYN_MODULE);
	EXPECT_EQ(QUORManutilIsUsbBoot(), 0);
	EXPECT_TRUE(log.Has("failed to open /proc/sys/kernel/quor_dyn_module"));
	// An empty file opens but yields no line, the second logged path to 0.
	harness::WriteText(SZF_SYS_HAS_DYN_MODULE, "");
	EXPECT_EQ(QUORManutilIsUsbBoot(), 0);
	EXPECT_TRUE(log.Has("fgets failed for SZF_SYS_HAS_DYN_MODULE"));
}

} // namespace
