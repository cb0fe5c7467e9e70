#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "qlibc/pipe.h"
#include "qlibc/proc.h"
#include "quorhw/partition.h"

namespace {

constexpr int kLineSize = 256;
constexpr size_t kArgSize = 64;

bool IsBlank(char c)
{
	return c == ' ' || c == '\t';
}

// Moves p past one field; the field must be followed by a blank, which is also
// skipped with the rest of the run. nullptr when the line ends first.
const char *SkipField(const char *p)
{
	while (*p && !IsBlank(*p))
		++p;
	if (!IsBlank(*p))
		return nullptr;
	while (IsBlank(*p))
		++p;
	return p;
}

// The listing line's start, size and type: device, start, end, sectors, id, system.
bool ParseLine(const char *line, uint64_t *start, uint64_t *size, int32_t *type)
{
	const char *p = line;
	// A line that starts with a blank has no device field.
	if (!IsBlank(*p)) {
		if (!(p = SkipField(p)))
			return false;
	} else {
		while (IsBlank(*p))
			++p;
	}
	const char *startField = p;
	const char *endField = SkipField(startField);
	if (!endField)
		return false;
	const char *sizeField = SkipField(endField);
	if (!sizeField)
		return false;
	const char *typeField = SkipField(sizeField);
	if (!typeField || !SkipField(typeField))
		return false;
	*start = strtoull(startField, nullptr, 10);
	*size = strtoull(sizeField, nullptr, 10);
	*type = static_cast<int32_t>(strtol(typeField, nullptr, 16));
	return true;
}

} // namespace

extern "C" uint64_t RCPartitionConfigs(int n, const char *disk, uint64_t *start, int32_t *type)
{
	if (!disk || n < 1 || !start || !type)
		return QUOR_PARTITION_FAIL;
	if (strncmp(disk, "/dev/", 5) == 0)
		disk += 5;
	char number[kArgSize];
	char device[kArgSize];
	snprintf(number, sizeof(number), "-N%d", n);
	snprintf(device, sizeof(device), "/dev/%s", disk);
	FILE *fp = QLIBCPopen(QUOR_SFDISK, "r", "-l", "-uS", number, device, nullptr);
	if (!fp)
		return QUOR_PARTITION_FAIL;
	char line[kLineSize];
	uint64_t result = QUOR_PARTITION_FAIL;
	uint64_t first = 0, size = 0;
	int32_t id = 0;
	if (QLIBCProcFgets(line, sizeof(line), fp) && ParseLine(line, &first, &size, &id)) {
		*start = first;
		*type = id;
		result = size;
	}
	QLIBCPclose(fp);
	return result;
}
