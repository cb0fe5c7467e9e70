/*
 * Tests for the file helpers: type checks on paths, creating empty files, matching a line against
 * a pattern, listing a directory and reading a file's lines. Each test builds its fixtures under
 * /tmp, then runs a table of cases. Before each call it clears the library error, and after it
 * checks both the return value and the error code the call left. Results land in an SzList that
 * the List wrapper frees.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/szlist.h"

namespace {

void ClearError()
{
	// Resets the library's error state, so that each case sees only the error its own call sets.
	QLIBCErrorSet(0, nullptr, 0);
}

// A list freed at scope exit; functions may move it, so the owner holds the address.
struct List {
	SzList *p = QLIBCSzListAlloc(0);
	~List() { QLIBCSzListFree(p); }
	// Copies each string out by index up to count, so the comparisons hold std::string values
	// rather than pointers into the list.
	std::vector<std::string> Items() const
	{
		std::vector<std::string> v;
		for (int i = 0; i < p->count; ++i)
			v.emplace_back(QLIBCSzListGet(p, i));
		return v;
	}
};

TEST(FileIsRegular, Cases)
{
	harness::WriteText("/tmp/f", "x");
	mkdir("/tmp/d", 0755);
	symlink("/tmp/f", "/tmp/link-f");
	symlink("/tmp/d", "/tmp/link-d");
	symlink("/tmp/missing", "/tmp/dangling");
	mkfifo("/tmp/fifo", 0644);
	// Links are followed: a link to a file counts as regular and a link to a directory does not.
	// Missing paths, dangling links, FIFOs and null all yield 0.
	const struct {
		const char *path;
		int result;
	} cases[] = {
		{"/tmp/f", 1},	    {"/tmp/link-f", 1}, {"/tmp/d", 0},    {"/tmp/link-d", 0},
		{"/tmp/missing", 0}, {"/tmp/dangling", 0}, {"/tmp/fifo", 0}, {nullptr, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path ? c.path : "NULL");
		ClearError();
		EXPECT_EQ(QLIBCFileIsRegular(c.path), c.result);
		// A 0 result for a missing or null path is not an error, so no error code may be left
		// behind.
		EXPECT_EQ(QLIBCErrorGet(), 0);
	}
}

TEST(FileCheckDir, Cases)
{
	harness::WriteText("/tmp/f", "x");
	mkdir("/tmp/d", 0755);
	symlink("/tmp/d", "/tmp/link-d");
	// Relative, empty and "/" paths are rejected as bad parameters. A missing path or a plain file
	// gives 0 with no error. Only a path that runs through a file fails in stat.
	const struct {
		const char *path;
		int result;
		int error;
	} cases[] = {
		{nullptr, 0, QLIBC_ERR_BAD_PARAMETERS},
		{"", 0, QLIBC_ERR_BAD_PARAMETERS},
		{"/", 0, QLIBC_ERR_BAD_PARAMETERS},
		{"d", 0, QLIBC_ERR_BAD_PARAMETERS},
		{"tmp/d", 0, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/missing", 0, 0},
		{"/tmp/f", 0, 0},
		{"/tmp/f/x", 0, QLIBC_ERR_STAT}, // not missing: a file stands in the way
		{"/tmp/d", 1, 0},
		{"/tmp/link-d", 1, 0},
		{"/tmp", 1, 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path ? c.path : "NULL");
		ClearError();
		EXPECT_EQ(QLIBCFileCheckDir(c.path), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
}

TEST(FileTouch, CreatesMissingFileEmpty)
{
	// A missing path is created as an empty regular file and 0 is returned.
	ASSERT_EQ(QLIBCFileTouch("/tmp/new"), 0);
	struct stat st;
	ASSERT_EQ(lstat("/tmp/new", &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(st.st_size, 0);
}

TEST(FileTouch, ExistingFileLeftAlone)
{
	harness::WriteText("/tmp/old", "content");
	symlink("/tmp/old", "/tmp/link-old");
	for (const char *path : {"/tmp/old", "/tmp/link-old"}) {
		SCOPED_TRACE(path);
		// The times are reset on the target in every pass, so touching through the link must also
		// leave them as they were. Every check reads the target.
		const struct timespec old[2] = {{1000000, 0}, {2000000, 0}};
		ASSERT_EQ(utimensat(AT_FDCWD, "/tmp/old", old, 0), 0);
		EXPECT_EQ(QLIBCFileTouch(path), 0);
		struct stat st;
		ASSERT_EQ(stat("/tmp/old", &st), 0);
		EXPECT_EQ(st.st_atim.tv_sec, 1000000);
		EXPECT_EQ(st.st_mtim.tv_sec, 2000000);
		EXPECT_EQ(harness::ReadText("/tmp/old"), "content");
	}
}

TEST(FileTouch, NamesThatCannotBecomeAFile)
{
	// Captures syslog messages so that each failing case can be checked for its own log line.
	harness::LogCapture log("/dev/log");
	mkdir("/tmp/d", 0755);
	mkfifo("/tmp/fifo", 0644);
	symlink("/tmp/target", "/tmp/dangling");
	const struct {
		const char *path;
		int result;
	} cases[] = {
		{"/tmp/dangling", -1},	    // its target must not be created through it
		{"/tmp/fifo", -1},	    // no reader: fails at once instead of waiting
		{"/tmp/d", -1},
		{"/tmp/no-dir/file", -1},
		{"/dev/null", 0},	    // an existing non-regular file is opened as it is
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path);
		log.Clear();
		ClearError();
		EXPECT_EQ(QLIBCFileTouch(c.path), c.result);
		EXPECT_EQ(QLIBCErrorGet(), 0);
		// Failures log a line starting "file exist: <path>, errno=" but set no library error. The
		// one success must log no such line.
		EXPECT_EQ(log.HasPrefix(std::string("file exist: ") + c.path + ", errno="), c.result < 0);
	}
	struct stat st;
	// The dangling link's target must still be absent, and the FIFO must still be a FIFO rather
	// than replaced by a file.
	EXPECT_NE(lstat("/tmp/target", &st), 0);
	EXPECT_EQ(lstat("/tmp/fifo", &st), 0);
	EXPECT_TRUE(S_ISFIFO(st.st_mode));

	log.Clear();
	// Only a null path both sets the bad-parameters error and logs "Bad parameters".
	EXPECT_EQ(QLIBCFileTouch(nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_TRUE(log.Has("Bad parameters"));
}

TEST(FileLineMatch, Cases)
{
	// The flags combine by OR. Prefix anchors the pattern at the start; suffix anchors it at the
	// end, before one trailing newline. With neither, it may match anywhere. A line starting with
	// # or ; never matches, but a leading space lets it. An empty pattern matches any other line.
	constexpr int P = QLIBC_FILE_MATCH_PREFIX, S = QLIBC_FILE_MATCH_SUFFIX,
		      I = QLIBC_FILE_MATCH_CASE_INSENSITIVE;
	const struct {
		const char *text;
		const char *pattern;
		int flags;
		int result;
	} cases[] = {
		{"a.cfg\n", ".cfg", S, 1},
		{"a.cfg", ".cfg", S, 1},
		{"a.cfgx", ".cfg", S, 0},
		{"a.cfg\n\n", ".cfg", S, 0},	 // the last newline is the end
		{"a.cfg\nb", ".cfg", S, 1},
		{"cfg", ".cfg", S, 0},
		{"abc", "ab", P, 1},
		{"xabc", "ab", P, 0},
		{"a", "ab", P, 0},
		{"abx", "ab", P | S, 1},	 // prefix wins over suffix
		{"xaby", "ab", 0, 1},
		{"a\nb", "a\nb", 0, 1},		 // a newline is part of the text
		{"abc", "abd", 0, 0},
		{"abc", "", 0, 1},
		{"#abc", "abc", 0, 0},
		{";abc", "abc", 0, 0},
		{" #abc", "abc", 0, 1},
		{"Config.CFG", ".cfg", S, 0},
		{"Config.CFG", ".cfg", S | I, 1},
		{"straße", "STRASSE", I, 1},
		{"Éclair", "écl", P | I, 1},
		{"xȿ", "Ȿ", I, 1},		 // the text grows when upper-cased
		{"abc", "ȿ", I, 0},		 // so does the pattern: it must not match everything
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.text) + " ~ " + c.pattern + " flags " + std::to_string(c.flags));
		ClearError();
		EXPECT_EQ(QLIBCFileLineMatch(c.text, c.pattern, c.flags), c.result);
		EXPECT_EQ(QLIBCErrorGet(), 0);
	}
	// A null text, a null pattern or negative flags all return 0 with the bad-parameters error.
	for (auto [text, pattern, flags] : {std::tuple<const char *, const char *, int>{nullptr, "a", 0},
					    {"a", nullptr, 0}, {"a", "a", -1}}) {
		ClearError();
		EXPECT_EQ(QLIBCFileLineMatch(text, pattern, flags), 0);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	}
}

class FileEnumDir : public testing::Test {
protected:
	// The names are chosen so that each filter can be told apart: a name starting with #, a
	// directory with a .cfg name, and links to a file, to a directory and to nothing. The link
	// targets are relative, so they resolve inside /tmp/e.
	void SetUp() override
	{
		mkdir("/tmp/e", 0755);
		for (const char *f : {"a.cfg", "b.cfg", "#c.cfg", "c.txt"})
			harness::WriteText(std::string("/tmp/e/") + f, "x");
		mkdir("/tmp/e/d.cfg", 0755);
		mkdir("/tmp/e/sub", 0755);
		symlink("a.cfg", "/tmp/e/link.cfg");
		symlink("sub", "/tmp/e/link-sub");
		symlink("gone.cfg", "/tmp/e/dangling.cfg");
		mkfifo("/tmp/e/fifo.cfg", 0644);
	}
};

TEST_F(FileEnumDir, Cases)
{
	constexpr int P = QLIBC_FILE_MATCH_PREFIX, S = QLIBC_FILE_MATCH_SUFFIX, D = QLIBC_FILE_MATCH_DIR,
		      R = QLIBC_FILE_MATCH_REGULAR, I = QLIBC_FILE_MATCH_CASE_INSENSITIVE;
	using Names = std::set<std::string>;
	// Asking for both directories and regular files lists the same as asking for no type. A null
	// pattern keeps "#c.cfg", but "" drops it: an empty pattern still goes through line matching,
	// which refuses a leading #.
	const struct {
		const char *pattern;
		int flags;
		Names names;
	} cases[] = {
		// A dangling link and a FIFO are never listed.
		{nullptr, 0, {"a.cfg", "b.cfg", "#c.cfg", "c.txt", "d.cfg", "sub", "link.cfg", "link-sub"}},
		{nullptr, D | R, {"a.cfg", "b.cfg", "#c.cfg", "c.txt", "d.cfg", "sub", "link.cfg", "link-sub"}},
		{nullptr, D, {"d.cfg", "sub", "link-sub"}},
		{nullptr, R, {"a.cfg", "b.cfg", "#c.cfg", "c.txt", "link.cfg"}},
		{".cfg", R | S, {"a.cfg", "b.cfg", "link.cfg"}},
		{".CFG", R | S | I, {"a.cfg", "b.cfg", "link.cfg"}},
		{".CFG", R | S, {}},
		{".cfg", S, {"a.cfg", "b.cfg", "d.cfg", "link.cfg"}},
		{"s", D | P, {"sub"}},
		{"", 0, {"a.cfg", "b.cfg", "c.txt", "d.cfg", "sub", "link.cfg", "link-sub"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(std::string(c.pattern ? c.pattern : "NULL") + " flags " + std::to_string(c.flags));
		List list;
		ASSERT_EQ(QLIBCFileEnumDir("/tmp/e", c.pattern, &list.p, c.flags), static_cast<int>(c.names.size()));
		auto items = list.Items();
		EXPECT_EQ(Names(items.begin(), items.end()), c.names);
		// The set comparison alone would hide duplicates, so the counts are compared as well.
		EXPECT_EQ(items.size(), c.names.size()); // no name twice
	}
}

TEST_F(FileEnumDir, CountIncludesEarlierItemsAndListMayGrow)
{
	List list;
	ASSERT_GE(QLIBCSzListPush(&list.p, "before"), 0);
	// The count covers every item in the list, including the earlier one: 1 for "before" plus
	// d.cfg, sub and link-sub gives 4. The earlier item stays first.
	ASSERT_EQ(QLIBCFileEnumDir("/tmp/e", nullptr, &list.p, QLIBC_FILE_MATCH_DIR), 4);
	EXPECT_EQ(list.Items()[0], "before");

	// More names than a minimal block holds.
	mkdir("/tmp/many", 0755);
	std::set<std::string> want;
	// Two hundred names of over twenty characters each force the list to grow while it is being
	// filled.
	for (int i = 0; i < 200; ++i) {
		std::string name = "file-with-a-long-name-" + std::to_string(i);
		harness::WriteText("/tmp/many/" + name, "");
		want.insert(name);
	}
	List big;
	ASSERT_EQ(QLIBCFileEnumDir("/tmp/many", nullptr, &big.p, 0), 200);
	auto items = big.Items();
	EXPECT_EQ(std::set<std::string>(items.begin(), items.end()), want);
}

TEST_F(FileEnumDir, Errors)
{
	List list;
	// A pointer to a null list is itself invalid, unlike a list that is merely empty.
	SzList *none = nullptr;
	const struct {
		const char *dir;
		SzList **list;
		int flags;
		int error;
	} cases[] = {
		{nullptr, &list.p, 0, QLIBC_ERR_BAD_PARAMETERS}, {"/tmp/e", nullptr, 0, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/e", &none, 0, QLIBC_ERR_BAD_PARAMETERS},	 {"/tmp/e", &list.p, -1, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/missing", &list.p, 0, QLIBC_ERR_OPEN},	 {"/tmp/e/a.cfg", &list.p, 0, QLIBC_ERR_OPEN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.error);
		ClearError();
		EXPECT_EQ(QLIBCFileEnumDir(c.dir, nullptr, c.list, c.flags), -1);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
	// None of the failing calls may have added anything to the list.
	EXPECT_EQ(list.p->count, 0);
}

TEST(FileReadLines, Cases)
{
	// A line longer than one piece is split. Here 2000 characters become 1023, then the other 977
	// with the newline.
	const std::string longLine(2000, 'x');
	const struct {
		const char *name;
		std::string text;
		std::vector<std::string> items;
	} cases[] = {
		{"lines keep their newline", "a=1\n\nb\n", {"a=1\n", "\n", "b\n"}},
		{"last line without newline", "a\nb", {"a\n", "b"}},
		{"empty file", "", {}},
		{"long line in pieces", longLine + "\nz\n",
		 {longLine.substr(0, 1023), longLine.substr(1023) + "\n", "z\n"}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText("/tmp/lines", c.text);
		List list;
		// The item pushed first shows that lines are appended after existing items, not put in
		// their place.
		ASSERT_GE(QLIBCSzListPush(&list.p, "kept"), 0);
		EXPECT_EQ(QLIBCFileReadLines("/tmp/lines", &list.p), 0);
		std::vector<std::string> want = {"kept"};
		want.insert(want.end(), c.items.begin(), c.items.end());
		EXPECT_EQ(list.Items(), want);
	}
}

TEST(FileReadLines, Errors)
{
	mkdir("/tmp/d", 0755);
	List list;
	SzList *none = nullptr;
	const struct {
		const char *path;
		SzList **list;
		int error;
	} cases[] = {
		{nullptr, &list.p, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/x", nullptr, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/x", &none, QLIBC_ERR_BAD_PARAMETERS},
		{"/tmp/missing", &list.p, QLIBC_ERR_OPEN},
		{"/tmp/d", &list.p, 0}, // opens, but reading fails
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.path ? c.path : "NULL");
		ClearError();
		// Every case returns -1. Only the bad-parameter and open failures set an error code; a
		// read failure sets none.
		EXPECT_EQ(QLIBCFileReadLines(c.path, c.list), -1);
		EXPECT_EQ(QLIBCErrorGet(), c.error);
	}
}

} // namespace
