#include <csignal>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "updater.h"

namespace {

using harness::ReadText;
using harness::WriteText;

TEST(Progress, RecordsOverwriteInPlace)
{
	struct Step {
		int letter, value;
		const char *file; // the whole file afterwards
	} steps[] = {
		{'P', 40, "P:40:      "},
		{'P', 100, "P:100:      "},
		{'C', 0, "C:0:      \x20\x20"}, // six written, two left over
		{'A', 250, "A:100:      "},
		{'A', -21, "A:-21:      "},
		{'R', 0, "R:0:      \x20\x20"},
		{'C', -26, "C:-26:      "},
	};
	remove(UPDT_SZF_PROGRESS);
	for (const auto &s : steps) {
		SCOPED_TRACE(std::string(1, static_cast<char>(s.letter)) + std::to_string(s.value));
		EXPECT_EQ(UPDTSetProgress(s.letter, s.value), 0);
		EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS), s.file);
	}
}

TEST(Progress, MissingFileIsCreatedWithMode0644)
{
	remove(UPDT_SZF_PROGRESS);
	umask(0);
	EXPECT_EQ(UPDTSetProgress('A', 10), 0);
	umask(022);
	struct stat st;
	ASSERT_EQ(stat(UPDT_SZF_PROGRESS, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS), "A:10:      ");
}

// A link at the name is removed, never followed: its target, present or not,
// stays as it was and root's own file takes the name.
TEST(Progress, SymbolicLinkIsNotFollowed)
{
	WriteText("/tmp/victim", "precious\n");
	remove(UPDT_SZF_PROGRESS);
	ASSERT_EQ(symlink("/tmp/victim", UPDT_SZF_PROGRESS), 0);
	EXPECT_EQ(UPDTSetProgress('P', 50), 0);
	EXPECT_EQ(ReadText("/tmp/victim"), "precious\n");
	EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS), "P:50:      ");

	// A dangling link must not create its target either.
	remove(UPDT_SZF_PROGRESS);
	ASSERT_EQ(symlink("/tmp/created-by-link", UPDT_SZF_PROGRESS), 0);
	EXPECT_EQ(UPDTSetProgress('P', 50), 0);
	EXPECT_NE(access("/tmp/created-by-link", F_OK), 0);
	EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS), "P:50:      ");
}

// Another process holds the lock for the whole call: the record is dropped.
TEST(Progress, LockedFileDropsTheRecord)
{
	remove(UPDT_SZF_PROGRESS); // not a link left by an earlier case
	WriteText(UPDT_SZF_PROGRESS, "P:40:      ");
	int ready[2], done[2];
	ASSERT_EQ(pipe(ready), 0);
	ASSERT_EQ(pipe(done), 0);
	pid_t pid = fork();
	ASSERT_GE(pid, 0);
	if (pid == 0) {
		int fd = open(UPDT_SZF_PROGRESS, O_RDONLY);
		flock(fd, LOCK_EX);
		char c = 1;
		(void)!write(ready[1], &c, 1);
		(void)!read(done[0], &c, 1);
		_exit(0);
	}
	char c;
	ASSERT_EQ(read(ready[0], &c, 1), 1);
	EXPECT_EQ(UPDTWriteFileLocked(UPDT_SZF_PROGRESS, "X", 0), -2);
	EXPECT_EQ(UPDTSetProgress('P', 90), -2);
	EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS), "P:40:      ");
	ASSERT_EQ(write(done[1], &c, 1), 1);
	waitpid(pid, nullptr, 0);
	EXPECT_EQ(UPDTSetProgress('P', 90), 0);
	EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS), "P:90:      ");
}

TEST(WriteFileLocked, FailedFlushIsReported)
{
	// The file size limit takes the buffered write and fails it when it reaches
	// the file.
	remove(UPDT_SZF_PROGRESS);
	WriteText(UPDT_SZF_PROGRESS, "");
	int status = harness::InChild([] {
		signal(SIGXFSZ, SIG_IGN);
		struct rlimit rl = {4, 4};
		if (setrlimit(RLIMIT_FSIZE, &rl) != 0)
			return 2;
		return UPDTWriteFileLocked(UPDT_SZF_PROGRESS, "P:10:      ", 1) == -3 ? 0 : 1;
	});
	EXPECT_EQ(status, 0);
}

