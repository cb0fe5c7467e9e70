#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "qlibc/cksum.h"
#include "qlibc/error.h"
#include "sandbox.h"

HARNESS_SANDBOX_BINDS(TEST_TOOLS_DIR "/cksum", "/usr/bin/cksum");

namespace {

namespace fs = std::filesystem;

// The tool's first line for path, run as the product runs it.
std::string ToolLine(const std::string &path)
{
	std::string cmd = "/usr/bin/cksum -o 3 '" + path + "'";
	FILE *fp = popen(cmd.c_str(), "r");
	char buf[512] = "";
	if (!fp || !fgets(buf, sizeof(buf), fp))
		buf[0] = '\0';
	if (fp)
		pclose(fp);
	return buf;
}

// "CRC SIZE" of path as the tool prints them.
std::string CrcSize(const std::string &path)
{
	std::string line = ToolLine(path);
	size_t first = line.find(' ');
	size_t second = line.find(' ', first + 1);
	return line.substr(0, second);
}

TEST(CksumTool, ComputesZlibCrc32)
{
	harness::WriteText("/tmp/check", "123456789");
	harness::WriteText("/tmp/empty", "");
	EXPECT_EQ(ToolLine("/tmp/check"), "3421780262 9 /tmp/check\n");
	EXPECT_EQ(ToolLine("/tmp/empty"), "0 0 /tmp/empty\n");
	// Another algorithm is refused; without "-o" it prints the same line.
	EXPECT_NE(system("/usr/bin/cksum -o 1 /tmp/check >/dev/null 2>&1"), 0);
	EXPECT_EQ(system("/usr/bin/cksum /tmp/check > /tmp/bare"), 0);
	EXPECT_EQ(harness::ReadText("/tmp/bare"), "3421780262 9 /tmp/check\n");
}

std::string Bytes100()
{
	std::string s;
	for (int i = 0; i < 100; ++i)
		s += static_cast<char>((i * 37 + 11) & 0xFF);
	return s;
}

int Sum(const std::string &s, size_t from, size_t n)
{
	int sum = 0;
	for (size_t i = from; i < from + n && i < s.size(); ++i)
		sum += static_cast<unsigned char>(s[i]);
	return sum;
}

enum class Kind { File, Fifo, Block, Link, Dir };

struct Node {
	const char *path; // below the row's base directory
	Kind kind;
	std::string content; // file content or link target
};

struct Row {
	const char *name;
	std::vector<Node> nodes;
	// The manifest, or nullptr for none. "@name" stands for "CRC SIZE" of the
	// file name in the checked directory, as the tool prints them.
	std::optional<std::string> manifest;
	int trailerRequired;
	int result;
	const char *log; // a message the check must log, or nullptr
};

// A block device node is the first loop device's.
void PlantNode(const std::string &path, const Node &n)
{
	using harness::Planted;
	switch (n.kind) {
	case Kind::File:
		return harness::Plant(path, Planted::File, {.text = n.content});
	case Kind::Fifo:
		return harness::Plant(path, Planted::Fifo, {.mode = 0600});
	case Kind::Block:
		return harness::Plant(path, Planted::BlockDevice, {.mode = 0600, .device = makedev(7, 0)});
	case Kind::Link:
		return harness::Plant(path, Planted::Link, {.other = n.content.c_str()});
	case Kind::Dir:
		return harness::Plant(path, Planted::Directory, {.mode = 0755});
	}
}

// Builds the row's tree under base; the checked directory is base/d.
void Build(const std::string &base, const Row &r)
{
	fs::create_directories(base + "/d");
	for (const Node &n : r.nodes)
		ASSERT_NO_FATAL_FAILURE(PlantNode(base + "/" + n.path, n));
	if (!r.manifest)
		return;
	std::string text = *r.manifest;
	for (size_t at; (at = text.find('@')) != std::string::npos;) {
		size_t end = text.find_first_of(" \n", at);
		std::string name = text.substr(at + 1, end - at - 1);
		text.replace(at, end - at, CrcSize(base + "/d/" + name));
	}
	harness::WriteText(base + "/d/checksum.quor", text);
}

TEST(CksumCheckDir, Manifests)
{
	const std::string f100 = Bytes100();
	const std::string s94 = std::to_string(Sum(f100, 94, 4));   // window moved back from 98
	const std::string s98 = std::to_string(Sum(f100, 98, 4));   // the two bytes left at 98
	const std::string s10 = std::to_string(Sum(f100, 10, 4));
	const std::string abc = std::to_string('a' + 'b' + 'c');
	// One entry line for f100 with stored offset 98, used by several rows.
	const std::string e100 = "@f f 198 " + s94 + "\n";
	const std::string ok3 = "@f3 f3 3 " + abc + "\n";
	const std::string trailer = "# Divarezoz 100 198 " + s94 + "\n";
	const std::string trailerOff = "#Divarezoz 100 199 " + s94 + "\n";
	const Node file100{"d/f", Kind::File, f100};
	const Node file3{"d/f3", Kind::File, "abc"};

	const Row rows[] = {
		{"100 bytes, offset 98: window at bytes 94-97", {file100}, e100, 0, 0, nullptr},
		{"sample of the unmoved window", {file100}, ("@f f 198 " + s98 + "\n"), 0,
		 QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"offset inside the file", {file100}, ("@f f 110 " + s10 + "\n"), 0, 0, nullptr},
		{"3-byte file: all three bytes", {file3}, ok3, 0, 0, nullptr},
		{"blanks and tabs between fields", {file3}, (" \t" + ok3), 0, 0, nullptr},
		{"two entries", {file100, file3}, (e100 + ok3), 0, 0, nullptr},
		{"trailer required and present", {file100}, (e100 + trailer + "garbage\n"), 1, 0, nullptr},
		{"trailer required and missing", {file100}, e100, 1, QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"trailer optional, present", {file100}, (e100 + trailer), 0, 0, nullptr},
		{"trailer second total off by one", {file100}, (e100 + trailerOff), 0,
		 QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"trailer with another word", {file100}, (e100 + "# Divarezo 100 198 " + s94 + "\n"), 0,
		 QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"trailer without entries", {}, "# Divarezoz 0 0 0\n", 0, QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"wrong CRC text", {file100}, ("1234 100 f 198 " + s94 + "\n"), 0, QLIBC_ERR_CKSUM_MISMATCH,
		 nullptr},
		{"size differs", {file100, file3}, ("@f3 f 198 " + s94 + "\n"), 0, QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"stored offset below the size", {file100}, ("@f f 99 " + s94 + "\n"), 0,
		 QLIBC_ERR_CKSUM_BAD_OFFSET, nullptr},
		{"negative stored offset", {file100}, ("@f f -1 " + s94 + "\n"), 0, QLIBC_ERR_CKSUM_BAD_OFFSET,
		 nullptr},
		{"missing fifth field", {file100}, "@f f 198\n", 0, QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"block device", {{"d/blk", Kind::Block, ""}}, "0 0 blk 12345 2552\n", 0, 0, nullptr},
		{"block device with another sample", {{"d/blk", Kind::Block, ""}}, "0 0 blk 117 1824\n", 0,
		 QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"FIFO", {{"d/fifo", Kind::Fifo, ""}}, "0 0 fifo 0 1824\n", 0, 0, nullptr},
		{"symbolic link inside", {file3, {"d/ln", Kind::Link, "f3"}}, "0 2 ln 2 0\n", 0, 0, nullptr},
		{"../x climbs out", {{"x", Kind::File, "abc"}}, ("@../x ../x 3 " + abc + "\n"), 0,
		 QLIBC_ERR_CKSUM_MISMATCH, "Realpath is not compatible with input path"},
		{"sibling directory sharing the prefix", {{"d2/f", Kind::File, "abc"}},
		 ("@../d2/f ../d2/f 3 " + abc + "\n"), 0, QLIBC_ERR_CKSUM_MISMATCH,
		 "Realpath is not compatible with input path"},
		{"listed file missing", {}, "1 1 nothere 1 1\n", 0, QLIBC_ERR_CKSUM_MISMATCH, "Failed to get realpath"},
		{"a directory: the tool fails", {{"d/sub", Kind::Dir, ""}}, "0 0 sub 0 0\n", 0, QLIBC_ERR_SYSCALL,
		 nullptr},
		{"empty first line", {file100}, ("\n" + e100), 0, QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"empty manifest", {}, "", 0, QLIBC_ERR_CKSUM_MISMATCH, nullptr},
		{"missing manifest", {file100}, std::nullopt, 0, QLIBC_ERR_OPEN, nullptr},
		{"manifest a directory", {{"d/checksum.quor", Kind::Dir, ""}}, std::nullopt, 0, QLIBC_ERR_OPEN, nullptr},
		{"manifest a character device", {{"d/checksum.quor", Kind::Link, "/dev/null"}}, std::nullopt, 0,
		 QLIBC_ERR_OPEN, nullptr},
		{"manifest unreadable (a read at 0 of /proc/self/mem fails)",
		 {{"d/checksum.quor", Kind::Link, "/proc/self/mem"}}, std::nullopt, 0, QLIBC_ERR_READ, nullptr},
	};
	int i = 0;
	for (const Row &r : rows) {
		SCOPED_TRACE(r.name);
		const std::string base = "/tmp/row" + std::to_string(i++);
		Build(base, r);
		harness::LogCapture log("/dev/log");
		const std::string dir = base + "/d";
		EXPECT_EQ(QLIBCCksumCheckDirEx(dir.c_str(), r.trailerRequired), r.result);
		if (r.log) {
			EXPECT_TRUE(log.HasPrefix(r.log));
		}
		if (r.trailerRequired == 0) {
			EXPECT_EQ(QLIBCCksumCheckDir(dir.c_str()), r.result);
		}
	}
}

// A process that opens the FIFO at path for writing and closes it again: a check
// that opened the FIFO blocking would then read an empty manifest instead of
// hanging the test. text: written before the close.
pid_t FifoWriter(const char *path, const std::string &text = "")
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	int fd = open(path, O_WRONLY);
	if (fd >= 0 && !text.empty() && write(fd, text.data(), text.size()) < 0)
		_exit(1);
	_exit(0);
}

