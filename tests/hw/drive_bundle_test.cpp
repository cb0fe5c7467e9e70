// Maker drives and bundle SSDs: the drive-attribute database (its /tmp copy,
// malformed and oversized files), the model configuration built from it, the
// bundle-SSD test and the maker-drive enumeration on fixture disks.
#include <filesystem>
#include <gtest/gtest.h>
#include <json-c/json.h>
#include <memory>
#include <optional>
#include <string>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>
#include <vector>

#include "child.h"
#include "disk_compat_fixture.h"
#include "disk_fixture.h"
#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorhw/drive_bundle.h"
#include "sandbox.h"

void harness::SetUpSandbox(harness::Sandbox &box, const std::string &)
{
	compat_test::Preload(box);
}

namespace {

namespace fs = std::filesystem;
using harness::ReadText;
using harness::WriteText;

constexpr const char *kDisk = "/dev/sda";
constexpr const char *kModel = "QV-SA400 960G";
// The installed database; the load-failure lines expected below name it by its path,
// /var/lib/drive_attribute/drive_attribute.db.
constexpr const char *kVarDb = SZF_DRIVE_ATTRIBUTE_DB;
// The /tmp copy made on a read; the write-failure line expected below names it
// /tmp/drive_attribute.db.
constexpr const char *kTmpDb = SZF_DRIVE_ATTRIBUTE_DB_TMP;

// The masks are spelled with 0x, with 0x and leading zeros, and bare in upper case, so one fixture
// shows that all three read as hex: 0xffffffff, 0xff and 0xFFFF0000. The parsed list comes back in
// the reverse of this text order.
const std::string kAttrs = R"("bundle_smart_attrs":{)"
			   R"("avg_erase_count":{"id":173,"mask":"0xffffffff","shift":0},)"
			   R"("power_on_hour":{"id":9,"mask":"0x00ff","shift":8},)"
			   R"("later_bad_block_count":{"id":5,"mask":"FFFF0000","shift":16}})";

// A bundle entry with reserve, threshold and the three attributes.
std::string BundleEntry(int reserve = 7)
{
	// The reserve tells which database answered a read: tests give the installed database one
	// value and the /tmp copy another.
	return R"({"is_bundle":1,"bundle_reserve_1":)" + std::to_string(reserve) + R"(,"bad_block_cnt_thr":40,)" +
	       kAttrs + "}";
}

// A database holding entry for kModel and an unrelated model.
std::string Db(const std::string &entry)
{
	// The unrelated model comes first, so a lookup has to go by key. The entry is pasted in raw,
	// so passing "1" makes the entry a JSON number.
	return std::string(R"({"QV-HAT5300 4T":{"is_bundle":0},")") + kModel + R"(":)" + entry + "}";
}

struct JsonPut {
	// Drops the reference the caller holds, both for entries from the database read and for
	// objects from json-c's own parsers.
	void operator()(json_object *o) const { json_object_put(o); }
};
using UniqueJson = std::unique_ptr<json_object, JsonPut>;

struct ConfFree {
	// The free function takes the address of the pointer; ConfArgumentsAndFree shows that it sets
	// the pointer to null afterwards.
	void operator()(DriveBundleModelConf *c) const { QUORDriveBundleModelConfFree(&c); }
};
using UniqueConf = std::unique_ptr<DriveBundleModelConf, ConfFree>;

bool Exists(const char *path)
{
	struct stat st;
	// lstat, so a link, FIFO or directory at the path counts as present without being followed.
	return lstat(path, &st) == 0;
}

// Files a failed or finished copy left beside the /tmp copy.
std::vector<std::string> Leftovers()
{
	// Temporary files are matched by the prefix with its trailing dot, so the copy itself, named
	// exactly drive_attribute.db, is not listed. rfind at position 0 is a prefix test.
	std::vector<std::string> names;
	for (const auto &e : fs::directory_iterator("/tmp"))
		if (e.path().filename().string().rfind("drive_attribute.db.", 0) == 0)
			names.push_back(e.path().string());
	return names;
}

class DriveBundle : public testing::Test {
protected:
	void SetUp() override
	{
		// Every test starts with kModel as sda's cached model, so reads for /dev/sda find the
		// kModel entry unless a test changes it.
		disk_test::SetDiskAttr("sda", "model", std::string(kModel) + "\n");
		// Opened after the model is set, so Find sees only lines logged while the test runs.
		log = std::make_unique<harness::LogCapture>("/dev/log");
	}

	void ExpectLogged(const std::string &text)
	{
		// The ASSERT returns only from this helper, so callers wrap it in ASSERT_NO_FATAL_FAILURE
		// to stop the test as well. LOG_PRI drops the facility bits before the priority is
		// compared.
		auto entry = log->Find(text);
		ASSERT_TRUE(entry.has_value()) << text;
		EXPECT_EQ(LOG_PRI(entry->priority), LOG_ERR) << text;
	}

	std::unique_ptr<harness::LogCapture> log;
};

// "bundle_reserve_1" of the entry that QUORDriveAttributeDbGet answers, -1
// when it answers none.
int ReserveSeen()
{
	// A missing entry and an entry without the key both give -1, so no reserve a test expects to
	// see is -1.
	UniqueJson entry(QUORDriveAttributeDbGet(kDisk));
	if (!entry)
		return -1;
	json_object *v = nullptr;
	return json_object_object_get_ex(entry.get(), "bundle_reserve_1", &v) ? json_object_get_int(v) : -1;
}

// ---- the model configuration ----

struct ConfRow {
	const char *name;
	std::optional<std::string> db; // the installed database; nullopt: none
	// What QUORDriveBundleModelConfGet returns: 1 for a listed model not marked bundle, 2 for a
	// model not listed or an entry that is not an object, and -1 for a failure. No row reaches 0;
	// BundleConfFieldsAndAttributeOrder covers that result.
	int result;
	// Each line must be found among the captured lines at LOG_ERR.
	std::vector<std::string> logged;
};

// Logged after the load-specific line in every row whose database cannot be read at all.
const char *const kLoadFailed = "Failed to load attribute DB of disk /dev/sda";

// An is_bundle that is absent or a string gives 1, like an explicit 0. Once the flag marks a
// bundle, each missing or ill-typed field gives -1 with its own line. TrailingGarbage shows that
// the whole file must parse as one document: a complete object followed by another brace fails the
// load, as does an array root or an empty file.
const ConfRow kConfRows[] = {
	{"NotBundle", Db(R"({"is_bundle":0,"bundle_reserve_1":1})"), 1, {}},
	{"BundleFlagAbsent", Db(R"({"bundle_reserve_1":1})"), 1, {}},
	{"BundleFlagNotInteger", Db(R"({"is_bundle":"1","bundle_reserve_1":1})"), 1, {}},
	{"ModelNotListed", R"({"QV-HAT5300 4T":{"is_bundle":1}})", 2, {}},
	{"EntryNotObject", Db("1"), 2, {}},
	{"NoReserve", Db(R"({"is_bundle":1,)" + kAttrs + "}"), -1,
	 {"Failed to get bundle_reserve_1 in drive_attribute.db"}},
	{"ReserveNotInteger", Db(R"({"is_bundle":1,"bundle_reserve_1":"7",)" + kAttrs + "}"), -1,
	 {"Failed to get bundle_reserve_1 in drive_attribute.db"}},
	{"NoSmartAttrs", Db(R"({"is_bundle":1,"bundle_reserve_1":7})"), -1,
	 {"Failed to get bundle_smart_attrs in drive_attribute.db"}},
	{"NoPowerOnHour",
	 Db(R"({"is_bundle":1,"bundle_reserve_1":7,"bundle_smart_attrs":{)"
	    R"("avg_erase_count":{"id":173,"mask":"ff","shift":0},)"
	    R"("later_bad_block_count":{"id":5,"mask":"ff","shift":0}}})"),
	 -1, {"Failed to get power_on_hour from db"}},
	{"NoShift",
	 Db(R"({"is_bundle":1,"bundle_reserve_1":7,"bundle_smart_attrs":{)"
	    R"("avg_erase_count":{"id":173,"mask":"ff","shift":0},)"
	    R"("power_on_hour":{"id":9,"mask":"ff"},)"
	    R"("later_bad_block_count":{"id":5,"mask":"ff","shift":0}}})"),
	 -1, {"Failed to get shift"}},
	{"MaskNotHex",
	 Db(R"({"is_bundle":1,"bundle_reserve_1":7,"bundle_smart_attrs":{)"
	    R"("avg_erase_count":{"id":173,"mask":"0xfg","shift":0},)"
	    R"("power_on_hour":{"id":9,"mask":"ff","shift":0},)"
	    R"("later_bad_block_count":{"id":5,"mask":"ff","shift":0}}})"),
	 -1, {"Failed to get mask"}},
	// strtoull alone would read this as every bit set.
	{"MaskSigned",
	 Db(R"({"is_bundle":1,"bundle_reserve_1":7,"bundle_smart_attrs":{)"
	    R"("avg_erase_count":{"id":173,"mask":"ff","shift":0},)"
	    R"("power_on_hour":{"id":9,"mask":" -1","shift":0},)"
	    R"("later_bad_block_count":{"id":5,"mask":"ff","shift":0}}})"),
	 -1, {"Failed to get mask"}},
	{"IdNotInteger",
	 Db(R"({"is_bundle":1,"bundle_reserve_1":7,"bundle_smart_attrs":{)"
	    R"("avg_erase_count":{"id":173,"mask":"ff","shift":0},)"
	    R"("power_on_hour":{"id":9,"mask":"ff","shift":0},)"
	    R"("later_bad_block_count":{"id":5.5,"mask":"ff","shift":0}}})"),
	 -1, {"Failed to get id"}},
	{"Malformed", std::string("{\"") + kModel + "\":{\"is_bundle\":1", -1,
	 {"Failed to load DB /var/lib/drive_attribute/drive_attribute.db", kLoadFailed}},
	{"TrailingGarbage", Db(BundleEntry()) + " }", -1,
	 {"Failed to load DB /var/lib/drive_attribute/drive_attribute.db", kLoadFailed}},
	{"RootNotObject", "[" + Db(BundleEntry()) + "]", -1,
	 {"Failed to load DB /var/lib/drive_attribute/drive_attribute.db", kLoadFailed}},
	{"Empty", "", -1, {"Failed to load DB /var/lib/drive_attribute/drive_attribute.db", kLoadFailed}},
	{"NoDatabase", std::nullopt, -1,
	 {"drive_attribute.db not exits in cache and disk", kLoadFailed}},
};

// gtest prints a parameter through this overload, so failures show the row name instead of the
// row's raw bytes.
void PrintTo(const ConfRow &row, std::ostream *os)
{
	*os << row.name;
}

class DriveBundleConf : public DriveBundle, public testing::WithParamInterface<ConfRow> {};

TEST_P(DriveBundleConf, ResultAndLog)
{
	const ConfRow &row = GetParam();
	// With db absent no file is written, so the read finds no installed database.
	if (row.db)
		WriteText(kVarDb, *row.db);
	DriveBundleModelConf *conf = nullptr;
	EXPECT_EQ(QUORDriveBundleModelConfGet(kDisk, &conf), row.result);
	// No row succeeds, so the output pointer must stay null whatever the result.
	EXPECT_EQ(conf, nullptr);
	// Freeing through a pointer that holds null is allowed; ConfArgumentsAndFree checks this
	// further.
	QUORDriveBundleModelConfFree(&conf);
	for (const auto &line : row.logged)
		ASSERT_NO_FATAL_FAILURE(ExpectLogged(line));
	// A database that cannot be read is never copied; the installed one stays.
	if (row.db) {
		EXPECT_EQ(ReadText(kVarDb), *row.db);
	}
}

// Test names come from the row names, which are unique identifiers as gtest requires.
INSTANTIATE_TEST_SUITE_P(Entries, DriveBundleConf, testing::ValuesIn(kConfRows),
			 [](const testing::TestParamInfo<ConfRow> &info) { return std::string(info.param.name); });

TEST_F(DriveBundle, BundleConfFieldsAndAttributeOrder)
{
	WriteText(kVarDb, Db(BundleEntry()));
	DriveBundleModelConf *raw = nullptr;
	// 0 is the result for a bundle entry with every field read.
	ASSERT_EQ(QUORDriveBundleModelConfGet(kDisk, &raw), 0);
	UniqueConf conf(raw);
	ASSERT_NE(conf, nullptr);
	EXPECT_EQ(conf->reserve, 7);
	EXPECT_EQ(conf->bad_block_threshold, 40);
	// Expected in list order, which is the reverse of kAttrs' text order; the bare "FFFF0000"
	// reads as hex, with shift 16.
	struct Want {
		int kind, id, shift;
		uint64_t mask;
	} want[] = {
		{DRIVE_BUNDLE_SMART_ATTR_LATER_BAD_BLOCK_COUNT, 5, 16, 0xFFFF0000u},
		{DRIVE_BUNDLE_SMART_ATTR_POWER_ON_HOUR, 9, 8, 0xff},
		{DRIVE_BUNDLE_SMART_ATTR_AVG_ERASE_COUNT, 173, 0, 0xffffffffu},
	};
	// The attributes form a singly linked list through next, ending in null.
	const DriveBundleSmartAttr *attr = conf->attrs;
	for (const auto &w : want) {
		ASSERT_NE(attr, nullptr);
		EXPECT_EQ(attr->kind, w.kind);
		EXPECT_EQ(attr->id, w.id);
		EXPECT_EQ(attr->shift, w.shift);
		EXPECT_EQ(attr->mask, w.mask);
		attr = attr->next;
	}
	EXPECT_EQ(attr, nullptr);
}

TEST_F(DriveBundle, ThresholdIsOptional)
{
	// An is_bundle of 5 still marks a bundle, and a negative reserve passes through unchanged.
	// With no bad_block_cnt_thr, the threshold reads as 0.
	WriteText(kVarDb, Db(R"({"is_bundle":5,"bundle_reserve_1":-3,)" + kAttrs + "}"));
	DriveBundleModelConf *raw = nullptr;
	ASSERT_EQ(QUORDriveBundleModelConfGet(kDisk, &raw), 0);
	UniqueConf conf(raw);
	EXPECT_EQ(conf->reserve, -3);
	EXPECT_EQ(conf->bad_block_threshold, 0);
}

TEST_F(DriveBundle, ConfArgumentsAndFree)
{
	WriteText(kVarDb, Db(BundleEntry()));
	DriveBundleModelConf *conf = nullptr;
	// A null disk path and a null output address both fail with -1 and the same log line.
	EXPECT_EQ(QUORDriveBundleModelConfGet(nullptr, &conf), -1);
	EXPECT_EQ(QUORDriveBundleModelConfGet(kDisk, nullptr), -1);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Invalid input arguments"));
	// A configuration already held is never overwritten.
	DriveBundleModelConf held{};
	conf = &held;
	EXPECT_EQ(QUORDriveBundleModelConfGet(kDisk, &conf), -1);
	EXPECT_EQ(conf, &held);

	conf = nullptr;
	ASSERT_EQ(QUORDriveBundleModelConfGet(kDisk, &conf), 0);
	// The free sets *conf to null, so the second free of the same variable does nothing.
	QUORDriveBundleModelConfFree(&conf);
	EXPECT_EQ(conf, nullptr);
	QUORDriveBundleModelConfFree(&conf);
	// Cleared so the check below cannot match a line from the calls above; the free's own line
	// says "parameters" where Get says "arguments".
	log->Clear();
	QUORDriveBundleModelConfFree(nullptr);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Invalid input parameters"));
}

// ---- the database and its /tmp copy ----

TEST_F(DriveBundle, DbGetErrorCodes)
{
	// Reset so each check reads the code set by the call just before it.
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	EXPECT_EQ(QUORDriveAttributeDbGet(nullptr), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);

	// With no installed database yet, the result is QLIBC_ERR_NOT_EXIST.
	EXPECT_EQ(QUORDriveAttributeDbGet(kDisk), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NOT_EXIST);

	// A file that does not parse reads as a failed open, QLIBC_ERR_OPEN.
	WriteText(kVarDb, "{");
	EXPECT_EQ(QUORDriveAttributeDbGet(kDisk), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);

	// A database without the model gives QLIBC_ERR_KEY_NOT_FOUND.
	WriteText(kVarDb, R"({"other":{}})");
	EXPECT_EQ(QUORDriveAttributeDbGet(kDisk), nullptr);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_KEY_NOT_FOUND);
}

// The limit is the file's size: a valid document one byte over it is refused.
TEST_F(DriveBundle, OversizedDatabaseIsMalformed)
{
	const std::string db = Db(BundleEntry());
	const size_t limit = QUOR_DRIVE_ATTRIBUTE_DB_MAX_SIZE;
	// Trailing spaces are JSON whitespace, so the document stays valid while the file grows to
	// exactly the limit. With a 400-byte document and a limit of L, L minus 400 spaces are added.
	WriteText(kVarDb, db + std::string(limit - db.size(), ' '));
	EXPECT_EQ(ReserveSeen(), 7);

	// The first read left a copy in /tmp that would answer the next read; removing it makes the
	// read go to the oversized installed file.
	fs::remove(kTmpDb);
	WriteText(kVarDb, db + std::string(limit + 1 - db.size(), ' '));
	EXPECT_EQ(ReserveSeen(), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Failed to load DB /var/lib/drive_attribute/drive_attribute.db"));
	// A refused database leaves no copy behind.
	EXPECT_FALSE(Exists(kTmpDb));
}

// The model comes from the storage service's cache, else from sysfs, trimmed.
TEST_F(DriveBundle, ModelSources)
{
	WriteText(kVarDb, Db(BundleEntry(3)));
	// Leading spaces and a trailing tab and newline are trimmed, so the cached model still matches
	// kModel.
	disk_test::SetDiskAttr("sda", "model", std::string("  ") + kModel + " \t\n");
	EXPECT_EQ(ReserveSeen(), 3);

	// Without the cache entry the model is read from sysfs, here with trailing spaces. The copy
	// made by the first read still holds reserve 3.
	fs::remove("/run/quorstorage/disks/sda/model");
	disk_test::SataDiskOptions o;
	o.model = std::string(kModel) + "     \n";
	disk_test::AddSataDisk("sda", o);
	EXPECT_EQ(ReserveSeen(), 3);

	log->Clear();
	// With neither source present, the model cannot be found and the read gives -1.
	fs::remove_all("/sys/block/sda/device");
	EXPECT_EQ(ReserveSeen(), -1);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Failed to get model name for /dev/sda"));

	log->Clear();
	// A model of whitespace alone trims to nothing; the prefix check allows more text after it on
	// the line.
	disk_test::SetDiskAttr("sda", "model", " \n");
	EXPECT_EQ(ReserveSeen(), -1);
	EXPECT_TRUE(log->HasPrefix("Trim space error"));
}

// What stands at /tmp/drive_attribute.db, and which database answers.
struct CopyRow {
	const char *name;
	void (*plant)(); // puts something at kTmpDb (the installed database holds reserve 1)
	int reserve;     // 2: the /tmp copy answered, 1: the installed database did
	bool rewritten;  // the /tmp copy is now the installed database's
};

// Writes a copy that answers reserve 2, with the given mode, owner and group; the defaults make it
// root's.
void TmpCopy(mode_t mode, uid_t owner = 0, gid_t group = 0)
{
	WriteText(kTmpDb, Db(BundleEntry(2)), mode);
	ASSERT_EQ(chown(kTmpDb, owner, group), 0);
}

// Rows with reserve 2 keep their copy as planted. Every other row expects the thing at kTmpDb to
// be replaced by a root-owned, mode 0644 regular file holding the installed database.
const CopyRow kCopyRows[] = {
	{"None", [] {}, 1, true},
	{"Trusted", [] { TmpCopy(0644); }, 2, false},
	{"TrustedPrivate", [] { TmpCopy(0600); }, 2, false},
	// Root's group may write under umask 002; another group may not.
	{"RootGroupWritable", [] { TmpCopy(0664); }, 2, false},
	{"GroupWritable", [] { TmpCopy(0664, 0, 1000); }, 1, true},
	{"OthersWritable", [] { TmpCopy(0646); }, 1, true},
	{"NotRoots", [] { TmpCopy(0644, 1000); }, 1, true},
	{"Link",
	 [] {
		 WriteText("/etc/victim", Db(BundleEntry(2)));
		 // The link is replaced rather than followed: the file it points at keeps its reserve-2
		 // contents, which is checked at the end of the test.
		 fs::create_symlink("/etc/victim", kTmpDb);
	 },
	 1, true},
	{"Fifo", [] { ASSERT_EQ(mkfifo(kTmpDb, 0644), 0); }, 1, true},
	{"SecondName",
	 [] {
		 WriteText("/tmp/elsewhere.db", Db(BundleEntry(2)));
		 // The file now has two names, and the row expects such a copy to be refused and replaced.
		 ASSERT_EQ(link("/tmp/elsewhere.db", kTmpDb), 0);
	 },
	 1, true},
};

void PrintTo(const CopyRow &row, std::ostream *os)
{
	*os << row.name;
}

class DriveBundleCopy : public DriveBundle, public testing::WithParamInterface<CopyRow> {};

TEST_P(DriveBundleCopy, TrustRule)
{
	const CopyRow &row = GetParam();
	const std::string installed = Db(BundleEntry(1));
	WriteText(kVarDb, installed);
	// plant may fail an ASSERT of its own, which ends only the lambda, so this wrapper stops the
	// test as well.
	ASSERT_NO_FATAL_FAILURE(row.plant());
	EXPECT_EQ(ReserveSeen(), row.reserve);
	struct stat st;
	// lstat reads what stands at the path itself, so a link or FIFO left in place would fail the
	// S_ISREG check.
	ASSERT_EQ(lstat(kTmpDb, &st), 0);
	EXPECT_TRUE(S_ISREG(st.st_mode));
	if (row.rewritten) {
		EXPECT_EQ(st.st_uid, 0u);
		EXPECT_EQ(st.st_mode & 07777, 0644u);
		// Compared as JSON values, not as bytes.
		UniqueJson copy(json_object_from_file(kTmpDb));
		UniqueJson want(json_tokener_parse(installed.c_str()));
		EXPECT_TRUE(json_object_equal(copy.get(), want.get()));
		// Read from then on: a later change of the installed database is not seen.
		WriteText(kVarDb, Db(BundleEntry(9)));
		EXPECT_EQ(ReserveSeen(), 1);
	}
	if (Exists("/etc/victim")) {
		EXPECT_EQ(ReadText("/etc/victim"), Db(BundleEntry(2)));
	}
	// The replacement must not leave its temporary file in /tmp.
	EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

INSTANTIATE_TEST_SUITE_P(TmpCopy, DriveBundleCopy, testing::ValuesIn(kCopyRows),
			 [](const testing::TestParamInfo<CopyRow> &info) { return std::string(info.param.name); });

// The copy holds the installed file's bytes: numbers that a reprint would
// change (a malformed exponent reads as a floating-point number, its reprint
// as an integer) answer the same from the copy as from the installed file.
TEST_F(DriveBundle, CopyReadsAsTheInstalledFile)
{
	const std::string rest = R"(,"bundle_reserve_1":7,)" + kAttrs + "}";
	const struct {
		const char *name;
		std::string entry;
		int result;
	} cases[] = {
		{"exponent without digits", R"({"is_bundle":1e)" + rest, 1},
		{"exponent sign without digits", R"({"is_bundle":2E+)" + rest, 1},
		{"reserve with an empty exponent", R"({"is_bundle":1,"bundle_reserve_1":7e-,)" + kAttrs + "}", -1},
		{"many digits", R"({"is_bundle":1,"bundle_reserve_1":123456789012345678901234567890,)" + kAttrs + "}",
		 -1},
		{"long fraction", R"({"is_bundle":1.00000000000000000000000000001)" + rest, 1},
		{"plain", BundleEntry(), 0},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		fs::remove(kTmpDb);
		// The trailing newline is part of the bytes the copy must reproduce.
		const std::string installed = Db(c.entry) + "\n";
		WriteText(kVarDb, installed);
		// The first pass reads the installed file and makes the copy; the second pass reads that
		// copy.
		for (const char *read : {"installed", "copy"}) {
			SCOPED_TRACE(read);
			DriveBundleModelConf *conf = nullptr;
			// A flag read as a floating-point number gives 1, as for a non-bundle, and a reserve
			// not read as an integer gives -1, the same from either file.
			EXPECT_EQ(QUORDriveBundleModelConfGet(kDisk, &conf), c.result);
			QUORDriveBundleModelConfFree(&conf);
			EXPECT_EQ(ReadText(kTmpDb), installed);
		}
	}
}

// The database is read into memory that fits it or not at all: short of
// address space the answer is the failed load, never an abort.
TEST_F(DriveBundle, DatabaseLargerThanFreeMemory)
{
#if defined(__SANITIZE_ADDRESS__)
	GTEST_SKIP() << "the sanitizer's allocator aborts instead of returning NULL";
#endif
	const std::string db = Db(BundleEntry(3));
	// At exactly the size limit the file passes the size check, so only the memory for reading it
	// can fail.
	WriteText(kVarDb, db + std::string(QUOR_DRIVE_ATTRIBUTE_DB_MAX_SIZE - db.size(), ' '));
	const struct {
		const char *name;
		unsigned room; // MiB of address space above what the child already uses
		int reserve;
		int error;
	} cases[] = {
		{"no room for the file", 16, -1, QLIBC_ERR_OPEN},
		{"room for the file", 160, 3, QLIBC_ERR_NONE},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		// Each case reads the installed file; a copy made by the previous case would otherwise
		// answer.
		fs::remove(kTmpDb);
		// The lambda runs in a child process and the test expects 0 from it: 3 marks a limit that
		// could not be set, and 1 marks a wrong reserve or error code.
		int status = harness::InChild([&] {
			if (!harness::LimitAddressSpace(c.room))
				return 3;
			// Reset so a code set before the read cannot be mistaken for the read's own.
			QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
			try {
				int reserve = ReserveSeen();
				return reserve == c.reserve && QLIBCErrorGet() == c.error ? 0 : 1;
			} catch (...) {
				return 4; // an exception came through the C call
			}
		});
		EXPECT_EQ(status, 0);
	}
}

TEST_F(DriveBundle, CopyThatCannotBeWrittenStillAnswers)
{
	WriteText(kVarDb, Db(BundleEntry(1)));
	// A directory holding an entry stands where the copy would go, so the copy cannot be written
	// there.
	fs::create_directories(std::string(kTmpDb) + "/x");
	// The installed database still answers even though the write failed.
	EXPECT_EQ(ReserveSeen(), 1);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Failed to write db to /tmp/drive_attribute.db"));
	EXPECT_TRUE(fs::is_directory(kTmpDb));
	// The failed write leaves no temporary file behind.
	EXPECT_EQ(Leftovers(), std::vector<std::string>{});
}

// A trusted copy that does not parse fails; the installed database is not
// consulted behind its back.
TEST_F(DriveBundle, MalformedTrustedCopyFails)
{
	WriteText(kVarDb, Db(BundleEntry(1)));
	WriteText(kTmpDb, "{\"x\":");
	EXPECT_EQ(ReserveSeen(), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_OPEN);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Failed to load DB /tmp/drive_attribute.db"));
	// The copy that did not parse is neither replaced nor removed.
	EXPECT_EQ(ReadText(kTmpDb), "{\"x\":");
}

TEST_F(DriveBundle, UntrustedCopyWithoutInstalledDatabase)
{
	// A world-writable copy is refused, and with no installed database to fall back on, the read
	// fails.
	TmpCopy(0666);
	EXPECT_EQ(ReserveSeen(), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_NOT_EXIST);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("drive_attribute.db not exits in cache and disk"));
}

// ---- the bundle-SSD test ----

// The installed system (build 42000) and its compatibility database for the
// QS420, which calls kModel verdict from build 40000 on.
void InstalledCompat(const char *verdict)
{
	// The settings and version put the system on build 42000, inside the interval that starts at
	// 40000.
	disk_test::SetQuorinfo(compat_test::Settings());
	compat_test::SetVersion("base=42000\nnano=0\n");
	// Without a verdict, no compatibility database is written at all.
	if (verdict)
		WriteText("/var/lib/disk-compatibility/qs420_host_v7.db",
			  std::string(R"({"disk_compatbility_info":{")") + kModel +
				  R"(":{"default":{"zms_ver":["40000.0"],"compatibility_interval":[)"
				  R"({"compatibility":"unverified"},{"compatibility":")" +
				  verdict + R"("}]}}}})");
}

