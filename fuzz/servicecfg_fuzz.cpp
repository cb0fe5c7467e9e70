// Service configuration: any base, override and run-time documents of one
// service, validated, read one by one and merged, queried, and one list set.
#include <cmath>
#include <cstring>
#include <json-c/json.h>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "qlibc/szlist.h"
#include "quorsdk/servicecfg.h"

namespace {

// Every call names this service. kFiles is indexed by file type: 0 is the base, 1 the override and
// 2 the run-time file, the same index used as fileType in the info table rows and as the type of
// QUORServiceCfgRootObjectGetByType.
constexpr const char *kService = "fz";
const std::string kFiles[3] = {"/usr/quor/etc/quorservice.d/fz.cfg", "/usr/quor/etc/quorservice.override/fz.cfg",
			       "/run/quorservice/service/fz.cfg"};

// Releases one json-c reference, so a Json owns exactly the reference it was built from.
struct Put {
	void operator()(json_object *o) const { json_object_put(o); }
};
using Json = std::unique_ptr<json_object, Put>;

struct ListFree {
	void operator()(SzList *l) const { QLIBCSzListFree(l); }
};
using List = std::unique_ptr<SzList, ListFree>;

// One validator rule: key must have type, looked up in the root or, when parent is set, inside
// that child object; a required key that is absent fails the document.
struct Rule {
	const char *key;
	const char *parent;
	json_type type;
	bool required;
};

// The model of the validator's rules, checked in this order; auto_start, init_job_map and
// init_job_map.upstart are the required ones.
const Rule kRules[] = {
	{"service_name", nullptr, json_type_string, false},
	{"user_controllable", nullptr, json_type_string, false},
	{"support_one_click_enable", nullptr, json_type_string, false},
	{"auto_start", nullptr, json_type_string, true},
	{"volume", "required_resource", json_type_array, false},
	{"share", "required_resource", json_type_array, false},
	{"custom", "required_resource", json_type_array, false},
	{"init_job_map", nullptr, json_type_object, true},
	{"upstart", "init_job_map", json_type_array, true},
	{"sysv", "init_job_map", json_type_array, false},
	{"required_quorservice", nullptr, json_type_array, false},
	{"conflict_quorservice", nullptr, json_type_array, false},
	{"firewall_section_map", nullptr, json_type_array, false},
	{"status_hook", nullptr, json_type_string, false},
	{"start_hook", nullptr, json_type_string, false},
	{"stop_hook", nullptr, json_type_string, false},
	{"restart_hook", nullptr, json_type_string, false},
	{"reload_hook", nullptr, json_type_string, false},
	{"display_name", nullptr, json_type_string, false},
	{"skip_bootup_check", nullptr, json_type_string, false},
	{"request_service", nullptr, json_type_array, false},
	{"set_start_on_bootup", nullptr, json_type_string, false},
	{"set_stop_on_bootup", nullptr, json_type_string, false},
};

// Fails at the first broken rule. For example,
// {"auto_start":"yes","init_job_map":{"upstart":["x"]}} passes, while the same document with
// "upstart":[] fails at the empty-array check.
bool Valid(json_object *root)
{
	if (!root)
		return false;
	for (const auto &r : kRules) {
		json_object *parent = root;
		// An absent parent skips its child rule unless that child is required. A missing
		// init_job_map has already failed at its own earlier rule.
		if (r.parent && !json_object_object_get_ex(root, r.parent, &parent)) {
			if (r.required)
				return false;
			continue;
		}
		// For root-level keys parent is the root itself, so a root that is an array or scalar
		// fails here at the first rule.
		if (!json_object_is_type(parent, json_type_object))
			return false;
		json_object *v = nullptr;
		if (!json_object_object_get_ex(parent, r.key, &v)) {
			if (r.required)
				return false;
			continue;
		}
		if (!json_object_is_type(v, r.type))
			return false;
		// Arrays must hold at least one element even when the key is optional.
		if (r.type == json_type_array && json_object_array_length(v) == 0)
			return false;
	}
	return true;
}

// Equal documents; a NaN equals a NaN (json-c's own comparison says no).
bool Eq(json_object *a, json_object *b)
{
	// Two nulls are equal; a null and a document are not.
	if (!a || !b)
		return a == b;
	json_type t = json_object_get_type(a);
	if (t != json_object_get_type(b))
		return false;
	switch (t) {
	case json_type_object: {
		// Equal lengths plus every key of a found in b with an equal value means the key sets
		// match, so one direction suffices.
		if (json_object_object_length(a) != json_object_object_length(b))
			return false;
		json_object_object_foreach(a, key, va)
		{
			json_object *vb = nullptr;
			if (!json_object_object_get_ex(b, key, &vb) || !Eq(va, vb))
				return false;
		}
		return true;
	}
	case json_type_array: {
		size_t n = json_object_array_length(a);
		if (n != json_object_array_length(b))
			return false;
		for (size_t i = 0; i < n; ++i)
			if (!Eq(json_object_array_get_idx(a, i), json_object_array_get_idx(b, i)))
				return false;
		return true;
	}
	case json_type_double: {
		double x = json_object_get_double(a), y = json_object_get_double(b);
		return x == y || (std::isnan(x) && std::isnan(y));
	}
	default:
		return json_object_equal(a, b) == 1;
	}
}


// Null when the file cannot be read or parsed.
Json Parse(const std::string &path)
{
	return Json(json_object_from_file(path.c_str()));
}

// lstat, so a dangling link still counts as present.
bool Exists(const std::string &path)
{
	struct stat st;
	return lstat(path.c_str(), &st) == 0;
}

// The document a read of one file gives, by the rule: the base must parse, be
// an object and validate; the others read as empty when absent or unparsable
// and are removed when they hold no object.
Json Expected(int type, bool *removed)
{
	*removed = false;
	const std::string &path = kFiles[type];
	bool present = Exists(path);
	Json doc(present ? Parse(path) : nullptr);
	// A base that does not validate gives null, and a null base makes the whole merged read null.
	if (type == 0)
		return Valid(doc.get()) ? std::move(doc) : nullptr;
	// An absent or unparsable layer reads as an empty object, not null.
	if (!doc)
		return Json(json_object_new_object());
	// A layer that parses to an array or scalar is expected to be deleted by the reader, and reads
	// as nothing.
	if (!json_object_is_type(doc.get(), json_type_object)) {
		*removed = true;
		return nullptr;
	}
	return doc;
}

// The base comes first, then override, then run-time. Each top-level key of a later layer replaces
// the whole value, with no deep merge: base {"b":{"x":1}} plus override {"b":{"y":2}} gives
// {"b":{"y":2}}.
Json ExpectedMerged(bool removed[3])
{
	removed[0] = removed[1] = removed[2] = false;
	bool dummy;
	Json root = Expected(0, &dummy);
	if (!root)
		return nullptr;
	for (int type : {1, 2}) {
		Json layer = Expected(type, &removed[type]);
		if (!layer)
			continue;
		json_object_object_foreach(layer.get(), key, value)
		{
			// json_object_get adds a reference because the layer is released at the end of each
			// pass.
			json_object_object_add(root.get(), key, json_object_get(value));
		}
	}
	return root;
}

// Copies the list's strings in order.
std::vector<std::string> Items(SzList *l)
{
	std::vector<std::string> v;
	for (int i = 0; i < l->count; ++i)
		v.emplace_back(QLIBCSzListGet(l, i));
	return v;
}

// First info table row of that type, or null. The table ends at a row with a null key.
const ServiceCfgInfoEntry *Row(int type)
{
	for (const ServiceCfgInfoEntry *e = QUORServiceCfgConfigInfoTableGet(); e->key; ++e)
		if (e->type == type)
			return e;
	return nullptr;
}

// The strings of the type's arrays in doc, appended to items without repeats;
// false when a parent is no object.
bool InfoOf(json_object *doc, int type, std::vector<std::string> &items)
{
	// Several rows may share a type and each one contributes. A missing parent skips its row, but
	// a parent that is not an object fails the whole read. Non-array values and non-string
	// elements are skipped.
	for (const ServiceCfgInfoEntry *e = QUORServiceCfgConfigInfoTableGet(); e->key; ++e) {
		if (e->type != type)
			continue;
		json_object *c = doc;
		if (e->parent) {
			if (!json_object_object_get_ex(doc, e->parent, &c))
				continue;
			if (!json_object_is_type(c, json_type_object))
				return false;
		}
		json_object *a = nullptr;
		if (!json_object_object_get_ex(c, e->key, &a) || !json_object_is_type(a, json_type_array))
			continue;
		for (size_t i = 0; i < json_object_array_length(a); ++i) {
			json_object *s = json_object_array_get_idx(a, i);
			if (!json_object_is_type(s, json_type_string))
				continue;
			std::string str = json_object_get_string(s);
			// Duplicates are dropped against every item already gathered, including the "pre" the
			// caller starts with.
			bool seen = false;
			for (const auto &x : items)
				seen |= x == str;
			if (!seen)
				items.push_back(str);
		}
	}
	return true;
}

// A string value as the reader copies it into len bytes; 0 absent, -1 no string.
int StringOf(json_object *doc, const char *key, size_t len, std::string *out)
{
	// Models truncation that leaves room for the terminator: with len 6, "pausedxyz" gives
	// "pause".
	json_object *v = nullptr;
	if (!json_object_object_get_ex(doc, key, &v))
		return 0;
	if (!json_object_is_type(v, json_type_string))
		return -1;
	*out = std::string(json_object_get_string(v)).substr(0, len - 1);
	return 1;
}

void CheckFilesKept(const std::string before[3], const bool existed[3], const bool removed[3])
{
	for (int i = 0; i < 3; ++i) {
		bool exists = false;
		std::string now = fuzz::ReadFile(kFiles[i], &exists);
		// A file the reader removed must be gone. Any other must exist exactly as before with the
		// same bytes, and an absent one must stay absent.
		if (removed[i])
			FUZZ_CHECK(!exists);
		else
			FUZZ_CHECK(exists == existed[i] && now == before[i]);
	}
}

void CheckSet(int type, const std::vector<std::string> &strings)
{
	const ServiceCfgInfoEntry *row = Row(type);
	SzList *l = QLIBCSzListAlloc(512);
	FUZZ_CHECK(l != nullptr);
	for (const auto &s : strings)
		FUZZ_CHECK(QLIBCSzListPush(&l, s.c_str()) >= 0);
	List list(l);
	// A type with no table row is refused.
	if (!row) {
		FUZZ_CHECK(QUORServiceCfgConfigInfoSet(kService, type, l) == -1);
		return;
	}
	const std::string &path = kFiles[row->fileType];
	bool removed;
	Json want = Expected(row->fileType, &removed);
	// A set into a base file that does not validate is refused.
	if (row->fileType == 0 && !want) {
		FUZZ_CHECK(QUORServiceCfgConfigInfoSet(kService, type, l) == -1);
		return;
	}
	// The earlier reads already deleted any non-object layer file, so a layer here is either its
	// object or an empty one.
	FUZZ_CHECK(want && !removed);
	json_object *c = want.get();
	if (row->parent) {
		// A missing parent, or a parent that is not an object, is replaced by a fresh object
		// holding the key.
		if (!json_object_object_get_ex(want.get(), row->parent, &c) || !json_object_is_type(c, json_type_object)) {
			c = json_object_new_object();
			json_object_object_add(want.get(), row->parent, c);
		}
	}
	// The key is deleted first, so an empty list removes it instead of storing an empty array.
	json_object_object_del(c, row->key);
	if (l->count > 0) {
		json_object *a = json_object_new_array();
		for (const auto &s : Items(l))
			json_object_array_add(a, json_object_new_string(s.c_str()));
		json_object_object_add(c, row->key, a);
	}
	FUZZ_CHECK(QUORServiceCfgConfigInfoSet(kService, type, l) == 0);
	// What was set reads back, and nothing else in the file changed.
	Json got = Parse(path);
	FUZZ_CHECK(Eq(got.get(), want.get()));
	struct stat st;
	FUZZ_CHECK(stat(path.c_str(), &st) == 0 && (st.st_mode & 07777) == 0644);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	// Single-bit info types, and keys that include an object, a nested array and a name the
	// documents may lack, so the getter's 0 and -1 answers are reached.
	static const int kTypes[] = {0x1, 0x2, 0x4, 0x8, 0x10, 0x20, 0x40, 0x80, 0x100, 0x200};
	static const char *const kKeys[] = {"auto_start", "pause", "is_package", "display_name",
					    "init_job_map", "custom", "service_name", ""};
	fuzz::Bytes in(data, size);
	uint8_t flags = in.U8();
	int infoType = kTypes[in.U8() % 10];
	// len ranges from 1 to 48, so the buffer always has a byte and short buffers test the cut.
	size_t len = 1 + in.U8() % 48;
	const char *key = kKeys[in.U8() % 8];
	// The documents, NUL apart: base, override, run-time; then the lines to set.
	std::string rest = in.Rest();
	std::string part[4];
	// Splits at up to three NULs into four parts. After the last part, at passes the end so the
	// loop stops, and missing parts stay empty: "a\0b" gives "a", "b", "", "".
	for (int i = 0, at = 0; i < 4 && at <= static_cast<int>(rest.size()); ++i) {
		size_t nul = rest.find('\0', at);
		part[i] = rest.substr(at, nul == std::string::npos ? std::string::npos : nul - at);
		at = nul == std::string::npos ? static_cast<int>(rest.size()) + 1 : static_cast<int>(nul) + 1;
	}

	// Validation of the base text wherever it lies.
	std::string own = fuzz::PrivatePath("base.cfg");
	fuzz::WriteFile(own, part[0]);
	// The validator runs on a private copy, apart from the service's own files.
	int valid = QUORServiceCfgValidate(own.c_str());
	FUZZ_CHECK(valid == (Valid(Parse(own).get()) ? 0 : -1));

	std::string before[3];
	bool existed[3];
	for (int i = 0; i < 3; ++i) {
		// Bits 0 to 2 choose which of the three files exist. The others are unlinked so nothing
		// from an earlier input remains.
		existed[i] = flags >> i & 1;
		if (existed[i]) {
			fuzz::MakeParents(kFiles[i]);
			fuzz::WriteFile(kFiles[i], part[i]);
			before[i] = part[i];
		} else {
			unlink(kFiles[i].c_str());
		}
	}

	// The merged read: later files win key by key; files holding no object go.
	bool removed[3];
	Json want = ExpectedMerged(removed);
	// This read may delete non-object layers, which the per-type reads below then find absent.
	Json merged(QUORServiceCfgRootObjectGet(kService));
	FUZZ_CHECK(Eq(merged.get(), want.get()));
	CheckFilesKept(before, existed, removed);

	// Each file alone.
	for (int type = 0; type < 3; ++type) {
		bool gone;
		Json one = Expected(type, &gone);
		Json got(QUORServiceCfgRootObjectGetByType(kService, type));
		FUZZ_CHECK(Eq(got.get(), one.get()));
		FUZZ_CHECK(!gone || !Exists(kFiles[type]));
	}

	// A string value into exactly len bytes.
	std::unique_ptr<char[]> buf(new char[len]);
	// The fill means a missing terminator shows up in the strnlen check.
	memset(buf.get(), 0x5a, len);
	int rc = QUORServiceCfgStringValueGet(kService, key, buf.get(), static_cast<int>(len));
	std::string str;
	// An invalid base makes the whole configuration unreadable, so the getter must answer -1.
	int wantRc = want ? StringOf(want.get(), key, len, &str) : -1;
	FUZZ_CHECK(rc == wantRc);
	if (rc == 1)
		FUZZ_CHECK(strnlen(buf.get(), len) < len && str == buf.get());

	// Run key, enabled and package tests.
	std::string autoStart, pause;
	int runWant = -1;
	// With 6-byte reads, only five characters are compared, so "pauseX" counts as pause. yes gives
	// 1, or 3 when pause is also yes; no gives 2; pause gives 3; anything else, or no auto_start,
	// gives -1.
	if (want && StringOf(want.get(), "auto_start", 6, &autoStart) == 1) {
		if (StringOf(want.get(), "pause", 6, &pause) != 1)
			pause.clear();
		if (strcasecmp(autoStart.c_str(), "yes") == 0)
			runWant = strcasecmp(pause.c_str(), "yes") == 0 ? 3 : 1;
		else if (strcasecmp(autoStart.c_str(), "no") == 0)
			runWant = 2;
		else if (strcasecmp(autoStart.c_str(), "pause") == 0)
			runWant = 3;
	}
	ServiceRunKey runKey = static_cast<ServiceRunKey>(0);
	rc = QUORServiceCfgServiceRunkeyGet(kService, &runKey);
	FUZZ_CHECK(runWant < 0 ? rc == -1 : rc == 0 && runKey == runWant);
	// Enabled exactly for run keys 1 and 3.
	FUZZ_CHECK(QUORServiceIsEnabled(kService) == (runWant == 1 || runWant == 3));
	std::string package;
	FUZZ_CHECK(QUORServiceIsPackage(kService) ==
		   (want && StringOf(want.get(), "is_package", 32, &package) == 1 && package == "yes"));

	// The list of one info type, appended after what the list held.
	SzList *l = QLIBCSzListAlloc(512);
	FUZZ_CHECK(l && QLIBCSzListPush(&l, "pre") >= 0);
	List list(l);
	std::vector<std::string> items = {"pre"};
	// Success needs a merged document, a table row and object parents.
	bool ok = want && Row(infoType) && InfoOf(want.get(), infoType, items);
	rc = QUORServiceCfgConfigInfoGet(kService, infoType, &l);
	list.release();
	list.reset(l);
	FUZZ_CHECK(rc == (ok ? 0 : -1));
	if (ok)
		FUZZ_CHECK(Items(l) == items);

	if (flags & 8) {
		std::vector<std::string> strings;
		size_t at = 0;
		// Bit 3 sets up to four lines of the fourth part. A final newline adds no empty item, but
		// blank lines in between do.
		while (at < part[3].size() && strings.size() < 4) {
			size_t nl = part[3].find('\n', at);
			strings.push_back(part[3].substr(at, nl == std::string::npos ? std::string::npos : nl - at));
			at = nl == std::string::npos ? part[3].size() : nl + 1;
		}
		CheckSet(infoType, strings);
	}
	return 0;
}