void Reap(pid_t pid)
{
	kill(pid, SIGKILL);
	waitpid(pid, nullptr, 0);
}

TEST(CksumCheckDir, ManifestThatIsAFifoIsRefusedWithoutWaiting)
{
	fs::create_directories("/tmp/d");
	harness::WriteText("/tmp/d/f", "abc");
	ASSERT_EQ(mkfifo("/tmp/d/checksum.quor", 0644), 0);
	pid_t writer = FifoWriter("/tmp/d/checksum.quor");
	EXPECT_EQ(QLIBCCksumCheckDir("/tmp/d"), QLIBC_ERR_OPEN);
	Reap(writer);
}

// The scratch file is read back only when it is a regular file: a link or a FIFO
// planted at its name in /tmp is not read, even when it says the right thing.
TEST(CksumCompareTmp, OnlyATrustedScratchFileIsRead)
{
	using harness::Planted;
	const std::string line = "3421780262 9 /tmp/check\n";
	harness::WriteText("/tmp/planted", line);
	const struct {
		const char *name;
		Kind kind;
		mode_t mode;	 // File
		uid_t owner;	 // File
		bool secondName; // File: also named /tmp/planted-too
		int result;
		gid_t group = 0; // File
	} cases[] = {
		{"regular file", Kind::File, 0644, 0, false, 0},
		{"private regular file", Kind::File, 0600, 0, false, 0},
		{"link to a file", Kind::Link, 0, 0, false, QLIBC_ERR_OPEN},
		{"FIFO", Kind::Fifo, 0, 0, false, QLIBC_ERR_OPEN},
		{"another user's file", Kind::File, 0644, 1000, false, QLIBC_ERR_OPEN},
		{"file others may write", Kind::File, 0666, 0, false, QLIBC_ERR_OPEN},
		// Root's group may write under umask 002; another group may not.
		{"file root's group may write", Kind::File, 0620, 0, false, 0},
		{"file another group may write", Kind::File, 0620, 0, false, QLIBC_ERR_OPEN, 1000},
		{"file with a second name", Kind::File, 0644, 0, true, QLIBC_ERR_OPEN},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		remove(QLIBC_CKSUM_TMP);
		remove("/tmp/planted-too");
		pid_t writer = -1;
		switch (c.kind) {
		case Kind::File:
			ASSERT_NO_FATAL_FAILURE(
				harness::Plant(QLIBC_CKSUM_TMP, Planted::File, {.mode = c.mode, .owner = c.owner, .text = line}));
			if (c.group) {
				ASSERT_EQ(chown(QLIBC_CKSUM_TMP, c.owner, c.group), 0);
			}
			if (c.secondName) {
				ASSERT_NO_FATAL_FAILURE(
					harness::Plant("/tmp/planted-too", Planted::SecondName, {.other = QLIBC_CKSUM_TMP}));
			}
			break;
		case Kind::Link:
			ASSERT_NO_FATAL_FAILURE(harness::Plant(QLIBC_CKSUM_TMP, Planted::Link, {.other = "/tmp/planted"}));
			break;
		case Kind::Fifo:
			ASSERT_NO_FATAL_FAILURE(harness::Plant(QLIBC_CKSUM_TMP, Planted::Fifo, {.mode = 0666}));
			writer = FifoWriter(QLIBC_CKSUM_TMP, line);
			break;
		default:
			FAIL();
		}
		EXPECT_EQ(QLIBCCksumCompareTmp("3421780262", "9"), c.result);
		if (writer > 0)
			Reap(writer);
	}
}