struct SsdRow {
	const char *name;
	std::optional<std::string> cached; // is_bundle_ssd of the storage service
	const char *rotational;            // nullptr: no such sysfs file
	const char *verdict;               // the installed build's; nullptr: no database
	std::optional<std::string> db;     // the drive-attribute database; nullopt: none
	// What QUORDriveBundleIsBundleSsd returns: 1 for a bundle SSD, 0 for any other disk, and -1
	// when the disk cannot be judged.
	int result;
	const char *logged;
};

// A cached value other than "1", including an empty one, gives 0 even where the live checks would
// give 1. Without a cached value, a disk counts only when it is not rotational, its verdict is
// support and its entry marks a bundle. A model that is not listed gives 0, but a missing
// attribute database or rotational file gives -1.
const SsdRow kSsdRows[] = {
	// The storage service's answer decides without looking at the disk.
	{"CachedOne", "1\n", "1\n", nullptr, std::nullopt, 1, nullptr},
	{"CachedZero", "0\n", "0\n", "support", Db(BundleEntry()), 0, nullptr},
	{"CachedOther", "2", "0\n", "support", Db(BundleEntry()), 0, nullptr},
	{"CachedEmpty", "", "0\n", "support", Db(BundleEntry()), 0, nullptr},
	{"LiveBundle", std::nullopt, "0\n", "support", Db(BundleEntry()), 1, nullptr},
	{"LiveRotational", std::nullopt, "1\n", "support", Db(BundleEntry()), 0, nullptr},
	{"LiveNotSupported", std::nullopt, "0\n", "not_support", Db(BundleEntry()), 0, nullptr},
	{"LiveUnverified", std::nullopt, "0\n", "unverified", Db(BundleEntry()), 0, nullptr},
	{"LiveNoCompatDb", std::nullopt, "0\n", nullptr, Db(BundleEntry()), 0, nullptr},
	{"LiveNotBundle", std::nullopt, "0\n", "support", Db(R"({"is_bundle":0})"), 0, nullptr},
	{"LiveModelNotListed", std::nullopt, "0\n", "support", R"({"QV-HAT5300 4T":{"is_bundle":1}})", 0, nullptr},
	{"LiveNoAttributeDb", std::nullopt, "0\n", "support", std::nullopt, -1,
	 "Failed to get model conf for /dev/sda"},
	{"LiveNoRotational", std::nullopt, nullptr, "support", Db(BundleEntry()), -1, "Failed to check if /dev/sda is ssd"},
};

