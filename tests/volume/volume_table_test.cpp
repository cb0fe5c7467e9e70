/*
 * Tests QUORVolumeTableEnum, which reads /run/quorstorage/volumetab line by line and splits each
 * line into six whitespace-separated columns. It maps the status, task, location and container
 * words to numeric codes, then asks a caller-supplied filter about each row in file order. Kept
 * rows are pushed onto the front of *list, so the list comes out in reverse file order. A filter
 * verdict can also drop the row, keep it and stop, or abort the whole call.
 * QUORVolumeTableLocationFilter matches the row's location against a mask, and QUORVolumeTableFree
 * releases the list.
 */
#include <cstdint>
#include <filesystem>
#include <syslog.h>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "files.h"
#include "log_capture.h"
#include "qlibc/error.h"
#include "quorsdk/volume.h"

namespace {

constexpr const char *kTable = "/run/quorstorage/volumetab";

struct Row {
	std::string dev;
	std::string mount;
	int status, task, location, container;
};

// Copies each row into a plain struct so whole lists can be compared and printed by gtest.
std::vector<Row> Rows(const VolumeTableRow *list)
{
	std::vector<Row> out;
	for (; list; list = list->next)
		out.push_back({list->dev_path, list->mount_point, list->status, list->task, list->location, list->container});
	return out;
}

void ExpectRows(const VolumeTableRow *list, const std::vector<Row> &want)
{
	auto got = Rows(list);
	ASSERT_EQ(got.size(), want.size());
	for (size_t i = 0; i < want.size(); i++) {
		SCOPED_TRACE(i);
		EXPECT_EQ(got[i].dev, want[i].dev);
		EXPECT_EQ(got[i].mount, want[i].mount);
		EXPECT_EQ(got[i].status, want[i].status);
		EXPECT_EQ(got[i].task, want[i].task);
		EXPECT_EQ(got[i].location, want[i].location);
		EXPECT_EQ(got[i].container, want[i].container);
	}
}

// Keeps every row, so the parsing tests see everything the reader produced.
int KeepAll(VolumeTableRow *, void *) { return VOLUME_TABLE_FILTER_KEEP; }

// A pointer value the tests never dereference. It only lets a check see that a call left *list
// exactly as it was.
VolumeTableRow *const kUntouched = reinterpret_cast<VolumeTableRow *>(0x10);

} // namespace

TEST(VolumeTableEnum, MissingTableReadsEmptyAndLeavesTheList)
{
	harness::LogCapture log("/dev/log");
	VolumeTableFilter filter = {KeepAll, nullptr};
	// A missing table and a directory at the table path both count as empty: the call returns 0,
	// the list is unchanged and nothing is logged.
	for (bool asDir : {false, true}) {
		SCOPED_TRACE(asDir);
		if (asDir)
			std::filesystem::create_directories(kTable);
		VolumeTableRow *list = kUntouched;
		EXPECT_EQ(QUORVolumeTableEnum(&list, &filter), 0);
		EXPECT_EQ(list, kUntouched);
	}
	EXPECT_TRUE(log.Entries().empty());
}

TEST(VolumeTableEnum, BadParameters)
{
	harness::LogCapture log("/dev/log");
	QLIBCErrorSet(0, nullptr, 0);
	VolumeTableFilter filter = {KeepAll, nullptr};
	EXPECT_EQ(QUORVolumeTableEnum(nullptr, &filter), -1);
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_BAD_PARAMETERS);
	EXPECT_TRUE(log.Has("Bad parameters"));
	VolumeTableRow *list = kUntouched;
	// A null filter fails just like a null list pointer, without touching the list.
	EXPECT_EQ(QUORVolumeTableEnum(&list, nullptr), -1);
	EXPECT_EQ(list, kUntouched);
}