// The stand-in tool below interrupts the check's read of its output with a
// signal, and prints its line only after the check's handler has run.
constexpr const char *kSignalTest = "CksumCheckDir.SignalWhileReadingTheToolIsNotTheEnd";
constexpr int kAckFd = 9; // the tool waits here for the handler's line

int gAckWrite = -1;

void Acknowledge(int)
{
	if (write(gAckWrite, "\n", 1) < 0) {
	}
}

TEST(CksumCheckDir, SignalWhileReadingTheToolIsNotTheEnd)
{
	harness::WriteText("/tmp/d/f", "abc");
	harness::WriteText("/tmp/d/checksum.quor", "1234 3 f 3 " + std::to_string('a' + 'b' + 'c') + "\n");
	int ack[2];
	ASSERT_EQ(pipe2(ack, O_CLOEXEC), 0);
	ASSERT_EQ(dup2(ack[0], kAckFd), kAckFd); // inherited by the tool
	gAckWrite = ack[1];
	struct sigaction act {}, old {};
	act.sa_handler = Acknowledge;
	act.sa_flags = 0; // no SA_RESTART: the read fails with EINTR
	sigemptyset(&act.sa_mask);
	ASSERT_EQ(sigaction(SIGUSR1, &act, &old), 0);

	EXPECT_EQ(QLIBCCksumCheckDir("/tmp/d"), 0);

	sigaction(SIGUSR1, &old, nullptr);
	close(kAckFd);
	close(ack[0]);
	close(ack[1]);
}

} // namespace

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &test)
{
	if (test != kSignalTest)
		return;
	// Waits until the check sleeps in its read of the pipe (state S in its stat
	// line), interrupts it, and writes only once the handler has answered.
	box.AddTool("/usr/bin/cksum", "#!/bin/sh\n"
				      "while :; do\n"
				      "  read -r pid comm state rest < /proc/$PPID/stat\n"
				      "  [ \"$state\" = S ] && break\n"
				      "done\n"
				      "kill -USR1 $PPID\n"
				      "read -r answer <&9\n"
				      "echo \"1234 3 $3\"\n");
}

