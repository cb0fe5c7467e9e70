#include <climits>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "updater.h"
#include "updater_exec_internal.h"

namespace {

using harness::ReadText;
using harness::WriteText;

// The runner's failure line without its two source prefixes, or "" when it
// logged none; the inner prefix must name the runner.
std::string FailureLine(harness::LogCapture &log)
{
	for (const auto &e : log.Entries()) {
		std::string m = harness::StripSourcePrefix(e.message);
		if (m.rfind("UPDTExecute(", 0) == 0)
			return harness::StripSourcePrefix(m);
	}
	return "";
}

TEST(Execute, ExitStatusesAndTheirLogLine)
{
	struct {
		std::vector<const char *> argv;
		int result;
		const char *line; // the failure line, "" for none
	} cases[] = {
		{{"/bin/sh", "-c", "exit 0"}, 0, ""},
		{{"/bin/sh", "-c", "exit 3"}, -1, "failed to execute cmd=[/bin/sh -c exit 3], ret = 3"},
		// 255 and 127 are the program's own, not a failed start.
		{{"/bin/sh", "-c", "exit 255"}, -1, "failed to execute cmd=[/bin/sh -c exit 255], ret = 255"},
		{{"/bin/sh", "-c", "exit 127"}, -1, "failed to execute cmd=[/bin/sh -c exit 127], ret = 127"},
		{{"/bin/sh", "-c", "kill -9 $$"}, -1, "failed to execute cmd=[/bin/sh -c kill -9 $$], ret = 137"},
		{{"/bin/sh", "-c", "kill -15 $$"}, -1, "failed to execute cmd=[/bin/sh -c kill -15 $$], ret = 143"},
		{{"/nonexistent/tool", "x"}, -1, "failed to execute cmd=[/nonexistent/tool x], ret = -1"},
		{{"/etc"}, -1, "failed to execute cmd=[/etc], ret = -1"},
	};
	for (auto &c : cases) {
		SCOPED_TRACE(c.line);
		harness::LogCapture log("/dev/log");
		c.argv.push_back(nullptr);
		EXPECT_EQ(UPDTExecute(c.argv.data()), c.result);
		EXPECT_EQ(FailureLine(log), c.line);
	}
}

TEST(Execute, MissingCommandFailsWithoutMessage)
{
	harness::LogCapture log("/dev/log");
	const char *empty[] = {nullptr};
	const char *blank[] = {"", nullptr};
	EXPECT_EQ(UPDTExecute(nullptr), -1);
	EXPECT_EQ(UPDTExecute(empty), -1);
	EXPECT_EQ(UPDTExecute(blank), -1);
	EXPECT_TRUE(log.Entries().empty());
}

// No shell between the caller and the program: every word arrives as it is.
TEST(Execute, WordsReachTheProgramUnchanged)
{
	const char *argv[] = {"/bin/sh", "-c", "printf '%s\\n' \"$@\" > /tmp/args", "sh",
			      "two words", ";", "$(id)", "`id`", "a > /tmp/b", "*", nullptr};
	EXPECT_EQ(UPDTExecute(argv), 0);
	EXPECT_EQ(ReadText("/tmp/args"), "two words\n;\n$(id)\n`id`\na > /tmp/b\n*\n");
	EXPECT_NE(access("/tmp/b", F_OK), 0);
}

// What a refusal tells the user to run must come back from a shell as the
// words the run was given, whatever they hold.
TEST(ShellWord, AShellReadsTheWordsBack)
{
	const std::vector<std::string> words[] = {
		{"-g", "-v", "/volume2"},
		{"/volume1/upd@te/updater", "-x"},
		{"-v", "/volume1/a b"},
		{"-l", "it's"},
		{"-v", "$(touch /tmp/x)", "`id`", "*", "a;b|c&d", "~root", "\\", "\"q\""},
		{"", "-x"},
	};
	for (const auto &w : words) {
		std::string line;
		for (const std::string &word : w)
			UPDTAppendShellWord(&line, word);
		SCOPED_TRACE(line);
		std::string expected;
		for (const std::string &word : w)
			expected += "[" + word + "]";
		// The shell prints each word it reads in brackets.
		const std::string script = "for w in " + line + "; do printf '[%s]' \"$w\"; done >/tmp/shellword.out";
		const char *argv[] = {"/bin/sh", "-c", script.c_str(), nullptr};
		ASSERT_EQ(UPDTExecute(argv), 0);
		EXPECT_EQ(ReadText("/tmp/shellword.out"), expected);
	}
	// A control character would end the record's line: it shows as '?'.
	std::string line;
	UPDTAppendShellWord(&line, "a\nb");
	EXPECT_EQ(line, "'a?b'");
}

TEST(Execute, RunsInTheCallersDirectoryAndEnvironment)
{
	ASSERT_EQ(mkdir("/tmp/work", 0755), 0);
	char old[PATH_MAX];
	ASSERT_TRUE(getcwd(old, sizeof(old)));
	ASSERT_EQ(chdir("/tmp/work"), 0);
	setenv("UPDT_TEST_WORD", "kept", 1);
	const char *argv[] = {"/bin/sh", "-c", "pwd > out; echo \"$UPDT_TEST_WORD\" >> out", nullptr};
	EXPECT_EQ(UPDTExecute(argv), 0);
	unsetenv("UPDT_TEST_WORD");
	ASSERT_EQ(chdir(old), 0);
	EXPECT_EQ(ReadText("/tmp/work/out"), "/tmp/work\nkept\n");
}

// A child's output appended to a file in /tmp: only a trusted file takes it.
TEST(Execute, OutputIsAppendedOnlyToATrustedFile)
{
	constexpr const char *kOut = "/tmp/out";
	constexpr const char *kElsewhere = "/tmp/out-elsewhere";
	using harness::Planted;
	const std::string old = "old\n";
	const struct {
		const char *name;
		Planted what; // a link or second name is of kElsewhere, which then holds old
		harness::Planting how;
		bool appended;
		gid_t group = 0; // of a file of root's
	} cases[] = {
		{"root's own", Planted::File, {.text = old}, true},
		{"root's own, private", Planted::File, {.mode = 0600, .text = old}, true},
		{"another user's", Planted::File, {.owner = 1000, .text = old}, false},
		{"writable by others", Planted::File, {.mode = 0666, .text = old}, false},
		// Root's group may write under umask 002; another group may not.
		{"writable by root's group", Planted::File, {.mode = 0664, .text = old}, true},
		{"writable by another group", Planted::File, {.mode = 0664, .text = old}, false, 1000},
		{"a second name", Planted::SecondName, {.other = kElsewhere}, false},
		{"a link", Planted::Link, {.other = kElsewhere}, false},
		{"a FIFO (and no hang)", Planted::Fifo, {.mode = 0600}, false},
		{"missing", Planted::Nothing, {}, false},
	};
	const char *words[] = {"/bin/echo", "new", nullptr};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(kOut);
		unlink(kElsewhere);
		if (c.how.other)
			WriteText(kElsewhere, old);
		ASSERT_NO_FATAL_FAILURE(harness::Plant(kOut, c.what, c.how));
		if (c.group) {
			ASSERT_EQ(chown(kOut, 0, c.group), 0);
		}
		int rc = UPDTRunWords(words, UPDTOutput::Append, kOut);
		if (c.appended) {
			EXPECT_EQ(rc, 0);
			EXPECT_EQ(ReadText(kOut), "old\nnew\n");
		} else {
			EXPECT_NE(rc, 0);
			struct stat st;
			if (lstat(kOut, &st) == 0 && S_ISREG(st.st_mode)) {
				EXPECT_EQ(ReadText(kOut), "old\n");
			}
		}
		if (access(kElsewhere, F_OK) == 0) {
			EXPECT_EQ(ReadText(kElsewhere), "old\n");
		}
	}
}

