/*
 * Reads the volume table file into a linked list of rows. Each line must split on spaces, tabs or
 * newlines into exactly six columns: device, mount point, status, task, location and container.
 * Each parsed row goes through the caller's filter, which keeps it, drops it, keeps it and stops,
 * or aborts the whole read. Kept rows are pushed on the front, so the list runs in reverse file
 * order, and malformed lines or failed allocations are skipped rather than fatal.
 */
#include <cstdlib>
#include <cstring>

#include "qlibc/error.h"
#include "qlibc/file.h"
#include "qlibc/log.h"
#include "qlibc/szlist.h"
#include "quorsdk/volume.h"
#include "raii.h"

namespace {

constexpr const char *kSeparators = " \t\n";

// Copies at most 127 bytes and always terminates, so a longer column is cut.
void CopyColumn(char (&dst)[128], const char *src)
{
	size_t n = strnlen(src, sizeof(dst) - 1);
	memcpy(dst, src, n);
	dst[n] = '\0';
}

// Any word other than crashed or not_support, not only a known normal word, counts as normal.
int StatusOf(const char *word)
{
	if (strcmp(word, "crashed") == 0)
		return VOLUME_STATUS_CRASHED;
	if (strcmp(word, "not_support") == 0)
		return VOLUME_STATUS_NOT_SUPPORT;
	return VOLUME_STATUS_NORMAL;
}

int TaskOf(const char *word)
{
	return strcmp(word, "building") == 0 ? VOLUME_TASK_BUILDING : VOLUME_TASK_NONE;
}

// Unknown container words map to VOLUME_CONTAINER_OTHER rather than failing the row.
int ContainerOf(const char *word)
{
	if (strcmp(word, "cnr-cross") == 0)
		return VOLUME_CONTAINER_CROSS;
	if (strcmp(word, "cnr-internal") == 0)
		return VOLUME_CONTAINER_INTERNAL;
	if (strcmp(word, "cnr-eunit") == 0)
		return VOLUME_CONTAINER_EUNIT;
	return VOLUME_CONTAINER_OTHER;
}

// 0 for a word outside the table.
int LocationOf(const char *word)
{
	if (strcmp(word, "loc-internal") == 0)
		return VOLUME_LOCATION_INTERNAL;
	if (strcmp(word, "loc-eunit") == 0)
		return VOLUME_LOCATION_EUNIT;
	if (strcmp(word, "loc-usb") == 0)
		return VOLUME_LOCATION_USB;
	if (strcmp(word, "loc-esata") == 0)
		return VOLUME_LOCATION_ESATA;
	return 0;
}

// Fills row from the six fields; false when a column is missing or unknown.
bool ParseRow(SzList *fields, VolumeTableRow *row)
{
	const char *col;
	if (!(col = QLIBCSzListGet(fields, 0))) {
		QLOG(LOG_DEBUG, "Fail to get dev path from volumetab column");
		return false;
	}
	CopyColumn(row->dev_path, col);
	if (!(col = QLIBCSzListGet(fields, 1))) {
		QLOG(LOG_DEBUG, "Fail to get mount point from volumetab column");
		return false;
	}
	CopyColumn(row->mount_point, col);
	if (!(col = QLIBCSzListGet(fields, 2))) {
		QLOG(LOG_DEBUG, "Fail to get status from volumetab column");
		return false;
	}
	row->status = StatusOf(col);
	if (!(col = QLIBCSzListGet(fields, 3))) {
		QLOG(LOG_DEBUG, "Fail to get task from volumetab column");
		return false;
	}
	row->task = TaskOf(col);
	// Container is read before location, so a row whose location is unknown has every other field
	// set when it is rejected.
	if (!(col = QLIBCSzListGet(fields, 5))) {
		QLOG(LOG_DEBUG, "Fail to get container type from volumetab column");
		return false;
	}
	row->container = ContainerOf(col);
	if (!(col = QLIBCSzListGet(fields, 4))) {
		QLOG(LOG_DEBUG, "Fail to get location from volumetab column");
		return false;
	}
	row->location = LocationOf(col);
	if (row->location == 0) {
		QLOG(LOG_DEBUG, "Invalid location [%s] in volumetab column", col);
		return false;
	}
	return true;
}

} // namespace

extern "C" int QUORVolumeTableEnum(VolumeTableRow **list, VolumeTableFilter *filter)
{
	// Both library callers pass a filter; a missing one is refused rather than followed.
	if (!list || !filter || !filter->callback) {
		QLOG(LOG_ERR, "Bad parameters");
		QLIBC_ERR_RECORD(QLIBC_ERR_BAD_PARAMETERS);
		return -1;
	}
	// No table reads as an empty one: callers start from NULL.
	if (!QLIBCFileIsRegular(QUOR_VOLUME_TABLE_PATH))
		return 0;
	qlibc::UniqueSzList lines(QLIBCSzListAlloc(512));
	qlibc::UniqueSzList fields(QLIBCSzListAlloc(512));
	if (!lines || !fields)
		return -1;
	// The line list is handed over raw for reading and taken back straight after, so it is freed
	// on every return.
	SzList *raw = lines.release();
	int rc = QLIBCFileReadLines(QUOR_VOLUME_TABLE_PATH, &raw);
	lines.reset(raw);
	if (rc < 0) {
		QLOG(LOG_DEBUG, "Fail to open [%s]", QUOR_VOLUME_TABLE_PATH);
		return -1;
	}

	VolumeTableRow *head = nullptr;
	for (int i = 0; i < lines->count; i++) {
		const char *line = QLIBCSzListGet(lines.get(), i);
		if (!line) {
			QLOG(LOG_DEBUG, "Null volume table row");
			continue;
		}
		// Cleared for each line so the count below covers only this line's tokens.
		QLIBCSzListReset(fields.get());
		raw = fields.release();
		int n = QLIBCStrTok(line, kSeparators, &raw);
		fields.reset(raw);
		// Both the returned count and the list's count must be six; a line with five or seven
		// columns is skipped.
		if (n != 6 || fields->count != 6) {
			QLOG(LOG_DEBUG, "Wrong volume table row format [%s]", line);
			continue;
		}
		auto *row = static_cast<VolumeTableRow *>(calloc(1, sizeof(VolumeTableRow)));
		if (!row) {
			QLOG(LOG_DEBUG, "calloc failed. %m");
			continue;
		}
		if (!ParseRow(fields.get(), row)) {
			// The table error is recorded, but reading goes on, so the error state can stay set
			// even when the call returns 0.
			QLIBC_ERR_RECORD(QLIBC_ERR_VOLUME_TABLE);
			QLOG(LOG_DEBUG, "Fail to parse volume table column from [%s]", line);
			free(row);
			continue;
		}
		// filter->arg is passed through unchanged, for example a location mask for the location
		// filter.
		int verdict = filter->callback(row, filter->arg);
		if (verdict == VOLUME_TABLE_FILTER_DROP) {
			free(row);
			continue;
		}
		// ABORT frees every row kept so far and leaves *list untouched.
		if (verdict == VOLUME_TABLE_FILTER_ABORT) {
			free(row);
			QUORVolumeTableFree(head);
			return -1;
		}
		row->next = head;
		head = row;
		// STOP keeps the current row and then ends the read.
		if (verdict == VOLUME_TABLE_FILTER_STOP)
			break;
	}
	*list = head;
	return 0;
}