TEST(VolumeTableEnum, ColumnsAndWords)
{
	const std::string dev200(200, 'd');
	// The expected codes are: status normal 1, crashed 2, not_support 3; task none 1, building 2;
	// location internal 1, eunit 2, usb 4, esata 8; container cross 1, internal 2, eunit 4. Words
	// are matched case-sensitively, and an unknown status, task or container word falls back to 1,
	// 1 and 8. Columns are cut to 127 characters.
	struct {
		const char *name;
		std::string line;
		std::vector<Row> rows; // none: skipped
	} cases[] = {
		{"plain", "/dev/md2 /volume1 normal none loc-internal cnr-internal\n",
		 {{"/dev/md2", "/volume1", 1, 1, 1, 2}}},
		{"tabs and runs of blanks", "\t /dev/md3\t\t/volume2   crashed building loc-eunit cnr-eunit  \n",
		 {{"/dev/md3", "/volume2", 2, 2, 2, 4}}},
		{"no final newline", "/dev/sdq1 /volumeUSB1/usbshare not_support idle loc-usb cnr-cross",
		 {{"/dev/sdq1", "/volumeUSB1/usbshare", 3, 1, 4, 1}}},
		{"unknown container", "/dev/sdr1 /volumeSATA1/satashare fine none loc-esata cnr-other\n",
		 {{"/dev/sdr1", "/volumeSATA1/satashare", 1, 1, 8, 8}}},
		{"words are case-sensitive", "/dev/md4 /volume4 Crashed Building loc-internal CNR-CROSS\n",
		 {{"/dev/md4", "/volume4", 1, 1, 1, 8}}},
		{"long columns cut to 127", dev200 + " /volume5 normal none loc-internal cnr-internal\n",
		 {{std::string(127, 'd'), "/volume5", 1, 1, 1, 2}}},
		{"five fields", "/dev/md2 /volume1 normal none loc-internal\n", {}},
		{"seven fields", "/dev/md2 /volume1 normal none loc-internal cnr-internal extra\n", {}},
		{"empty line", "\n", {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.name);
		harness::WriteText(kTable, c.line);
		harness::LogCapture log("/dev/log");
		QLIBCErrorSet(0, nullptr, 0);
		VolumeTableRow *list = nullptr;
		VolumeTableFilter filter = {KeepAll, nullptr};
		ASSERT_EQ(QUORVolumeTableEnum(&list, &filter), 0);
		ExpectRows(list, c.rows);
		// A wrong column count only skips and logs the line; it leaves the qlibc error at 0.
		EXPECT_EQ(QLIBCErrorGet(), 0);
		if (c.rows.empty()) {
			EXPECT_TRUE(log.Has("Wrong volume table row format [" + c.line + "]"));
		}
		QUORVolumeTableFree(list);
	}
}

TEST(VolumeTableEnum, RowsComeInReverseOrderAndBadLinesAreSkipped)
{
	harness::WriteText(kTable,
			   "/dev/md2 /volume1 normal none loc-internal cnr-internal\n"
			   "/dev/md3 /volume2 normal none loc-internal\n"
			   "/dev/md4 /volume3 normal none loc-foo cnr-internal\n"
			   "/dev/md5 /volume4 normal none loc-internal cnr-internal x\n"
			   "/dev/sdq1 /volumeUSB1/usbshare normal none loc-usb usb\n"
			   "/dev/md6 /volume6 crashed none loc-eunit cnr-eunit\n");
	harness::LogCapture log("/dev/log");
	QLIBCErrorSet(0, nullptr, 0);
	VolumeTableRow *list = nullptr;
	VolumeTableFilter filter = {KeepAll, nullptr};
	ASSERT_EQ(QUORVolumeTableEnum(&list, &filter), 0);
	ExpectRows(list, {{"/dev/md6", "/volume6", 2, 1, 2, 4},
			  {"/dev/sdq1", "/volumeUSB1/usbshare", 1, 1, 4, 8},
			  {"/dev/md2", "/volume1", 1, 1, 1, 2}});
	QUORVolumeTableFree(list);
	// The unknown location leaves its mark although the call succeeds.
	EXPECT_EQ(QLIBCErrorGet(), QLIBC_ERR_VOLUME_TABLE);
	EXPECT_TRUE(log.Has("Invalid location [loc-foo] in volumetab column"));
	EXPECT_TRUE(log.Has("Fail to parse volume table column from [/dev/md4 /volume3 normal none loc-foo cnr-internal\n]"));
	EXPECT_TRUE(log.Has("Wrong volume table row format [/dev/md3 /volume2 normal none loc-internal\n]"));
	EXPECT_TRUE(log.Has("Wrong volume table row format [/dev/md5 /volume4 normal none loc-internal cnr-internal x\n]"));
	// The low three bits of a syslog priority are its severity, so every message must have been
	// logged at debug level.
	for (const auto &e : log.Entries())
		EXPECT_EQ(e.priority & 7, LOG_DEBUG) << e.message;
}

namespace {

// Answers the scripted verdicts in turn, then keeps; counts its calls.
struct Script {
	std::vector<int> verdicts;
	size_t calls = 0;
};

int Scripted(VolumeTableRow *, void *arg)
{
	auto *s = static_cast<Script *>(arg);
	// Verdicts past the end of the script default to keep, so a short script covers only the first
	// rows.
	int v = s->calls < s->verdicts.size() ? s->verdicts[s->calls] : VOLUME_TABLE_FILTER_KEEP;
	s->calls++;
	return v;
}

} // namespace

TEST(VolumeTableEnum, FilterVerdicts)
{
	harness::WriteText(kTable,
			   "/dev/a /volume1 normal none loc-internal cnr-internal\n"
			   "/dev/b /volume2 normal none loc-internal cnr-internal\n"
			   "/dev/c /volume3 normal none loc-internal cnr-internal\n");
	// Rows reach the filter as a, b, c. Verdict 0 keeps, 1 drops, and 2 keeps the row then stops;
	// for example {0, 2} keeps a and b with two calls and lists b, a. 3 aborts with -1, and any
	// other value counts as keep.
	struct {
		std::vector<int> verdicts;
		int ret;
		std::vector<std::string> devs; // in list order
		size_t calls;
	} cases[] = {
		{{}, 0, {"/dev/c", "/dev/b", "/dev/a"}, 3},
		{{0, 1}, 0, {"/dev/c", "/dev/a"}, 3},
		{{1, 1, 1}, 0, {}, 3},
		{{2}, 0, {"/dev/a"}, 1},
		{{0, 2}, 0, {"/dev/b", "/dev/a"}, 2},
		{{7, -1, 4}, 0, {"/dev/c", "/dev/b", "/dev/a"}, 3},
		{{3}, -1, {}, 1},
		{{0, 3}, -1, {}, 2},
		{{0, 0, 3}, -1, {}, 3},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.verdicts));
		Script s{c.verdicts};
		VolumeTableFilter filter = {Scripted, &s};
		// Aborting cases start from the sentinel so the checks can tell that an aborted call
		// leaves the list pointer alone.
		VolumeTableRow *list = c.ret == 0 ? nullptr : kUntouched;
		ASSERT_EQ(QUORVolumeTableEnum(&list, &filter), c.ret);
		EXPECT_EQ(s.calls, c.calls);
		if (c.ret < 0) {
			EXPECT_EQ(list, kUntouched);
			continue;
		}
		std::vector<std::string> devs;
		for (auto &r : Rows(list))
			devs.push_back(r.dev);
		EXPECT_EQ(devs, c.devs);
		QUORVolumeTableFree(list);
	}
}