TEST(MoveFile, MovesNamesAsTheyAre)
{
	// The mover runs in "/": a relative name is taken from there.
	struct {
		const char *from, *to;
	} cases[] = {
		{"/tmp/plain", "/tmp/plain.moved"},
		{"-i", "/tmp/dash.moved"},
		{"/tmp/two words", "/tmp/-f"},
		{"/tmp/a;b", "/tmp/$(id)"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.from);
		std::string from = c.from[0] == '/' ? c.from : std::string("/") + c.from;
		WriteText(from, std::string("content of ") + c.from);
		EXPECT_EQ(UPDTMoveFile(c.from, c.to), 0);
		EXPECT_NE(access(from.c_str(), F_OK), 0);
		EXPECT_EQ(ReadText(c.to), std::string("content of ") + c.from);
	}
}

TEST(MoveFile, FailuresAreLogged)
{
	ASSERT_EQ(mkdir("/tmp/dir", 0755), 0);
	WriteText("/tmp/file", "x");
	struct {
		const char *from, *to;
	} cases[] = {
		{"/tmp/none", "/tmp/none.moved"},
		{"/tmp/dir", "/tmp/file"}, // a directory cannot replace a file
		{"/tmp/file", "/nonexistent/dir/file"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.from);
		harness::LogCapture log("/dev/log");
		EXPECT_EQ(UPDTMoveFile(c.from, c.to), -1);
		EXPECT_TRUE(log.HasPrefix(std::string("mv ") + c.from + " " + c.to + " failed"));
	}
	EXPECT_EQ(ReadText("/tmp/file"), "x");
	EXPECT_EQ(UPDTMoveFile(nullptr, "/tmp/x"), -1);
	EXPECT_EQ(UPDTMoveFile("/tmp/file", nullptr), -1);
}

} // namespace