namespace {

TEST(CksumCheckDir, EmptyPath)
{
	EXPECT_EQ(QLIBCCksumCheckDir(nullptr), QLIBC_ERR_CKSUM_EMPTY_PATH);
	EXPECT_EQ(QLIBCCksumCheckDir(""), QLIBC_ERR_CKSUM_EMPTY_PATH);
}

TEST(CksumCheckDir, ScratchFileIsMadeAnew)
{
	// Whatever stands at the scratch path (a link to a file of someone else's,
	// another user's empty directory) is replaced, not written through; a
	// user's tree is not removed as root but moved aside whole.
	using harness::Planted;
	harness::WriteText("/tmp/d/f", "abc");
	harness::WriteText("/tmp/d/checksum.quor", CrcSize("/tmp/d/f") + " f 3 " + std::to_string('a' + 'b' + 'c') + "\n");
	const struct {
		const char *name;
		bool tree; // harness::PlantTree instead
		Planted what;
		harness::Planting how;
	} cases[] = {
		{"link", false, Planted::Link, {.other = "/tmp/victim"}},
		{"empty directory", false, Planted::Directory, {.mode = 0777, .owner = 1234}},
		{"directory with entries", true, Planted::Nothing, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText("/tmp/victim", "keep\n");
		fs::remove_all("/tmp/cksum.tmp");
		ASSERT_NO_FATAL_FAILURE(harness::Plant("/tmp/cksum.tmp", c.what, c.how));
		if (c.tree) {
			ASSERT_NO_FATAL_FAILURE(harness::PlantTree("/tmp/cksum.tmp", 1234, 1235));
		}
		EXPECT_EQ(QLIBCCksumCheckDir("/tmp/d"), 0);
		EXPECT_EQ(harness::ReadText("/tmp/victim"), "keep\n");
		if (c.tree) {
			EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside("/tmp/cksum.tmp", 1234, 1235));
		}
		struct stat st;
		ASSERT_EQ(lstat("/tmp/cksum.tmp", &st), 0);
		EXPECT_TRUE(S_ISREG(st.st_mode));
		EXPECT_EQ(st.st_mode & 07777, 0600u);
		EXPECT_EQ(harness::ReadText("/tmp/cksum.tmp"), ToolLine("/tmp/d/f"));
	}
	fs::remove_all("/tmp/cksum.tmp");
}

TEST(CksumCheckDir, OverlongPathIsNotCutShort)
{
	// "/tmp/long/d/" leaves 243 bytes of the 256 for the entry's path; cut there,
	// this one would name the empty file n...n (236 letters) that does exist.
	const std::string cut(236, 'n');
	const std::string entry = "sub/../" + cut + std::string(9, 'n');
	fs::create_directories("/tmp/long/d/sub");
	harness::WriteText("/tmp/long/d/" + cut, "");
	harness::WriteText("/tmp/long/d/checksum.quor", "0 0 " + cut + " 0 2767\n");
	ASSERT_EQ(QLIBCCksumCheckDir("/tmp/long/d"), 0); // the short name itself verifies
	harness::WriteText("/tmp/long/d/checksum.quor", "0 0 " + entry + " 0 2767\n");
	EXPECT_EQ(QLIBCCksumCheckDir("/tmp/long/d"), QLIBC_ERR_CKSUM_MISMATCH);
}

struct SampleRow {
	const char *name;
	std::string content;
	int offsetIn;
	int result;
	int offset;
	int sample;
	int size;
};

TEST(CksumFileSample, Windows)
{
	const std::string f100 = Bytes100();
	const SampleRow rows[] = {
		{"inside", f100, 100 + 50, 0, 50, Sum(f100, 50, 4), 100},
		{"last full window", f100, 100 + 96, 0, 96, Sum(f100, 96, 4), 100},
		{"past the end moves back 4", f100, 100 + 97, 0, 93, Sum(f100, 93, 4), 100},
		{"3 bytes", "abc", 3 + 2, 0, 0, 'a' + 'b' + 'c', 3},
		{"4 bytes, offset 3", "abcd", 4 + 3, 0, 0, 'a' + 'b' + 'c' + 'd', 4},
		{"5 bytes, offset 2", "abcde", 5 + 2, 0, 1, 'b' + 'c' + 'd' + 'e', 5},
		{"empty file", "", 99, 0, 0, 2767, 0},
		{"offset below size", "abc", 2, QLIBC_ERR_CKSUM_BAD_OFFSET, 0, 0, 0},
		{"offset far past the end", f100, 100 + 1000, QLIBC_ERR_READ, 0, 0, 0},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.name);
		harness::WriteText("/tmp/s", r.content);
		int offset = r.offsetIn, sample = -1, size = -1;
		ASSERT_EQ(QLIBCCksumFileSample("/tmp/s", &offset, &sample, &size), r.result);
		if (r.result != 0)
			continue;
		EXPECT_EQ(offset, r.offset);
		EXPECT_EQ(sample, r.sample);
		EXPECT_EQ(size, r.size);
	}
	int offset = 0, sample = 0, size = 0;
	EXPECT_EQ(QLIBCCksumFileSample("/tmp/none", &offset, &sample, &size), QLIBC_ERR_STAT);
}

