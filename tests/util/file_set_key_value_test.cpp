#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <malloc.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "child.h"
#include "files.h"
#include "log_capture.h"
#include "plant.h"
#include "qlibc/error.h"
#include "qlibc/keyvalue.h"
#include "qlibc/szhash.h"

namespace {

constexpr const char *kConf = "/tmp/kv/settings.conf";
constexpr const char *kQuoted = "%s=\"%s\"\n";

struct HashOwner {
	SzHash *table = QLIBCSzHashAlloc(0);
	HashOwner() = default;
	HashOwner(std::initializer_list<std::pair<const char *, const char *>> pairs)
	{
		for (const auto &p : pairs)
			QLIBCSzHashSetValue(&table, p.first, p.second);
	}
	~HashOwner() { QLIBCSzHashFree(table); }
	HashOwner(const HashOwner &) = delete;
	HashOwner &operator=(const HashOwner &) = delete;
};

bool Exists(const char *path)
{
	struct stat st;
	return lstat(path, &st) == 0;
}

// Names in the directory of kConf: a leftover temporary file shows up here.
std::vector<std::string> DirEntries(const char *dir = "/tmp/kv")
{
	std::vector<std::string> names;
	if (DIR *d = opendir(dir)) {
		while (dirent *e = readdir(d)) {
			if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
				names.push_back(e->d_name);
		}
		closedir(d);
	}
	return names;
}

std::string Read(const char *key, const char *path = kConf)
{
	char buf[256] = {};
	return QLIBCFileGetKeyValue(path, key, buf, sizeof(buf), 0) > 0 ? buf : "<absent>";
}

using harness::InChild;

// Runs fn in a child under uid and gid 1234; the child's exit status is fn's
// result 0/1 encoded: 0 when fn saw -1 with QLIBC_ERR_OPEN.
template <typename Fn> int RunAsUser(Fn fn)
{
	return InChild([&] {
		if (setgid(1234) != 0 || setuid(1234) != 0)
			return 2;
		int ret = fn();
		return ret == -1 && QLIBCErrorGet() == QLIBC_ERR_OPEN ? 0 : 1;
	});
}

class Writers : public ::testing::Test {
protected:
	void SetUp() override
	{
		mkdir("/tmp/kv", 0755);
		umask(022);
		QLIBCErrorSet(0, nullptr, 0);
	}
};

struct SetCase {
	const char *name;
	const char *before; // nullptr: no file
	const char *key;
	const char *value;
	const char *format;
	const char *after;
};

TEST_F(Writers, SetKeyValueCases)
{
	const SetCase cases[] = {
		{"missing file is created", nullptr, "a", "9", nullptr, "a=9\n"},
		{"empty file", "", "a", "9", nullptr, "a=9\n"},
		{"first line replaced, later ones dropped", "a=1\nb=2\na=3\n", "a", "9", nullptr, "a=9\nb=2\n"},
		{"spacing around the key kept", "  a  = 1\nb=2\n", "a", "9", nullptr, "  a  =9\nb=2\n"},
		{"comments copied", "#a=1\n;a=2\n  #a=3\na=4\n", "a", "9", nullptr, "#a=1\n;a=2\n  #a=3\na=9\n"},
		{"appended on a line of its own", "b=2", "a", "9", nullptr, "b=2\na=9\n"},
		{"appended after a full line", "b=2\n", "a", "9", nullptr, "b=2\na=9\n"},
		{"quoted format", "a=\"1\"\nb=\"2\"\n", "a", "x y", kQuoted, "a=\"x y\"\nb=\"2\"\n"},
		{"bare key line", "b=2\na\n", "a", "9", nullptr, "b=2\na=9\n"},
		{"bare key line with blanks", "  a \r\n", "a", "9", nullptr, "  a =9\n"},
		{"line starting with =", "=a=1\n", "a", "9", nullptr, "=a=9\n"},
		{"CRLF line", "a=1\r\nb=2\r\n", "a", "9", nullptr, "a=9\nb=2\r\n"},
		{"empty value", "a=1\n", "a", "", nullptr, "a=\n"},
		{"last line without newline replaced", "b=2\na=1", "a", "9", nullptr, "b=2\na=9\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(kConf);
		if (c.before)
			harness::WriteText(kConf, c.before);
		EXPECT_EQ(QLIBCFileSetKeyValue(kConf, c.key, c.value, c.format), 1);
		EXPECT_EQ(harness::ReadText(kConf), c.after);
		if (*c.value) {
			EXPECT_EQ(Read(c.key), c.value);
		}
		EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
	}
}

TEST_F(Writers, SetKeyValueCreatesWithDefaultMode)
{
	ASSERT_EQ(QLIBCFileSetKeyValue(kConf, "a", "1", nullptr), 1);
	struct stat st;
	ASSERT_EQ(stat(kConf, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(Writers, RefusedArgumentsWriteNothing)
{
	struct Case {
		const char *name;
		const char *path, *key, *value;
	} cases[] = {
		{"NULL path", nullptr, "a", "1"},
		{"NULL key", kConf, nullptr, "1"},
		{"NULL value", kConf, "a", nullptr},
		{"LF in value", kConf, "a", "1\nroot_password=x"},
		{"CR in value", kConf, "a", "1\r"},
		{"LF in key", kConf, "x=1\na", "1"},
		{"CR in key", kConf, "a\r", "1"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(kConf, "a=0\n");
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QLIBCFileSetKeyValue(c.path, c.key, c.value, nullptr), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		EXPECT_EQ(harness::ReadText(kConf), "a=0\n");

		if (!c.key || !c.value || !c.path)
			continue;
		// The same pair through the table writers.
		HashOwner set{{c.key, c.value}};
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QLIBCFileSetPair(kConf, set.table, nullptr), -1);
		EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
		EXPECT_EQ(harness::ReadText(kConf), "a=0\n");
	}
	EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
}

TEST_F(Writers, RewriteKeepsOwnerAndModeAndReplacesTheFile)
{
	using Writer = std::pair<const char *, int (*)()>;
	const Writer writers[] = {
		{"SetKeyValue", [] { return QLIBCFileSetKeyValue(kConf, "a", "9", nullptr); }},
		{"SetKeys",
		 [] {
			 HashOwner set{{"a", "9"}};
			 return QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr);
		 }},
	};
	// Set-id and sticky bits are part of the kept mode too.
	for (mode_t mode : {mode_t{0640}, mode_t{07640}}) {
		for (const auto &[name, write] : writers) {
			SCOPED_TRACE(name);
			SCOPED_TRACE(mode);
			harness::WriteText(kConf, "a=1\nb=2\n");
			ASSERT_EQ(chown(kConf, 1234, 1234), 0);
			ASSERT_EQ(chmod(kConf, mode), 0);
			struct stat before, after;
			ASSERT_EQ(stat(kConf, &before), 0);
			EXPECT_EQ(write(), 1);
			ASSERT_EQ(stat(kConf, &after), 0);
			EXPECT_EQ(after.st_uid, 1234u);
			EXPECT_EQ(after.st_gid, 1234u);
			EXPECT_EQ(after.st_mode & 07777, mode);
			// A new inode: readers held the old file or see the new one, never a mix.
			EXPECT_NE(after.st_ino, before.st_ino);
			EXPECT_EQ(harness::ReadText(kConf), "a=9\nb=2\n");
			EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
		}
	}
}

TEST_F(Writers, DirectoryIsRefused)
{
	const char *dir = "/tmp/kv/settings.d";
	ASSERT_EQ(mkdir(dir, 0755), 0);
	HashOwner set{{"a", "1"}};
	EXPECT_EQ(QLIBCFileSetKeyValue(dir, "a", "1", nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCFileSetKeys(dir, set.table, nullptr, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	QLIBCErrorSet(0, nullptr, 0);
	EXPECT_EQ(QLIBCFileSetPair(dir, set.table, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	struct stat st;
	ASSERT_EQ(lstat(dir, &st), 0);
	EXPECT_TRUE(S_ISDIR(st.st_mode));
	EXPECT_TRUE(DirEntries(dir).empty());
	EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.d"});
}

// A file its user may write but not read must not be taken for a missing one:
// that would replace it with the single new pair.
TEST_F(Writers, UnreadableFileIsLeftAlone)
{
	ASSERT_EQ(chown("/tmp/kv", 1234, 1234), 0);
	harness::WriteText(kConf, "a=1\nb=2\n", 0200);
	ASSERT_EQ(chown(kConf, 1234, 1234), 0);

	EXPECT_EQ(RunAsUser([] { return QLIBCFileSetKeyValue(kConf, "a", "9", nullptr); }), 0);
	EXPECT_EQ(RunAsUser([] {
		HashOwner set{{"a", "9"}};
		return QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr);
	}),
		  0);

	EXPECT_EQ(harness::ReadText(kConf), "a=1\nb=2\n");
	struct stat st;
	ASSERT_EQ(stat(kConf, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0200u);
	EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
}

TEST_F(Writers, MissingFileIsNotCreatedThroughALink)
{
	const char *target = "/tmp/kv/elsewhere";
	ASSERT_EQ(symlink(target, kConf), 0);
	EXPECT_EQ(QLIBCFileSetKeyValue(kConf, "a", "1", nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	HashOwner set{{"a", "1"}};
	EXPECT_EQ(QLIBCFileSetPair(kConf, set.table, nullptr), -1);
	EXPECT_FALSE(Exists(target));

	// The rename path replaces the link itself.
	EXPECT_EQ(QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr), 1);
	EXPECT_FALSE(Exists(target));
	struct stat st;
	ASSERT_EQ(lstat(kConf, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	EXPECT_EQ(harness::ReadText(kConf), "a=1\n");
}

TEST_F(Writers, SetKeysAppliesSetAndRemoveOnce)
{
	harness::WriteText(kConf, "# a=comment\n"
				  "  ;b=indented comment\n"
				  "a=1\n"
				  "b=2\n"
				  "  c  = 3\n"
				  "g=1\n"
				  "a=4\n"
				  "b=5\n"
				  "g=2\n"
				  "d=6");
	HashOwner set{{"a", "X"}, {"c", "Y"}, {"g", "G"}, {"e", "Z"}};
	HashOwner remove{{"b", ""}, {"g", ""}, {"f", ""}};
	// a and c replaced, b and the first g dropped, the second g replaced (it
	// left the remove table), e appended: 6.
	EXPECT_EQ(QLIBCFileSetKeys(kConf, set.table, remove.table, nullptr), 6);
	EXPECT_EQ(harness::ReadText(kConf), "# a=comment\n"
					    "  ;b=indented comment\n"
					    "a=X\n"
					    "c=Y\n"
					    "a=4\n"
					    "b=5\n"
					    "g=G\n"
					    "d=6\n"
					    "e=Z\n");
	// Found keys left the tables; the appended one stays.
	EXPECT_EQ(set.table->count, 1);
	EXPECT_STREQ(QLIBCSzHashGetValue(set.table, "e"), "Z");
	EXPECT_EQ(remove.table->count, 1);
	EXPECT_NE(QLIBCSzHashGetValue(remove.table, "f"), nullptr);
}

TEST_F(Writers, SetKeysCases)
{
	struct Case {
		const char *name;
		const char *before; // nullptr: no file
		std::vector<std::pair<const char *, const char *>> set, remove;
		const char *format;
		int result;
		const char *after;
	} cases[] = {
		{"missing file", nullptr, {{"a", "1"}}, {}, nullptr, 1, "a=1\n"},
		{"remove only", "a=1\nb=2\nc=3\nb=4\n", {}, {{"b", ""}, {"c", ""}, {"z", ""}}, nullptr, 2,
		 "a=1\nb=4\n"},
		{"bare key written", "  a \t= 1\n", {{"a", "2"}}, {}, nullptr, 1, "a=2\n"},
		{"quoted format", "a=\"1\"\n", {{"a", "x y"}, {"b", "2"}}, {}, kQuoted, 2, "a=\"x y\"\nb=\"2\"\n"},
		{"append after missing newline", "a=1", {{"b", "2"}}, {}, nullptr, 1, "a=1\nb=2\n"},
		{"leading = skipped", "==a=1\n", {{"a", "2"}}, {}, nullptr, 1, "a=2\n"},
		{"bare key line", "a\nb=1\n", {}, {{"a", ""}}, nullptr, 1, "b=1\n"},
		{"lines without a key copied", "\n  \n=\n", {{"a", "1"}}, {}, nullptr, 1, "\n  \n=\na=1\n"},
		{"nothing to do", "a=1\n", {}, {}, nullptr, 0, "a=1\n"},
		// Unlike the readers, a comment sign after blanks still makes a comment.
		{"indented comment never matches", "  #a=0\n", {{"#a", "1"}}, {{"#a", ""}}, nullptr, 1,
		 "  #a=0\n#a=1\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		unlink(kConf);
		if (c.before)
			harness::WriteText(kConf, c.before);
		HashOwner set, remove;
		for (const auto &p : c.set)
			QLIBCSzHashSetValue(&set.table, p.first, p.second);
		for (const auto &p : c.remove)
			QLIBCSzHashSetValue(&remove.table, p.first, p.second);
		EXPECT_EQ(QLIBCFileSetKeys(kConf, set.table, remove.table, c.format), c.result);
		EXPECT_EQ(harness::ReadText(kConf), c.after);
		EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
	}
}

// The file size limit makes writing the temporary file fail once a line longer
// than the stream's buffer goes out. Only a failure while handling a comment or
// a listed key is logged with the line; the file stays as it was.
TEST_F(Writers, SetKeysLogsOnlyFailuresOfTheKeyStep)
{
	harness::LogCapture log("/dev/log");
	const std::string longText(16384, 'x');
	struct Case {
		const char *name;
		std::string before;
		std::string value; // of key a in the set table
		bool logged;
	} cases[] = {
		{"comment line copied", "#" + longText + "\n", "1", true},
		{"listed key replaced", "a=1\n", longText, true},
		{"unlisted key copied", "z=" + longText + "\n", "1", false},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(kConf, c.before);
		log.Clear();
		int status = InChild([&] {
			signal(SIGXFSZ, SIG_IGN);
			struct rlimit lim;
			if (getrlimit(RLIMIT_FSIZE, &lim) != 0)
				return 2;
			lim.rlim_cur = 64;
			if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
				return 2;
			HashOwner set{{"a", c.value.c_str()}};
			int ret = QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr);
			return ret == -1 && QLIBCErrorGet() == QLIBC_ERR_WRITE ? 0 : 1;
		});
		EXPECT_EQ(status, 0);
		EXPECT_EQ(log.HasPrefix("QLIBILineKeyMoveHash2File() failed! szBuf="), c.logged);
		EXPECT_EQ(harness::ReadText(kConf), c.before);
		EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
	}
}

TEST_F(Writers, SetKeysCreatesAsRealUserWith0644)
{
	umask(077);
	HashOwner set{{"a", "1"}};
	ASSERT_EQ(QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr), 1);
	struct stat st;
	ASSERT_EQ(stat(kConf, &st), 0);
	EXPECT_EQ(st.st_mode & 07777, 0644u);
	EXPECT_EQ(st.st_uid, getuid());
	EXPECT_EQ(st.st_gid, getgid());
}

TEST_F(Writers, SetKeysAppendsInSlotOrder)
{
	harness::WriteText(kConf, "x=0\n");
	HashOwner set{{"k1", "1"}, {"k2", "2"}, {"k3", "3"}, {"", "empty key"}};
	std::string expected = "x=0\n";
	for (int i = 0; i < set.table->buckets; ++i) {
		const char *key = QLIBCSzHashSlotKey(set.table, i);
		if (key && *key)
			expected += std::string(key) + "=" + QLIBCSzHashSlotValue(set.table, i) + "\n";
	}
	EXPECT_EQ(QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr), 3);
	EXPECT_EQ(harness::ReadText(kConf), expected);
}

TEST_F(Writers, SetPairRewritesInPlace)
{
	harness::WriteText(kConf, "old=1\nother=2\n");
	ASSERT_EQ(chmod(kConf, 0600), 0);
	struct stat before, after;
	ASSERT_EQ(stat(kConf, &before), 0);
	HashOwner pairs{{"a", "1"}, {"b", "2"}};
	QLIBCSzHashRemoveKey(pairs.table, "b");
	EXPECT_EQ(QLIBCFileSetPair(kConf, pairs.table, kQuoted), 0);
	EXPECT_EQ(harness::ReadText(kConf), "a=\"1\"\n");
	ASSERT_EQ(stat(kConf, &after), 0);
	EXPECT_EQ(after.st_ino, before.st_ino);
	EXPECT_EQ(after.st_mode & 07777, 0600u);

	unlink(kConf);
	EXPECT_EQ(QLIBCFileSetPair(kConf, pairs.table, nullptr), 0);
	EXPECT_EQ(harness::ReadText(kConf), "a=1\n");

	EXPECT_EQ(QLIBCFileSetPair(kConf, nullptr, nullptr), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
}

// A bad format is caught before the file is truncated.
TEST_F(Writers, SetPairBadFormatKeepsFile)
{
	harness::WriteText(kConf, "keep=1\n");
	HashOwner pairs{{"a", "1"}};
	EXPECT_EQ(QLIBCFileSetPair(kConf, pairs.table, "%s=%s"), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_EQ(harness::ReadText(kConf), "keep=1\n");
}

TEST_F(Writers, SetPairReportsAFailedWrite)
{
	// The file size limit lets the truncation through and fails the write.
	harness::WriteText(kConf, "keep=1\n");
	EXPECT_EQ(InChild([] {
			  signal(SIGXFSZ, SIG_IGN);
			  struct rlimit lim = {2, 2};
			  if (setrlimit(RLIMIT_FSIZE, &lim) != 0)
				  return 2;
			  HashOwner pairs{{"a", "1"}};
			  int ret = QLIBCFileSetPair(kConf, pairs.table, nullptr);
			  return ret == -1 && QLIBCErrorGet() == QLIBC_ERR_WRITE ? 0 : 1;
		  }),
		  0);
}

constexpr const char *kSecret = "/tmp/private/secret.conf"; // protected only by its directory

// A process at the other end of the FIFO at path, so that a writer that opened
// it blocking would get through the open (and then be caught by what it wrote
// or read) instead of hanging the test. readEnd: the partner reads.
pid_t FifoPartner(const char *path, bool readEnd)
{
	pid_t pid = fork();
	if (pid != 0)
		return pid;
	int fd = open(path, readEnd ? O_RDONLY : O_WRONLY);
	char buf[256];
	while (readEnd && fd >= 0 && read(fd, buf, sizeof(buf)) > 0) {
	}
	_exit(0);
}

TEST_F(Writers, OnlyARegularFileIsRewritten)
{
	ASSERT_EQ(mkdir("/tmp/private", 0700), 0);
	harness::WriteText(kSecret, "token=s3cr3t\n", 0644);
	struct Writer {
		const char *name;
		int (*write)();
		bool reads; // opens the existing file for reading
	};
	const Writer writers[] = {
		{"SetKeyValue", [] { return QLIBCFileSetKeyValue(kConf, "a", "1", nullptr); }, true},
		{"SetKeys",
		 [] {
			 HashOwner set{{"a", "1"}};
			 return QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr);
		 },
		 true},
		{"SetPair",
		 [] {
			 HashOwner pairs{{"a", "1"}};
			 return QLIBCFileSetPair(kConf, pairs.table, nullptr);
		 },
		 false},
	};
	// What may stand at a settings path in a directory others can write to.
	using harness::Planted;
	const struct {
		const char *name;
		Planted planted;
		harness::Planting how;
		mode_t type;
	} cases[] = {
		{"link to a file only its directory protects", Planted::Link, {.other = kSecret}, S_IFLNK},
		{"FIFO", Planted::Fifo, {.mode = 0666}, S_IFIFO},
		{"character device", Planted::CharDevice, {.mode = 0666, .device = makedev(1, 3)}, S_IFCHR},
	};
	for (const auto &c : cases) {
		for (const auto &w : writers) {
			SCOPED_TRACE(std::string(c.name) + ", " + w.name);
			unlink(kConf);
			ASSERT_NO_FATAL_FAILURE(harness::Plant(kConf, c.planted, c.how));
			pid_t partner = c.planted == Planted::Fifo ? FifoPartner(kConf, !w.reads) : -1;
			QLIBCErrorSet(0, nullptr, 0);
			EXPECT_EQ(w.write(), -1);
			EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
			if (partner > 0) {
				kill(partner, SIGKILL);
				waitpid(partner, nullptr, 0);
			}
			struct stat st;
			ASSERT_EQ(lstat(kConf, &st), 0);
			EXPECT_EQ(st.st_mode & S_IFMT, c.type);
			EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
			EXPECT_EQ(harness::ReadText(kSecret), "token=s3cr3t\n");
		}
	}
}

// kConf as b=2, a line of 24 MiB and a=<value>, written in small pieces: a large
// block allocated and freed here would leave the heap with room that the
// children below could use beyond their limit.
constexpr size_t kLongLine = 24u << 20;

void WriteLongFile(char value)
{
	FILE *fp = fopen(kConf, "w");
	ASSERT_NE(fp, nullptr);
	char chunk[4096];
	memset(chunk, 'x', sizeof(chunk));
	fputs("b=2\n", fp);
	for (size_t n = 0; n < kLongLine; n += sizeof(chunk))
		fwrite(chunk, 1, sizeof(chunk), fp);
	fprintf(fp, "\na=%c\n", value);
	ASSERT_EQ(fclose(fp), 0);
}

// The value of a in the long file, '?' when the file is not of that shape.
char LongFileValue()
{
	struct stat st;
	if (stat(kConf, &st) != 0 || static_cast<size_t>(st.st_size) != 4 + kLongLine + 5)
		return '?';
	FILE *fp = fopen(kConf, "r");
	if (!fp)
		return '?';
	char head[5] = {}, tail[6] = {};
	bool ok = fread(head, 1, 4, fp) == 4 && fseek(fp, -5, SEEK_END) == 0 && fread(tail, 1, 5, fp) == 5;
	fclose(fp);
	if (!ok || strcmp(head, "b=2\n") != 0 || tail[0] != '\n' || strncmp(tail + 1, "a=", 2) != 0 || tail[4] != '\n')
		return '?';
	return tail[3];
}

// A line read that fails (here getline out of memory for the long line) is not
// the end of the file, and no allocation failure escapes as an exception: the
// call fails with the file as it was and no temporary file left. With a fixed
// mmap threshold every large block is a mapping of its own, so the room
// decides: getline's buffer for the line grows to 32 MiB, its copy needs 24 MiB
// more.
TEST_F(Writers, RewritersFailCleanlyWithoutMemory)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning NULL";
#endif
	using Writer = std::pair<const char *, int (*)()>;
	const Writer writers[] = {
		{"SetKeyValue", [] { return QLIBCFileSetKeyValue(kConf, "a", "9", nullptr); }},
		{"SetKeys",
		 [] {
			 HashOwner set{{"a", "9"}};
			 return QLIBCFileSetKeys(kConf, set.table, nullptr, nullptr);
		 }},
	};
	const struct {
		const char *name;
		unsigned room; // MiB of address space above what the child already uses
		int result;
		int error;
	} cases[] = {
		{"the line cannot be read", 16, -1, QLIBC_ERR_WRITE},
		{"the line is read, its copy cannot be made", 44, -1, QLIBC_ERR_OUT_OF_MEMORY},
		{"room for both", 80, 1, QLIBC_ERR_NONE},
	};
	for (const auto &c : cases) {
		for (const auto &[name, write] : writers) {
			SCOPED_TRACE(std::string(c.name) + ", " + name);
			WriteLongFile('1');
			int status = InChild([&] {
				if (!harness::LimitAddressSpace(c.room))
					return 3;
				QLIBCErrorSet(0, nullptr, 0);
				int ret = write();
				return ret == c.result && QLIBCErrorGet() == c.error ? 0 : 1;
			});
			EXPECT_EQ(status, 0);
			EXPECT_EQ(LongFileValue(), c.result == 1 ? '9' : '1');
			EXPECT_EQ(DirEntries(), std::vector<std::string>{"settings.conf"});
		}
	}
}

TEST_F(Writers, SzHash2File)
{
	HashOwner pairs{{"a", "1"}, {"b", "2"}, {"c", "3"}};
	QLIBCSzHashRemoveKey(pairs.table, "b");
	std::string expected = "[sec]\n";
	for (int i = 0; i < pairs.table->buckets; ++i) {
		if (const char *key = QLIBCSzHashSlotKey(pairs.table, i))
			expected += std::string(key) + "=" + QLIBCSzHashSlotValue(pairs.table, i) + "\n";
	}

	struct Case {
		const char *name;
		const char *section;
		SzHash *pairs;
		const char *format;
		int result;
		int error;
		std::string out;
	} cases[] = {
		{"section and pairs", "sec", pairs.table, nullptr, 0, 0, expected},
		{"pairs only", nullptr, pairs.table, nullptr, 0, 0, expected.substr(6)},
		{"section only", "sec", nullptr, nullptr, 0, 0, "[sec]\n"},
		{"format without newline", "sec", pairs.table, "%s=%s", -1, QLIBC_ERR_BAD_PARAMETERS, ""},
		{"line break in section", "sec]\n[x", pairs.table, nullptr, -1, QLIBC_ERR_BAD_PARAMETERS, ""},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		QLIBCErrorSet(0, nullptr, 0);
		FILE *fp = fopen(kConf, "w");
		ASSERT_NE(fp, nullptr);
		EXPECT_EQ(QLIBCSzHash2File(fp, c.section, c.pairs, c.format), c.result);
		fclose(fp);
		EXPECT_EQ(harness::ReadText(kConf), c.out);
		if (c.result < 0) {
			EXPECT_EQ(QLIBCErrorGet(), c.error);
		}
	}

	HashOwner bad{{"a", "1"}, {"b", "2\nc=3"}};
	FILE *fp = fopen(kConf, "w");
	ASSERT_NE(fp, nullptr);
	EXPECT_EQ(QLIBCSzHash2File(fp, "sec", bad.table, nullptr), -1);
	fclose(fp);
	EXPECT_EQ(harness::ReadText(kConf), "");
}

TEST(FileCheckFormat, Cases)
{
	struct Case {
		const char *format;
		int result;
	} cases[] = {
		{nullptr, 1},
		{"%s=%s\n", 1},
		{"%s=\"%s\"\n", 1},
		{"%s = %s # x\n", 1},
		{"%s=%s", 0},
		{"%s %s\n", 0},
		{"=%s%s\n", 0},
		{"%s=\n%s", 0},
		{"", 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.format ? c.format : "NULL");
		QLIBCErrorSet(0, nullptr, 0);
		EXPECT_EQ(QLIBCFileCheckFormat(c.format), c.result);
		EXPECT_EQ(QLIBCErrorGet(), c.result ? 0 : QLIBC_ERR_BAD_FORMAT);
	}
}

} // namespace