void PrintTo(const SsdRow &row, std::ostream *os)
{
	*os << row.name;
}

class DriveBundleSsd : public DriveBundle, public testing::WithParamInterface<SsdRow> {};

TEST_P(DriveBundleSsd, Answer)
{
	const SsdRow &row = GetParam();
	InstalledCompat(row.verdict);
	compat_test::AddDisk({"sda", kModel, "QV01", "Quorvane"});
	if (row.rotational)
		WriteText("/sys/block/sda/queue/rotational", row.rotational);
	else
		fs::remove("/sys/block/sda/queue/rotational");
	// Left unset, the storage service has no cached answer and the live checks run.
	if (row.cached)
		disk_test::SetDiskAttr("sda", "is_bundle_ssd", *row.cached);
	if (row.db)
		WriteText(kVarDb, *row.db);
	EXPECT_EQ(QUORDriveBundleIsBundleSsd(kDisk), row.result);
	if (row.logged) {
		ASSERT_NO_FATAL_FAILURE(ExpectLogged(row.logged));
	}
}

INSTANTIATE_TEST_SUITE_P(Disks, DriveBundleSsd, testing::ValuesIn(kSsdRows),
			 [](const testing::TestParamInfo<SsdRow> &info) { return std::string(info.param.name); });

TEST_F(DriveBundle, BundleSsdNullPath)
{
	EXPECT_EQ(QUORDriveBundleIsBundleSsd(nullptr), -1);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Invalid input parameters"));
}

