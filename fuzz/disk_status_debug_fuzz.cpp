// Disk status debug file: the section lookup by serial at its fixed path and the
// parsers of its values (numbers, test result, SMART entries).
#include <unistd.h>
#include <cctype>
#include <climits>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include "disk/disk_status_debug_internal.h"
#include "fuzz_support.h"
#include "quorhw/disk_attr.h"
#include "quorhw/smart_read.h"

namespace {

const char *const kKeys[] = {SZK_DISK_DEBUG_SMART_INFO, SZK_DISK_DEBUG_SMART_TEST, SZK_DISK_DEBUG_ADV_CODE,
			     SZK_DISK_DEBUG_UNC,        SZK_DISK_DEBUG_LIFE,       SZK_DISK_DEBUG_TEMP};
// Modes of the file: the first two are trusted, the others writable by another
// group (the file is given one) or by others.
const mode_t kModes[] = {0644, 0444, 0664, 0646};

struct SmartInfoFree {
	void operator()(SmartInfoDebug *list) const { SmartInfoDebugListFree(list); }
};

// A decimal with optional sign after leading white space, within int range.
int ModelNumber(const std::string &v, int *out)
{
	size_t i = 0;
	while (i < v.size() && (v[i] == ' ' || (v[i] >= '\t' && v[i] <= '\r')))
		++i;
	bool neg = false;
	if (i < v.size() && (v[i] == '+' || v[i] == '-'))
		neg = v[i++] == '-';
	size_t digits = i;
	long long n = 0;
	for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
		if (n <= 10000000000LL)
			n = n * 10 + (v[i] - '0');
	}
	if (i == digits)
		return 0;
	n = neg ? -n : n;
	if (n < INT_MIN || n > INT_MAX)
		return 0;
	*out = static_cast<int>(n);
	return 1;
}

// Every parser on one value: results and outputs as the formats say.
void CheckParsers(const char *value)
{
	const std::string v(value);
	int expect = 0x5a5a;
	int got = 0x5a5a;
	int r = quorhw::disk::StatusDebugNumberParse(value, &got);
	FUZZ_CHECK(r == ModelNumber(v, &expect));
	FUZZ_CHECK(got == expect);

	static const std::map<std::string, int> codes = {
		{"completed", 1}, {"aborted", 2}, {"interrupted", 3}, {"damage", 4}, {"none", 6}};
	int code = -7;
	r = quorhw::disk::StatusDebugSmartTestParse(value, &code);
	auto it = codes.find(v);
	FUZZ_CHECK(r == (it != codes.end() ? 1 : 0));
	FUZZ_CHECK(code == (it != codes.end() ? it->second : 0));

	// One node per non-empty ";" entry, four owned fields of at most 31 characters.
	size_t entries = 0;
	for (size_t b = 0; b <= v.size();) {
		size_t e = v.find(';', b);
		if (e == std::string::npos)
			e = v.size();
		entries += e > b;
		b = e + 1;
	}
	SmartInfoDebug *raw = reinterpret_cast<SmartInfoDebug *>(1);
	r = quorhw::disk::StatusDebugSmartInfoParse(value, &raw);
	FUZZ_CHECK(r == 1);
	std::unique_ptr<SmartInfoDebug, SmartInfoFree> list(raw);
	size_t nodes = 0;
	for (const SmartInfoDebug *n = list.get(); n; n = n->next, ++nodes) {
		FUZZ_CHECK(!n->szField1 && !n->szField5 && n->value == 0);
		for (const char *f : {n->szField2, n->szField3, n->szField4, n->szField6})
			FUZZ_CHECK(f && strlen(f) <= 31);
	}
	FUZZ_CHECK(nodes == entries);
}

// The value a key=value line gives back: printable, no quotes, no blanks at
// either end, never empty.
std::string Sanitise(const std::string &in)
{
	std::string s;
	for (char c : in)
		s += (c >= 0x20 && c < 0x7f && c != '"') ? c : 'x';
	size_t b = s.find_first_not_of(' ');
	if (b == std::string::npos)
		return "0";
	return s.substr(b, s.find_last_not_of(' ') - b + 1);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::WriteFile("/etc.defaults/quorinfo.conf", "support_disk_status_debug=\"yes\"\n");
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t how = in.U8();
	const bool built = how & 1;
	const mode_t mode = kModes[(how >> 1) & 3];
	std::string serial = in.Text(31);
	std::string file;
	std::map<std::string, std::string> expect; // key -> value the lookup must give
	if (built) {
		// A section of this serial between two others, each key at most once.
		for (char &c : serial)
			if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
				c = '_';
		if (serial.empty())
			serial = "SER_001";
		file = "[OTHER" + serial + "]\ntemp=9\n[" + serial + "]\n";
		const uint8_t present = in.U8();
		for (int k = 0; k < 6; ++k) {
			std::string v = Sanitise(in.Text(160));
			if (!(present & (1 << k)))
				continue;
			file += std::string(kKeys[k]) + "=" + v + "\n";
			expect[kKeys[k]] = v.substr(0, QUOR_DISK_STATUS_DEBUG_VALUE_LEN - 1);
		}
		file += "[NEXT]\n" + in.Rest();
	} else {
		file = in.Rest();
	}
	fuzz::WriteFile(SZF_DISK_STATUS_DEBUG, file);
	FUZZ_CHECK(chmod(SZF_DISK_STATUS_DEBUG, mode) == 0);
	FUZZ_CHECK(chown(SZF_DISK_STATUS_DEBUG, 0, (mode & S_IWGRP) ? 1 : 0) == 0);
	const bool trusted = !(mode & (S_IWGRP | S_IWOTH));

	// Built: every key against the model; any bytes: one key, chosen by the input.
	const size_t first = built ? 0 : how >> 3;
	for (size_t k = first % 6; k < (built ? 6 : first % 6 + 1); ++k) {
		const char *key = kKeys[k];
		// Exactly the documented 128 bytes on the heap: a write past them is caught.
		std::unique_ptr<char[]> value(new char[QUOR_DISK_STATUS_DEBUG_VALUE_LEN]);
		memset(value.get(), 'Z', QUOR_DISK_STATUS_DEBUG_VALUE_LEN);
		int r = quorhw::disk::StatusDebugSectionGet(serial.c_str(), key, value.get());
		FUZZ_CHECK(r >= -1 && r <= 1);
		if (!trusted)
			FUZZ_CHECK(r == 0);
		if (built && trusted) {
			auto it = expect.find(key);
			FUZZ_CHECK(r == (it != expect.end() ? 1 : 0));
			if (r == 1)
				FUZZ_CHECK(value.get() == it->second);
		}
		if (r == 1) {
			FUZZ_CHECK(strnlen(value.get(), QUOR_DISK_STATUS_DEBUG_VALUE_LEN) < QUOR_DISK_STATUS_DEBUG_VALUE_LEN);
			CheckParsers(value.get());
		}
	}
	// The readers only read.
	FUZZ_CHECK(fuzz::ReadFile(SZF_DISK_STATUS_DEBUG) == file);

	// A disk whose serial cannot be read gets no override and keeps its value.
	if (how & 0x80) {
		int temp = 12345;
		FUZZ_CHECK(QUORDiskStatusDebugTempGet("/dev/fuzz-no-disk", &temp) == -1 && temp == 12345);
	}
	return 0;
}