TEST(VolumeTableEnum, LocationFilter)
{
	harness::WriteText(kTable,
			   "/dev/i /volume1 normal none loc-internal cnr-internal\n"
			   "/dev/e /volume2 normal none loc-eunit cnr-eunit\n"
			   "/dev/u /volumeUSB1/usbshare normal none loc-usb cnr-other\n"
			   "/dev/s /volumeSATA1/satashare normal none loc-esata cnr-other\n");
	struct {
		int32_t mask;
		std::vector<std::string> devs;
	} cases[] = {
		{0xC, {"/dev/s", "/dev/u"}},
		{0x3, {"/dev/e", "/dev/i"}},
		{0x4, {"/dev/u"}},
		{0xF, {"/dev/s", "/dev/u", "/dev/e", "/dev/i"}},
		{0x0, {}},
		{0x10, {}},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.mask);
		int32_t mask = c.mask;
		VolumeTableFilter filter = {QUORVolumeTableLocationFilter, &mask};
		VolumeTableRow *list = nullptr;
		ASSERT_EQ(QUORVolumeTableEnum(&list, &filter), 0);
		std::vector<std::string> devs;
		for (auto &r : Rows(list))
			devs.push_back(r.dev);
		EXPECT_EQ(devs, c.devs);
		QUORVolumeTableFree(list);
	}
	// No mask drops every row; no row aborts.
	VolumeTableRow row = {};
	row.location = VOLUME_LOCATION_USB;
	EXPECT_EQ(QUORVolumeTableLocationFilter(&row, nullptr), VOLUME_TABLE_FILTER_DROP);
	int32_t mask = 0xF;
	EXPECT_EQ(QUORVolumeTableLocationFilter(nullptr, &mask), VOLUME_TABLE_FILTER_ABORT);
	// A null list is passed to show that freeing it is accepted.
	QUORVolumeTableFree(nullptr);
}
