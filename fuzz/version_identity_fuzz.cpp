// VERSION identity readers (patch directory, installed root) and the dotted
// version comparison.
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "fuzz_support.h"
#include "qlibc/keyvalue.h"
#include "updater.h"

namespace {

// Sentinel stored in err before each identity call; a success must leave it at 77, so any write to
// err on that path shows up.
constexpr int kUntouched = 77;
// Byte pattern the identity record is filled with before the call, so AllFill can prove a failing
// call wrote nothing into it.
constexpr unsigned char kFill = 0xA5;

bool AllFill(const void *p, size_t n)
{
	const auto *b = static_cast<const unsigned char *>(p);
	for (size_t i = 0; i < n; ++i)
		if (b[i] != kFill)
			return false;
	return true;
}

// True when a NUL lies within the first size bytes, i.e. the field is a complete C string inside
// its array.
bool Terminated(const char *field, size_t size)
{
	return strnlen(field, size) < size;
}

// One key read into a buffer of the reader's size.
struct Value {
	int ret;
	std::string text;
};

// Reads with a buffer of exactly len bytes; text is the buffer up to its first NUL, kept only when
// ret is at least 1 and empty otherwise.
Value Read(const std::string &path, const char *key, int len)
{
	std::string buf(len, '\0');
	int ret = QLIBCFileGetKeyValue(path.c_str(), key, buf.data(), len, 0);
	return {ret, ret >= 1 ? std::string(buf.c_str()) : std::string()};
}

// A decimal value as the record holds it; false when it does not fit the type.
bool Number(const std::string &text, long long lo, long long hi, long long *out)
{
	// strtoll only sets errno on overflow, so a stale ERANGE would reject a valid number. Text
	// with no leading digits yields 0 and is accepted, so "abc" counts as 0.
	errno = 0;
	long long v = strtoll(text.c_str(), nullptr, 10);
	if (errno == ERANGE || v < lo || v > hi)
		return false;
	*out = v;
	return true;
}

void RemovePath(const std::string &path)
{
	if (unlink(path.c_str()) != 0)
		rmdir(path.c_str());
}

// Compares only when the text fits 64 bits; sizes past that range are left unchecked.
void CheckNumber(const std::string &text, int64_t got)
{
	long long want;
	if (Number(text, INT64_MIN, INT64_MAX, &want))
		FUZZ_CHECK(got == want);
}

// A VERSION of at most 64 KiB whose lines (newline not counted) are at most
// 256 bytes; anything else is no VERSION file.
bool VersionFits(const std::string &text)
{
	// A final line without a newline is measured up to the end of the text; for example one
	// 257-byte line anywhere makes the whole text unfit.
	if (text.size() > 64 * 1024)
		return false;
	size_t start = 0;
	while (start < text.size()) {
		size_t end = text.find('\n', start);
		if (end == std::string::npos)
			end = text.size();
		if (end - start > 256)
			return false;
		start = end + 1;
	}
	return true;
}

void Patch(fuzz::Bytes &in)
{
	// Kinds 0 to 4 write the text as a plain file, 5 writes it and then sets mode 0044, 6 puts a
	// directory at the VERSION path, 7 leaves no file.
	int kind = in.U8() % 8;
	std::string text = in.Rest();
	std::string dir = fuzz::PrivatePath("patch");
	std::string path = dir + "/VERSION";
	mkdir(dir.c_str(), 0755);
	// Clears the previous run's VERSION, whether file or directory, so the mkdir for kind 6
	// succeeds and kind 7 really has no file.
	RemovePath(path);
	if (kind == 6)
		FUZZ_CHECK(mkdir(path.c_str(), 0755) == 0);
	else if (kind != 7)
		fuzz::WriteFile(path, text);
	if (kind == 5)
		chmod(path.c_str(), 0044); // readable by root, yet the owner bit is off

	PatchIdentity p;
	memset(&p, kFill, sizeof(p));
	int err = kUntouched;
	int ret = UPDTGetPatchIdentity(dir.c_str(), &p, &err);
	FUZZ_CHECK(ret == 0 || ret == -1);

	// Unreadable, absent, empty or oversized VERSION files all fail with err 7 before anything is
	// written into the record.
	if (kind >= 5 || text.empty() || !VersionFits(text)) {
		FUZZ_CHECK(ret == -1 && err == 7 && AllFill(&p, sizeof(p)));
		return;
	}
	// A missing unique is the only failure reported as err 9.
	if (Read(path, "unique", 129).ret < 1) {
		FUZZ_CHECK(ret == -1 && err == 9 && AllFill(&p, sizeof(p)));
		return;
	}
	// len is the buffer size handed to the reader, terminator included; only productversion may be
	// missing.
	const struct {
		const char *key;
		int len;
		bool optional;
	} keys[] = {
		{"majorversion", 5, false},	      {"minorversion", 5, false},	{"buildphase", 17, false},
		{"productversion", 33, true},	      {"buildnumber", 9, false},	{"extractsize", 128, false},
		{"packageextractsize", 128, false}, {"indexdbextractsize", 128, false}, {"quorhdpackimgextractsize", 128, false},
	};
	// Keys are read in table order; the first missing required key ends the check with err 7.
	Value v[9];
	for (int i = 0; i < 9; ++i) {
		v[i] = Read(path, keys[i].key, keys[i].len);
		if (v[i].ret < 1 && !keys[i].optional) {
			// A refused read leaves no part of the record filled.
			FUZZ_CHECK(ret == -1 && err == 7 && AllFill(&p, sizeof(p)));
			return;
		}
	}
	FUZZ_CHECK(Terminated(p.unique, sizeof(p.unique)) && Terminated(p.productversion, sizeof(p.productversion)));
	FUZZ_CHECK(p.unique == Read(path, "unique", 129).text);
	FUZZ_CHECK(p.productversion == v[3].text);
	long long major = 0, minor = 0, phase = 0, build = 0;
	FUZZ_CHECK(Number(v[0].text, INT32_MIN, INT32_MAX, &major) && p.major == major);
	FUZZ_CHECK(Number(v[1].text, INT32_MIN, INT32_MAX, &minor) && p.minor == minor);
	// A phase past 32 bits has no value the rule fixes.
	if (Number(v[2].text, INT32_MIN, INT32_MAX, &phase))
		FUZZ_CHECK(p.buildphase == phase);
	FUZZ_CHECK(Number(v[4].text, INT32_MIN, INT32_MAX, &build) && p.buildnumber == build);
	// The version packs major and the last two digits of minor: major 7, minor 2 gives 702; minor
	// 123 gives 723.
	FUZZ_CHECK(p.version == major * 100 + minor % 100);
	CheckNumber(v[5].text, p.extractsize);
	CheckNumber(v[6].text, p.packageextractsize);
	CheckNumber(v[7].text, p.indexdbextractsize);
	CheckNumber(v[8].text, p.quorhdpackimgextractsize);
	// A zero build or a version below 100 is rejected with err 7 even though the record was
	// filled; every other record succeeds with err untouched.
	if (build == 0 || p.version < 100)
		FUZZ_CHECK(ret == -1 && err == 7);
	else
		FUZZ_CHECK(ret == 0 && err == kUntouched);
}

void System(fuzz::Bytes &in)
{
	// Bit 1 leaves out quorinfo.conf and bit 2 leaves out VERSION.
	int flags = in.U8();
	std::string settingsText = in.Text(255);
	std::string versionText = in.Rest();
	std::string root = fuzz::PrivatePath("root");
	std::string settings = root + "/etc.defaults/quorinfo.conf";
	std::string version = root + "/etc.defaults/VERSION";
	fuzz::MakeParents(settings);
	RemovePath(settings);
	RemovePath(version);
	if (!(flags & 1))
		fuzz::WriteFile(settings, settingsText);
	if (!(flags & 2))
		fuzz::WriteFile(version, versionText);

	SystemIdentity s;
	memset(&s, kFill, sizeof(s));
	int err = kUntouched;
	int ret = UPDTGetSystemIdentity(root.c_str(), &s, &err);
	FUZZ_CHECK(ret == 0 || ret == -1);

	// The root's unique comes from the settings file, not from VERSION; without it the call fails
	// with err 8.
	Value unique = Read(settings, "unique", 129);
	if (unique.ret < 1) {
		FUZZ_CHECK(ret == -1 && err == 8 && AllFill(&s, sizeof(s)));
		return;
	}
	const struct {
		const char *key;
		int len;
		bool optional;
	} keys[] = {
		{"majorversion", 5, false},   {"minorversion", 5, false}, {"buildphase", 17, false},
		{"productversion", 33, true}, {"buildnumber", 9, false},
	};
	// The installed VERSION is read without the extract sizes; a missing required key fails with
	// err 6.
	Value v[5];
	for (int i = 0; i < 5; ++i) {
		v[i] = Read(version, keys[i].key, keys[i].len);
		if (v[i].ret < 1 && !keys[i].optional) {
			FUZZ_CHECK(ret == -1 && err == 6 && AllFill(&s, sizeof(s)));
			return;
		}
	}
	Value os = Read(settings, "os_name", 9);
	FUZZ_CHECK(Terminated(s.unique, sizeof(s.unique)) && Terminated(s.productversion, sizeof(s.productversion)) &&
		   Terminated(s.os_name, sizeof(s.os_name)));
	FUZZ_CHECK(s.unique == unique.text);
	// An absent or empty os_name is reported as "ZMS".
	FUZZ_CHECK(s.os_name == (os.text.empty() ? std::string("ZMS") : os.text));
	FUZZ_CHECK(s.productversion == v[3].text);
	long long major = 0, minor = 0, phase = 0, build = 0;
	FUZZ_CHECK(Number(v[0].text, INT32_MIN, INT32_MAX, &major) && s.major == major);
	FUZZ_CHECK(Number(v[1].text, INT32_MIN, INT32_MAX, &minor) && s.minor == minor);
	// A phase past 32 bits has no value the rule fixes.
	if (Number(v[2].text, INT32_MIN, INT32_MAX, &phase))
		FUZZ_CHECK(s.buildphase == phase);
	FUZZ_CHECK(Number(v[4].text, INT32_MIN, INT32_MAX, &build) && s.buildnumber == build);
	FUZZ_CHECK(s.version == major * 100 + minor % 100);
	// Same acceptance rule as the patch record, but the rejection code is 6.
	if (build == 0 || s.version < 100)
		FUZZ_CHECK(ret == -1 && err == 6);
	else
		FUZZ_CHECK(ret == 0 && err == kUntouched);
}

// The component's worth as the rule gives it; false when its number does not
// fit 32 bits (the rule leaves that open).
bool Worth(const std::string &c, long long *out)
{
	// A component without leading digits scores 0 unless it is alpha, beta or rc in any case, so
	// "rc" < "0" < "1"; "1rc" still scores 1.
	long long v;
	if (!Number(c, INT32_MIN, INT32_MAX, &v))
		return false;
	if (v == 0) {
		if (strcasecmp(c.c_str(), "alpha") == 0)
			v = -30;
		else if (strcasecmp(c.c_str(), "beta") == 0)
			v = -20;
		else if (strcasecmp(c.c_str(), "rc") == 0)
			v = -10;
	}
	*out = v;
	return true;
}

// The comparison, component by component on the first 31 characters; false
// when a component's worth is left open.
bool Compare(const std::string &a0, const std::string &b0, int *out)
{
	// An empty text ranks below any non-empty one; two empty texts fall into the loop and compare
	// equal.
	if (a0.empty() != b0.empty()) {
		*out = a0.empty() ? -1 : 1;
		return true;
	}
	// Only the first 31 characters take part, so texts differing past that compare equal.
	std::string a = a0.substr(0, 31), b = b0.substr(0, 31);
	size_t pa = 0, pb = 0;
	for (;;) {
		size_t ea = a.find('.', pa), eb = b.find('.', pb);
		long long va, vb;
		if (!Worth(a.substr(pa, ea == std::string::npos ? std::string::npos : ea - pa), &va) ||
		    !Worth(b.substr(pb, eb == std::string::npos ? std::string::npos : eb - pb), &vb))
			return false;
		if (va != vb) {
			*out = va > vb ? 1 : -1;
			return true;
		}
		// A side has more only when a dot is followed by at least one more character.
		bool aMore = ea != std::string::npos && ea + 1 < a.size();
		bool bMore = eb != std::string::npos && eb + 1 < b.size();
		// Example: "1.2" against "1.2.0" gives -1 here, since a has no more and b does.
		if (!aMore) {
			*out = bMore ? -1 : 0;
			return true;
		}
		// b reached its end with no dot while a continues, so a is greater. A trailing dot on b
		// keeps the loop going, and b's next component is the empty string, worth 0.
		if (eb == std::string::npos) {
			*out = 1;
			return true;
		}
		pa = ea + 1;
		pb = eb + 1;
	}
}

void CompareStrings(fuzz::Bytes &in)
{
	// Bit 1 passes a null first string and bit 2 a null second one.
	int flags = in.U8();
	// The c_str copy cuts each text at its first NUL, matching what the C function sees.
	std::string a = in.Text(48).c_str();
	std::string b = in.Rest().substr(0, 48).c_str();
	const char *pa = (flags & 1) ? nullptr : a.c_str();
	const char *pb = (flags & 2) ? nullptr : b.c_str();
	int ab = UPDTCompareVersionString(pa, pb);
	int ba = UPDTCompareVersionString(pb, pa);
	FUZZ_CHECK(ab >= -1 && ab <= 1 && ba >= -1 && ba <= 1);
	// Comparing a string with itself gives 0, null included.
	FUZZ_CHECK(UPDTCompareVersionString(pa, pa) == 0);
	if (!pa || !pb) {
		// A null on either side makes the comparison 0 both ways.
		FUZZ_CHECK(ab == 0 && ba == 0);
		return;
	}
	int want;
	// Checked only when every component's worth fits 32 bits.
	if (Compare(a, b, &want))
		FUZZ_CHECK(ab == want);
	// A bare "." ends one side but still pairs with the other's next
	// component, so only texts without a trailing "." are antisymmetric.
	auto trailingDot = [](const std::string &s) {
		std::string t = s.substr(0, 31);
		return !t.empty() && t.back() == '.';
	};
	if (!trailingDot(a) && !trailingDot(b))
		FUZZ_CHECK(ab == -ba);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	// The first byte picks one of three checks; the rest of the input belongs to that check.
	switch (in.U8() % 3) {
	case 0:
		Patch(in);
		break;
	case 1:
		System(in);
		break;
	default:
		CompareStrings(in);
		break;
	}
	return 0;
}