// What may stand at a status file's path in /tmp, put there by anyone.
enum class Planted { Link, Fifo, UsersFile, SecondName, Directory, FullDirectory, Device };

constexpr const char *kOther = "/tmp/other"; // a file of root's elsewhere
constexpr uid_t kPlanter = 1234;
constexpr uid_t kThirdUser = 1235; // owns a file in the planter's tree

// Beside path, the directories where what stood there was moved aside.
void RemoveSetAside(const char *path)
{
	const std::string prefix = "." + std::filesystem::path(path).filename().string() + ".";
	for (const auto &e : std::filesystem::directory_iterator("/tmp"))
		if (e.path().filename().string().rfind(prefix, 0) == 0)
			std::filesystem::remove_all(e.path());
}

void Plant(const char *path, Planted what)
{
	std::error_code ec;
	std::filesystem::remove_all(path, ec);
	WriteText(kOther, "other\n");
	switch (what) {
	case Planted::Link:
		return harness::Plant(path, harness::Planted::Link, {.other = kOther});
	case Planted::Fifo:
		return harness::Plant(path, harness::Planted::Fifo, {.mode = 0666});
	case Planted::UsersFile:
		return harness::Plant(path, harness::Planted::File, {.mode = 0666, .owner = 1234, .text = "user\n"});
	case Planted::SecondName:
		return harness::Plant(path, harness::Planted::SecondName, {.other = kOther});
	case Planted::Directory:
		return harness::Plant(path, harness::Planted::Directory, {.mode = 0777});
	case Planted::FullDirectory:
		return harness::PlantTree(path, kPlanter, kThirdUser);
	case Planted::Device: // /dev/full
		return harness::Plant(path, harness::Planted::CharDevice, {.mode = 0666, .device = makedev(1, 7)});
	}
}

// What a writer finds at its name.
const struct PlantedCase {
	const char *name;
	Planted what;
	bool setAside; // else removed
} kPlantedCases[] = {
	{"link", Planted::Link, false},
	{"FIFO", Planted::Fifo, false},
	{"user's file", Planted::UsersFile, false},
	{"second hard link", Planted::SecondName, false},
	{"empty directory", Planted::Directory, false},
	{"device", Planted::Device, false},
	{"directory with entries", Planted::FullDirectory, true},
};