TEST(CksumFileSample, SpecialFilesHaveFixedValues)
{
	ASSERT_EQ(mkfifo("/tmp/fifo", 0600), 0);
	const struct {
		const char *path;
		int offset, sample;
	} rows[] = {
		{"/dev/null", 130, 1814}, // character device
		{"/tmp/fifo", 51, 1824},
	};
	for (const auto &r : rows) {
		SCOPED_TRACE(r.path);
		int offset = 5, sample = -1, size = -1;
		ASSERT_EQ(QLIBCCksumFileSample(r.path, &offset, &sample, &size), 0);
		EXPECT_EQ(offset, r.offset);
		EXPECT_EQ(sample, r.sample);
		EXPECT_EQ(size, 0);
	}
}

TEST(CksumFileSample, WriterPicksAWindowTheVerifierFindsAgain)
{
	const std::string f100 = Bytes100();
	harness::WriteText("/tmp/s", f100);
	for (int round = 0; round < 20; ++round) {
		int offset = -1, sample = 0, size = 0;
		ASSERT_EQ(QLIBCCksumFileSample("/tmp/s", &offset, &sample, &size), 0);
		ASSERT_GE(offset, 0);
		ASSERT_LE(offset, 96);
		EXPECT_EQ(sample, Sum(f100, static_cast<size_t>(offset), 4));
		int again = size + offset, sample2 = 0, size2 = 0;
		ASSERT_EQ(QLIBCCksumFileSample("/tmp/s", &again, &sample2, &size2), 0);
		EXPECT_EQ(again, offset);
		EXPECT_EQ(sample2, sample);
	}
}

} // namespace
