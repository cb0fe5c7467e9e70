/*
 * Tests the per-thread error record of code, file name and line that failing library calls set and
 * the getters read back. Fresh threads are used where the starting state matters, since each
 * thread has its own record. QLIBCErrorLogSet appends one line to a file and records an error only
 * when it fails.
 */
#include <gtest/gtest.h>
#include <latch>
#include <thread>

#include "files.h"
#include "qlibc/error.h"

namespace {

TEST(ErrorState, FreshThreadHasNoError)
{
	std::thread([] {
		EXPECT_EQ(QLIBCErrorGet(), 0);
		EXPECT_EQ(QLIBCErrorGetFile(), nullptr);
		EXPECT_EQ(QLIBCErrorGetLine(), 0);
	}).join();
}

TEST(ErrorState, SuccessKeepsLastFailure)
{
	std::thread([] {
		// The later success leaves code, file and line exactly as the failure set them, so the
		// record shows the last failure, not the last call.
		EXPECT_EQ(QLIBCErrorLogSet(nullptr, "x"), -1);
		int line = QLIBCErrorGetLine();
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		EXPECT_STREQ(QLIBCErrorGetFile(), "error_log_set.cpp");
		EXPECT_EQ(QLIBCErrorLogSet("/tmp/ok.log", "fine"), 0);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		EXPECT_EQ(QLIBCErrorGetLine(), line);
	}).join();
}

TEST(ErrorState, EachThreadReadsItsOwnTriple)
{
	// Both have recorded their failures before either reads.
	std::latch recorded(2);
	auto worker = [&recorded](int code, const char *file, int line) {
		QLIBCErrorSet(code, file, line);
		recorded.arrive_and_wait();
		EXPECT_EQ(QLIBCErrorGet(), code);
		EXPECT_STREQ(QLIBCErrorGetFile(), file);
		EXPECT_EQ(QLIBCErrorGetLine(), line);
	};
	std::thread a(worker, QLIBC_ERR_OPEN, "a.cpp", 11);
	std::thread b(worker, QLIBC_ERR_WRITE, "b.cpp", 22);
	a.join();
	b.join();
}

TEST(ErrorLogSet, MissingDirectoryIsAnOpenError)
{
	EXPECT_EQ(QLIBCErrorLogSet("/tmp/no/such/dir/log", "text"), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
}

TEST(ErrorLogSet, AppendsTextLiterallyWithOneNewline)
{
	harness::WriteText("/tmp/append.log", "first\n");
	EXPECT_EQ(QLIBCErrorLogSet("/tmp/append.log", "100%d%s done %n"), 0);
	EXPECT_EQ(harness::ReadText("/tmp/append.log"), "first\n100%d%s done %n\n");
}

TEST(ErrorLogSet, CreatesMissingFile)
{
	EXPECT_EQ(QLIBCErrorLogSet("/tmp/new.log", ""), 0);
	EXPECT_EQ(harness::ReadText("/tmp/new.log"), "\n");
}

} // namespace