// The names are the run's own: a link, a FIFO, a file of another user's, a
// second name of another file, a device or an empty directory there is removed
// (never what it leads to) and the record goes into root's own file in its
// place, with nothing of what was there. Another user's directory with entries
// is not removed as root, as it may hold what its owner could not remove: it
// is moved aside whole into a directory only root can enter, and the record
// goes into root's own file all the same. Either leaves a line naming the file.
TEST(StatusFiles, PlantedNameIsReplacedByRootsOwnFile)
{
	const struct {
		const char *name;
		int (*write)();
		const char *path;
		int ok;
		const char *text; // what root's file holds afterwards
	} writers[] = {
		{"progress", [] { return UPDTSetProgress('P', 50); }, UPDT_SZF_PROGRESS, 0, "P:50:      "},
		{"message", [] { return UPDTSetMessage("extramsg", "hello"); }, UPDT_SZF_MESSAGE, 0, "extramsg=\"hello\""},
		{"message value", [] { return UPDTSetMessageValue("extramsg", "hello"); }, UPDT_SZF_MESSAGE, 1,
		 "extramsg=\"hello\"\n"},
	};
	for (const auto &w : writers) {
		for (const auto &c : kPlantedCases) {
			SCOPED_TRACE(std::string(w.name) + ": " + c.name);
			Plant(w.path, c.what);
			harness::LogCapture log("/dev/log");
			struct stat st;
			EXPECT_EQ(w.write(), w.ok);
			const std::string how = c.setAside ? " is not root's own file, moved aside to /tmp/."
							   : " is not root's own file, removed";
			EXPECT_TRUE(log.HasPrefix(std::string(w.path) + how));
			ASSERT_EQ(lstat(w.path, &st), 0);
			EXPECT_TRUE(S_ISREG(st.st_mode)) << std::oct << st.st_mode;
			EXPECT_EQ(st.st_uid, 0u);
			EXPECT_EQ(st.st_nlink, 1u);
			EXPECT_EQ(st.st_mode & 07777, 0644u);
			if (S_ISREG(st.st_mode)) { // a FIFO would block the read
				EXPECT_EQ(ReadText(w.path), w.text);
			}
			if (c.setAside) {
				EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(w.path, kPlanter, kThirdUser));
			}
			EXPECT_EQ(ReadText(kOther), "other\n");
			std::error_code ec;
			std::filesystem::remove_all(w.path, ec);
			RemoveSetAside(w.path);
		}
		// Root's own file with one name is kept (the key=value writer
		// replaces it whole with its other lines).
		remove(w.path);
		WriteText(w.path, "");
		struct stat before, after;
		ASSERT_EQ(lstat(w.path, &before), 0);
		EXPECT_EQ(w.write(), w.ok);
		ASSERT_EQ(lstat(w.path, &after), 0);
		if (w.ok == 0) {
			EXPECT_EQ(after.st_ino, before.st_ino);
		}
	}
}

// At the start of a run whatever is not root's own goes from both names (a
// tree into a directory only root can enter), so a run that ends before it
// writes one leaves no one else's text there.
TEST(StatusFiles, RunStartDropsWhatIsNotRootsOwn)
{
	for (const auto &c : kPlantedCases) {
		SCOPED_TRACE(c.name);
		Plant(UPDT_SZF_PROGRESS, c.what);
		Plant(UPDT_SZF_MESSAGE, c.what);
		UPDTDropPlantedStatusFiles();
		for (const char *path : {UPDT_SZF_PROGRESS, UPDT_SZF_MESSAGE}) {
			struct stat st;
			EXPECT_NE(lstat(path, &st), 0) << path;
			if (c.setAside) {
				EXPECT_NO_FATAL_FAILURE(harness::ExpectTreeSetAside(path, kPlanter, kThirdUser));
			}
			std::error_code ec;
			std::filesystem::remove_all(path, ec);
			RemoveSetAside(path);
		}
		EXPECT_EQ(ReadText(kOther), "other\n");
	}
	// Root's own files stay as they are.
	WriteText(UPDT_SZF_PROGRESS, "P:40:      ");
	WriteText(UPDT_SZF_MESSAGE, "extramsg=\"root\"\n");
	UPDTDropPlantedStatusFiles();
	EXPECT_EQ(ReadText(UPDT_SZF_PROGRESS), "P:40:      ");
	EXPECT_EQ(ReadText(UPDT_SZF_MESSAGE), "extramsg=\"root\"\n");
}

// The run owns its status files: one of root's that group or others may write
// could hold anyone's text, so root's own 0644 file takes its place first.
TEST(StatusFiles, RootsFileOpenToOthersIsClosedThenWritten)
{
	const struct {
		const char *name;
		int (*write)();
		const char *path;
		int ok;
		const char *text; // what the file holds afterwards
	} writers[] = {
		{"progress", [] { return UPDTSetProgress('P', 50); }, UPDT_SZF_PROGRESS, 0, "P:50:      "},
		{"message", [] { return UPDTSetMessage("extramsg", "hello"); }, UPDT_SZF_MESSAGE, 0, "extramsg=\"hello\""},
		{"message value", [] { return UPDTSetMessageValue("extramsg", "hello"); }, UPDT_SZF_MESSAGE, 1,
		 "extramsg=\"hello\"\n"},
	};
	for (const auto &w : writers) {
		for (mode_t mode : {0666, 0620, 0602, 0600}) {
			SCOPED_TRACE(std::string(w.name) + " " + std::to_string(mode));
			remove(w.path);
			WriteText(w.path, "", mode);
			EXPECT_EQ(w.write(), w.ok);
			struct stat st;
			ASSERT_EQ(lstat(w.path, &st), 0);
			EXPECT_EQ(st.st_mode & 07777, 0644u);
			EXPECT_EQ(st.st_uid, 0u);
			EXPECT_EQ(ReadText(w.path), w.text);
		}
	}
}