// ---- enumeration ----

void Maker(const char *name)
{
	// A maker drive: kModel with the vendor Quorvane.
	compat_test::AddDisk({name, kModel, "QV01", "Quorvane"});
}

void Other(const char *name)
{
	// A drive of another model with no vendor string.
	compat_test::AddDisk({name, "WDC WD40EFRX-68N32N0", "82.00A82", nullptr});
}

struct EnumRow {
	const char *name;
	void (*arrange)();
	// Which enumeration the test calls: the Quorvane or bundle-SSD wrapper, or, for any other
	// value, QUORDriveBundleDiskEnum with that kind.
	int kind;
	std::vector<std::string> paths; // empty: result 0 and the list untouched
	const char *logged;
};

// Paths come back in name order whatever order the disks were added in, as TwoMakers shows. In the
// third row sdq, sde and sysd1 all drop out, leaving only sdb, which is no maker drive, so the
// result is 0. Kind 0 keeps every disk past the common filter, maker drive or not.
const EnumRow kEnumRows[] = {
	{"MakerAmongOthers",
	 [] {
		 Other("sdb");
		 Maker("sda");
		 Other("sdc");
	 },
	 QUOR_DRIVE_BUNDLE_ENUM_QUORVANE, {"/dev/sda"}, nullptr},
	{"TwoMakers",
	 [] {
		 Maker("sdc");
		 Other("sdb");
		 Maker("sda");
	 },
	 QUOR_DRIVE_BUNDLE_ENUM_QUORVANE, {"/dev/sda", "/dev/sdc"}, nullptr},
	// The containers leave USB and eSATA disks out; a system disk goes by its name.
	{"MakersOverUsbEsataAndSystemDisk",
	 [] {
		 Maker("sdq");
		 Maker("sde");
		 Maker("sysd1");
		 Other("sdb");
	 },
	 QUOR_DRIVE_BUNDLE_ENUM_QUORVANE, {}, nullptr},
	{"NoMaker", [] { Other("sda"); }, QUOR_DRIVE_BUNDLE_ENUM_QUORVANE, {}, nullptr},
	{"BundleSsd",
	 [] {
		 Maker("sda");
		 Maker("sdb");
		 Maker("sdc");
		 disk_test::SetDiskAttr("sda", "is_bundle_ssd", "0\n");
		 disk_test::SetDiskAttr("sdb", "is_bundle_ssd", "1\n");
		 disk_test::SetDiskAttr("sdc", "is_bundle_ssd", "0\n");
	 },
	 QUOR_DRIVE_BUNDLE_ENUM_BUNDLE_SSD, {"/dev/sdb"}, nullptr},
	// A disk that cannot be judged is dropped with its line; the others stay.
	{"BundleSsdTestFails",
	 [] {
		 Maker("sda");
		 Maker("sdb");
		 disk_test::SetDiskAttr("sda", "is_bundle_ssd", "1\n");
		 fs::remove("/sys/block/sdb/queue/rotational");
	 },
	 QUOR_DRIVE_BUNDLE_ENUM_BUNDLE_SSD, {"/dev/sda"}, "Failed to check if /dev/sdb is bundle ssd"},
	{"AnyOtherKindCommonFilterOnly",
	 [] {
		 Other("sdb");
		 Maker("sda");
		 Maker("sysd1");
		 Maker("sde");
	 },
	 0, {"/dev/sda", "/dev/sdb"}, nullptr},
};

