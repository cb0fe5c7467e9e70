// Disk-compatibility database: a JSON file of any bytes looked up for one disk
// model, firmware and system version, for its newest firmware, and read
// member by member through the JSON getters; plus the installed version file.
#include <cstring>
#include <memory>
#include <regex.h>
#include <string>

#include <json-c/json.h>

#include "disk/disk_compat_internal.h"
#include "fuzz_support.h"
#include "qlibc/keyvalue.h"
#include "quorhw/disk_compat.h"

namespace {

using quorhw::disk::UniqueJson;

// An expectation that the model could work out, or not.
struct Expect {
	// False where the model cannot tell what the library will do with the input; the caller then
	// checks only the range of the result, not this value.
	bool known = true;
	int value = 0;
};

// Gives the member only when obj is an object that holds key and the member has the asked type;
// otherwise nullptr, so callers can chain lookups without testing each step.
json_object *Member(json_object *obj, const char *key, json_type type)
{
	json_object *value = nullptr;
	if (!json_object_is_type(obj, json_type_object) || !json_object_object_get_ex(obj, key, &value) ||
	    !json_object_is_type(value, type))
		return nullptr;
	return value;
}

// Only plain "digits[.digits]" versions are certain; anything else the reader
// may or may not take.
bool PlainVersion(const char *text, int *build, int *nano)
{
	const char *dot = strchr(text, '.');
	size_t whole = dot ? static_cast<size_t>(dot - text) : strlen(text);
	size_t part = dot ? strlen(dot + 1) : 0;
	// Refuses an empty whole part, a dot with nothing after it, any non-digit, and more than 9
	// digits on either side, so atoi cannot overflow. For example, "42962.3" gives 42962 and 3,
	// while "12." and ".5" are refused.
	if (whole == 0 || whole > 9 || part > 9 || (dot && part == 0) || strspn(text, "0123456789") != whole ||
	    (dot && strspn(dot + 1, "0123456789") != part))
		return false;
	*build = atoi(text);
	*nano = dot ? atoi(dot + 1) : 0;
	return true;
}

// The verdict of a firmware object at build.nano: 0 with a verdict (0-3), -1 no
// usable timeline.
Expect Timeline(json_object *fw, int build, int nano, int *verdict)
{
	Expect e;
	json_object *changes = Member(fw, SZK_DISK_COMPATIBILITY_ZMS_VER, json_type_array);
	json_object *intervals = Member(fw, SZK_DISK_COMPATIBILITY_INTERVAL, json_type_array);
	size_t n = changes ? json_object_array_length(changes) : 0;
	size_t m = intervals ? json_object_array_length(intervals) : 0;
	// One more interval than change points is needed. The n == 0 && m == 0 case also fails the
	// second test.
	if ((n == 0 && m == 0) || m != n + 1) {
		e.value = -1;
		return e;
	}
	// When build.nano comes before none of the change points, the last interval applies.
	size_t index = n;
	// Takes the first change point in array order that lies after build.nano, without assuming the
	// array is sorted. For example, with changes ["100","200.5"] and build 200, nano 4, entry 1 is
	// the first later point, so intervals[1] gives the verdict. Entries that are not strings are
	// skipped.
	for (size_t i = 0; i < n; ++i) {
		json_object *entry = json_object_array_get_idx(changes, i);
		if (!json_object_is_type(entry, json_type_string))
			continue;
		int b = 0, v = 0;
		if (!PlainVersion(json_object_get_string(entry), &b, &v)) {
			// A change point that is not a plain version makes the expectation unknown, since the
			// reader may still parse it.
			e.known = false;
			return e;
		}
		if (build < b || (build == b && nano < v)) {
			index = i;
			break;
		}
	}
	// A missing or non-string compatibility text gives ERROR; any string other than the two known
	// words gives UNVERIFIED.
	json_object *text = Member(json_object_array_get_idx(intervals, index), SZK_DISK_COMPATIBILITY,
				   json_type_string);
	*verdict = !text				      ? DISK_COMPATIBILITY_ERROR
		   : !strcmp(json_object_get_string(text), "support")     ? DISK_COMPATIBILITY_SUPPORT
		   : !strcmp(json_object_get_string(text), "not_support") ? DISK_COMPATIBILITY_NOT_SUPPORT
									      : DISK_COMPATIBILITY_UNVERIFIED;
	return e;
}

// The model's object: its own key, else the first key that as a pattern matches.
json_object *ModelObject(json_object *info, const char *model)
{
	// An exact key wins before any pattern is tried. Patterns are then tried in the object's key
	// order, and keys that fail to compile are skipped.
	json_object *found = Member(info, model, json_type_object);
	if (found)
		return found;
	json_object_object_foreach(info, key, value)
	{
		// Keys that could take long to match are no patterns.
		if (!json_object_is_type(value, json_type_object) || !quorhw::disk::PatternAffordable(key))
			continue;
		regex_t re;
		if (regcomp(&re, key, REG_EXTENDED | REG_ICASE | REG_NOSUB) != 0)
			continue;
		bool match = regexec(&re, model, 0, nullptr, 0) == 0;
		regfree(&re);
		if (match)
			return value;
	}
	return nullptr;
}

Expect Verdict(json_object *root, const char *model, const char *firmware, int build, int nano)
{
	Expect e;
	json_object *info = Member(root, SZK_DISK_COMPATIBILITY_INFO, json_type_object);
	if (!info)
		return e; // 0
	// A model with no matching object is expected to be UNVERIFIED, whereas a missing info object
	// expects 0.
	json_object *modelObj = ModelObject(info, model);
	if (!modelObj) {
		e.value = DISK_COMPATIBILITY_UNVERIFIED;
		return e;
	}
	// The model's own firmware key comes first, then the default firmware entry. A firmware
	// timeline with no usable intervals also expects 0.
	json_object *fw = Member(modelObj, firmware, json_type_object);
	if (!fw)
		fw = Member(modelObj, SZK_DISK_COMPATIBILITY_DEFAULT_FW, json_type_object);
	if (!fw)
		return e;
	int verdict = 0;
	Expect t = Timeline(fw, build, nano, &verdict);
	e.known = t.known;
	e.value = t.value == 0 ? verdict : 0;
	return e;
}

// The newest firmware; *out filled only for 1.
Expect Latest(json_object *root, const char *model, DiskLatestFirmware *out)
{
	Expect e;
	json_object *info = Member(root, SZK_DISK_COMPATIBILITY_INFO, json_type_object);
	if (!info) {
		e.value = -1;
		return e;
	}
	json_object *modelObj = ModelObject(info, model);
	if (!modelObj)
		return e;
	const char *latestKey = nullptr;
	json_object *latest = nullptr;
	int64_t latestBuild = 0;
	json_object_object_foreach(modelObj, key, fw)
	{
		// The default firmware entry is never a candidate for the newest firmware.
		if (!strcmp(key, SZK_DISK_COMPATIBILITY_DEFAULT_FW))
			continue;
		json_object *build = Member(fw, SZK_DISK_COMPATIBILITY_FW_BUILD, json_type_int);
		if (!build)
			continue;
		int64_t b = json_object_get_int64(build);
		// A build outside int32 leaves the outcome to the reader, so the expectation becomes
		// unknown.
		if (b < INT32_MIN || b > INT32_MAX) {
			e.known = false;
			return e;
		}
		// Strictly greater, so on equal builds the first in key order stays.
		if (!latest || b > latestBuild) {
			latestKey = key;
			latest = fw;
			latestBuild = b;
		}
	}
	if (!latest)
		return e;
	json_object *bin = Member(latest, SZK_DISK_COMPATIBILITY_FIRM_BIN, json_type_string);
	// A newest firmware without a firmware-binary string gives -1, not 0.
	if (!bin) {
		e.value = -1;
		return e;
	}
	// Zeroing first makes the reserved fields and padding 0, so the whole struct can be compared
	// with memcmp against the reader's result.
	memset(out, 0, sizeof(*out));
	snprintf(out->firmware, sizeof(out->firmware), "%s", latestKey);
	snprintf(out->firm_bin, sizeof(out->firm_bin), "%s", json_object_get_string(bin));
	out->fw_buildnumber = static_cast<int32_t>(latestBuild);
	e.value = 1;
	return e;
}

// Every member through both getters, with a buffer of exactly len bytes.
void CheckGetters(json_object *obj, int len, int *budget)
{
	if (!json_object_is_type(obj, json_type_object))
		return;
	json_object_object_foreach(obj, key, value)
	{
		// The budget is shared across all calls, so at most 256 members are checked per input.
		if (--*budget < 0)
			return;
		// At least one byte is allocated so that len 0 still has a real buffer, which must stay
		// untouched.
		std::unique_ptr<char[]> buf(new char[len ? len : 1]);
		memset(buf.get(), 'X', len ? len : 1);
		int r = QUORJsonStringGet(obj, key, buf.get(), len);
		if (json_object_is_type(value, json_type_string)) {
			FUZZ_CHECK(r == 0);
			if (len > 0) {
				const char *text = json_object_get_string(value);
				// Expects the text cut to len - 1 bytes, or at its first NUL, then terminated. For
				// example, len 4 with "support" gives "sup".
				size_t want = strnlen(text, static_cast<size_t>(len) - 1);
				FUZZ_CHECK(strnlen(buf.get(), len) == want);
				FUZZ_CHECK(memcmp(buf.get(), text, want) == 0);
			} else {
				FUZZ_CHECK(buf[0] == 'X');
			}
		} else {
			// Another type counts as missing and leaves the buffer alone.
			FUZZ_CHECK(r == -1);
			for (int i = 0; i < len; ++i)
				FUZZ_CHECK(buf[i] == 'X');
		}
		// The sentinel is the address of the unique_ptr itself. It is never dereferenced; it only
		// shows whether the output pointer was written.
		json_object *const untouched = reinterpret_cast<json_object *>(&buf);
		json_object *array = untouched;
		r = QUORJsonArrayGet(obj, key, &array);
		if (json_object_is_type(value, json_type_array))
			FUZZ_CHECK(r == 0 && array == value);
		else
			FUZZ_CHECK(r == -1 && array == untouched);
	}
	// A key that is not there (the input may hold any key, this one too).
	char one = 'X';
	if (!json_object_object_get_ex(obj, "\x01missing", nullptr))
		FUZZ_CHECK(QUORJsonStringGet(obj, "\x01missing", &one, 1) == -1 && one == 'X');
}

void CheckVersionFile(const std::string &text)
{
	fuzz::MakeParents(SZF_DISK_COMPATIBILITY_VERSION);
	fuzz::WriteFile(SZF_DISK_COMPATIBILITY_VERSION, text);
	char base[16], nano[16];
	// The reference counts the file as present only when both keys read with at least one
	// character.
	bool present = QLIBCFileGetKeyValue(SZF_DISK_COMPATIBILITY_VERSION, "base", base, sizeof(base), 0) > 0 &&
		       QLIBCFileGetKeyValue(SZF_DISK_COMPATIBILITY_VERSION, "nano", nano, sizeof(nano), 0) > 0;
	int b = -7, n = -7;
	int r = QUORDiskCompatibilityVersionGet(&b, &n);
	if (!present) {
		FUZZ_CHECK(r == -1 && b == -7 && n == -7);
		return;
	}
	FUZZ_CHECK(r == 0);
	int wb = 0, wn = 0;
	// Only plain integers without a dot are compared. The swapped arguments on the nano line reuse
	// wn to receive the whole part.
	if (PlainVersion(base, &wb, &wn) && !strchr(base, '.'))
		FUZZ_CHECK(b == wb);
	if (PlainVersion(nano, &wn, &wb) && !strchr(nano, '.'))
		FUZZ_CHECK(n == wn);
}

// Cuts at the first NUL, since the library sees only the text before it.
std::string CText(std::string s)
{
	return s.substr(0, strnlen(s.c_str(), s.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t flags = in.U8();
	// The U32 may wrap to a negative build, and the model compares it the same way.
	const int build = static_cast<int>(in.U32());
	const int nano = in.U8();
	const int len = in.U8() % 80;
	const std::string model = CText(in.Text(48));
	const std::string firmware = CText(in.Text(24));
	const std::string versionFile = in.Text(64);
	const std::string path = fuzz::PrivatePath("qs420_host_v7.db");
	fuzz::WriteFile(path, in.Rest());

	if (flags & 1)
		CheckVersionFile(versionFile);

	// The tree the reader sees: its own bounded load of the same file.
	UniqueJson root = quorhw::disk::CompatibilityDbLoad(path.c_str());

	const int verdict =
		quorhw::disk::CompatibilityVerdictGet(path.c_str(), model.c_str(), firmware.c_str(), build, nano);
	FUZZ_CHECK(verdict >= DISK_COMPATIBILITY_ERROR && verdict <= DISK_COMPATIBILITY_NOT_SUPPORT);
	// A file that does not load is expected to give 0.
	Expect want = root ? Verdict(root.get(), model.c_str(), firmware.c_str(), build, nano) : Expect{};
	if (want.known)
		FUZZ_CHECK(verdict == want.value);

	DiskLatestFirmware got, expected;
	// Every byte is set to 'X', so any result other than 1 must leave got byte-for-byte unchanged.
	memset(&got, 'X', sizeof(got));
	memset(&expected, 'X', sizeof(expected));
	const DiskLatestFirmware untouched = got;
	int r = QUORDiskLatestFirmwareGet(model.c_str(), path.c_str(), &got);
	FUZZ_CHECK(r >= -1 && r <= 1);
	if (r == 1) {
		FUZZ_CHECK(strnlen(got.firmware, sizeof(got.firmware)) < sizeof(got.firmware));
		FUZZ_CHECK(strnlen(got.firm_bin, sizeof(got.firm_bin)) < sizeof(got.firm_bin));
		FUZZ_CHECK(got.reserved1 == 0 && got.reserved2 == 0);
	} else {
		FUZZ_CHECK(memcmp(&got, &untouched, sizeof(got)) == 0);
	}
	// With no tree, the latest-firmware lookup is expected to give -1.
	want = root ? Latest(root.get(), model.c_str(), &expected) : Expect{true, -1};
	if (want.known) {
		FUZZ_CHECK(r == want.value);
		if (r == 1)
			FUZZ_CHECK(memcmp(&got, &expected, sizeof(got)) == 0);
	}

	if (!root)
		return 0;
	int budget = 256;
	CheckGetters(root.get(), len, &budget);
	json_object *info = Member(root.get(), SZK_DISK_COMPATIBILITY_INFO, json_type_object);
	CheckGetters(info, len, &budget);
	json_object *modelObj = info ? ModelObject(info, model.c_str()) : nullptr;
	if (!modelObj)
		return 0;
	CheckGetters(modelObj, len, &budget);
	char version[32];
	// This is the same build.nano that Timeline is given, formatted for the reader. A negative
	// build gives a text such as "-5.3".
	snprintf(version, sizeof(version), "%d.%d", build, nano);
	// Every firmware entry is checked, including the default one. Entries that are not objects get
	// only the getter checks.
	json_object_object_foreach(modelObj, key, fw)
	{
		(void)key;
		CheckGetters(fw, len, &budget);
		if (!json_object_is_type(fw, json_type_object))
			continue;
		int v = -7;
		r = QUORDiskCompatibilityTimelineGet(fw, version, &v);
		int wantVerdict = -7;
		Expect t = Timeline(fw, build, nano, &wantVerdict);
		FUZZ_CHECK(r == 0 || r == -1);
		// A failed timeline lookup must leave v at its marker value.
		if (r == -1)
			FUZZ_CHECK(v == -7);
		else
			FUZZ_CHECK(v >= 0 && v <= 3);
		if (t.known) {
			FUZZ_CHECK(r == t.value);
			if (r == 0)
				FUZZ_CHECK(v == wantVerdict);
		}
	}
	return 0;
}