// Missing: the key=value writer makes root's own, 0644 whatever the umask.
TEST(StatusFiles, MessageValueCreatesRootsOwnFile)
{
	remove(UPDT_SZF_MESSAGE);
	mode_t old = umask(0);
	EXPECT_EQ(UPDTSetMessageValue("extramsg", "hello"), 1);
	umask(old);
	struct stat st;
	ASSERT_EQ(lstat(UPDT_SZF_MESSAGE, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(ReadText(UPDT_SZF_MESSAGE), "extramsg=\"hello\"\n");
}

TEST(WriteFileLocked, UnopenableFileIsMinusOne)
{
	EXPECT_EQ(UPDTWriteFileLocked("/tmp/no/such/dir/file", "x", 1), -1);
}

TEST(Message, WritesAtTheStartAndTruncatesTo1023)
{
	WriteText(UPDT_SZF_MESSAGE, std::string(40, '#'));
	EXPECT_EQ(UPDTSetMessage("extramsg", "hello"), 0);
	EXPECT_EQ(ReadText(UPDT_SZF_MESSAGE), "extramsg=\"hello\"" + std::string(40 - 16, '#'));

	remove(UPDT_SZF_MESSAGE);
	std::string value(2000, 'v');
	EXPECT_EQ(UPDTSetMessage("extramsg", value.c_str()), 0);
	std::string want = ("extramsg=\"" + value + "\"").substr(0, 1023);
	EXPECT_EQ(ReadText(UPDT_SZF_MESSAGE), want);
}

TEST(UpdateLog, AppendsTimeTabAndMessage)
{
	mkdir("/var/log", 0755);
	WriteText(UPDT_SZF_UPDATE_LOG, "old line\n");
	UPDTWriteUpdateLog("Start of the update...");
	UPDTWriteUpdateLog("100% done %s");
	UPDTWriteUpdateLog(nullptr);
	std::string log = ReadText(UPDT_SZF_UPDATE_LOG);
	auto lines = harness::SplitLines(log);
	ASSERT_EQ(lines.size(), 3u) << log;
	EXPECT_EQ(lines[0], "old line");
	EXPECT_TRUE(harness::IsStampedLine(lines[1], "Start of the update...")) << log;
	EXPECT_TRUE(harness::IsStampedLine(lines[2], "100% done %s")) << log;
	EXPECT_EQ(log.back(), '\n');
}

// The line cannot be allocated: it is lost, and the caller goes on.
TEST(UpdateLog, NoMemoryForTheLineLosesOnlyTheLine)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning NULL";
#endif
	mkdir("/var/log", 0755);
	WriteText(UPDT_SZF_UPDATE_LOG, "old line\n");
	int status = harness::InChild([] {
		std::string message(8 << 20, 'x');
		unsigned long pages = 0;
		FILE *statm = fopen("/proc/self/statm", "r");
		if (!statm || fscanf(statm, "%lu", &pages) != 1)
			return 2;
		fclose(statm);
		// Room for small allocations, none for a copy of the message.
		rlim_t limit = pages * sysconf(_SC_PAGESIZE) + (4 << 20);
		struct rlimit rl = {limit, limit};
		if (setrlimit(RLIMIT_AS, &rl) != 0)
			return 3;
		UPDTWriteUpdateLog(message.c_str());
		return 0;
	});
	EXPECT_EQ(status, 0);
	EXPECT_EQ(ReadText(UPDT_SZF_UPDATE_LOG), "old line\n");
}

} // namespace