void PrintTo(const EnumRow &row, std::ostream *os)
{
	*os << row.name;
}

class DriveBundleEnum : public DriveBundle, public testing::WithParamInterface<EnumRow> {};

TEST_P(DriveBundleEnum, Drives)
{
	const EnumRow &row = GetParam();
	disk_test::SetQuorinfo(compat_test::Settings());
	ASSERT_NO_FATAL_FAILURE(row.arrange());
	// The sentinel tells an untouched list from one set to null: when the result is 0 or a
	// failure, the pointer must still hold its address.
	DiskInfoList sentinel{};
	DiskInfoList *list = &sentinel;
	// The two named kinds go through their wrappers; kind 0 goes to the generic call.
	int count = row.kind == QUOR_DRIVE_BUNDLE_ENUM_QUORVANE     ? QUORDriveBundleQuorvaneDiskEnum(&list)
		    : row.kind == QUOR_DRIVE_BUNDLE_ENUM_BUNDLE_SSD ? QUORDriveBundleBundleSsdEnum(&list)
								    : QUORDriveBundleDiskEnum(&list, row.kind);
	if (row.paths.empty()) {
		EXPECT_EQ(count, 0);
		EXPECT_EQ(list, &sentinel);
	} else {
		ASSERT_NE(list, &sentinel);
		std::vector<std::string> paths;
		// The list is singly linked through next and ends in null.
		for (DiskInfoList *node = list; node; node = node->next)
			paths.push_back(node->info->path);
		EXPECT_EQ(count, static_cast<int>(row.paths.size()));
		EXPECT_EQ(paths, row.paths);
		// Freed only when the call built a list; the sentinel was never allocated.
		QUORDiskInfoListFree(list);
	}
	if (row.logged) {
		ASSERT_NO_FATAL_FAILURE(ExpectLogged(row.logged));
	}
}

INSTANTIATE_TEST_SUITE_P(Disks, DriveBundleEnum, testing::ValuesIn(kEnumRows),
			 [](const testing::TestParamInfo<EnumRow> &info) { return std::string(info.param.name); });

// Without any internal disk the enumeration itself fails: its result is
// passed on and the list left alone.
TEST_F(DriveBundle, EnumFailurePassedOn)
{
	// sde is left out by the filter, as in MakersOverUsbEsataAndSystemDisk, so no internal disk
	// remains.
	disk_test::SetQuorinfo(compat_test::Settings());
	Maker("sde");
	DiskInfoList sentinel{};
	DiskInfoList *list = &sentinel;
	EXPECT_EQ(QUORDriveBundleQuorvaneDiskEnum(&list), -1);
	EXPECT_EQ(list, &sentinel);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Failed to enum all disk"));
}

TEST_F(DriveBundle, EnumNullList)
{
	// A null list address fails with -1 and the "arguments" line.
	EXPECT_EQ(QUORDriveBundleDiskEnum(nullptr, QUOR_DRIVE_BUNDLE_ENUM_QUORVANE), -1);
	ASSERT_NO_FATAL_FAILURE(ExpectLogged("Invalid input arguments"));
}

} // namespace
