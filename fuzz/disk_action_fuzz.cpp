// Disk-action rules: two XML rule files of any bytes read alone and as the
// table of a rules directory; action names, build ranges and the model's file
// name. Files that a rules file names beside it (a DTD, an external entity) are
// planted and must never be opened.
#include <cctype>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <string>
#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "quorhw/disk_action.h"
#include <libxml/parser.h>
#include <libxml/xmlerror.h>

namespace {

const char *const kNames[DISK_ACTION_NONE] = {
	"APM_255", "APM_254", "NCQ_OFF", "NCQ_ON", "WD_IDLE_CHECK", "DSLEEP_WCACHE_OFF",
	"WD_IDLE_OFF", "WCACHE_OFF", "HIBERNATION_OFF", "DSLEEP_OFF", "TIMEOUT_15", "TIMEOUT_23",
	"SECERA_OFF", "EPC_OFF", "SCT_OFF", "WCACHE_OFF_DISABLE", "TRIM_OFF", "DZAT_OFF",
	"DSL_OFF", "NCQ_ADJUST", "DUMMY", "START_STOP", "FW_UPGRADE_IN_ZMS_UPGRADE",
};

constexpr const char *kMarker = "PLANTED";
int gWatch = -1;

void Quiet(void *, const char *, ...) {}

// Planted beside the rules files: what a DOCTYPE or an entity would pull in.
void Plant()
{
	fuzz::WriteFile(fuzz::PrivatePath("rules.dtd"),
			"<!ENTITY act \"PLANTED_ACT\">\n<!ATTLIST disk extra_info CDATA \"PLANTED_DEFAULT\">\n"
			"<!ELEMENT disk_control ANY>\n");
	fuzz::WriteFile(fuzz::PrivatePath("ext.txt"), "PLANTED_EXT");
	fuzz::WriteFile(fuzz::PrivatePath("ext.xml"), "<disk model=\"ALL\" extra_info=\"PLANTED_XML\">DUMMY</disk>");
	gWatch = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
	if (gWatch < 0)
		abort();
	for (const char *name : {"rules.dtd", "ext.txt", "ext.xml"})
		if (inotify_add_watch(gWatch, fuzz::PrivatePath(name).c_str(), IN_OPEN | IN_ACCESS) < 0)
			abort();
}

bool PlantedOpened()
{
	alignas(inotify_event) char buf[4096];
	bool opened = false;
	while (read(gWatch, buf, sizeof(buf)) > 0)
		opened = true;
	return opened;
}

bool Terminated(const char *field)
{
	return memchr(field, '\0', QUOR_DISK_ACTION_FIELD_SIZE) != nullptr;
}

// Every record read: texts end inside their fields, a known action under its
// own spelling, and nothing that only a planted file holds.
void CheckTable(const DiskActionTable &t, bool markerInInput)
{
	FUZZ_CHECK(t.count >= 0);
	FUZZ_CHECK(t.count == 0 || t.array);
	for (int i = 0; i < t.count; ++i) {
		const DiskActionRecord &r = t.array[i];
		for (const char *f : {r.model, r.firmware, r.serial, r.action_name, r.eunit, r.version, r.vendor,
				      r.adaptercard, r.extra_info}) {
			FUZZ_CHECK(Terminated(f));
			if (!markerInInput)
				FUZZ_CHECK(!strstr(f, kMarker));
		}
		FUZZ_CHECK(r.action >= 0 && r.action < DISK_ACTION_NONE);
		FUZZ_CHECK(strcmp(r.action_name, kNames[r.action]) == 0);
		FUZZ_CHECK(r.internal == 0 || r.internal == 1);
	}
}

std::vector<DiskActionRecord> Records(const DiskActionTable &t)
{
	return std::vector<DiskActionRecord>(t.array, t.array + (t.array ? t.count : 0));
}

bool Same(const std::vector<DiskActionRecord> &a, const DiskActionRecord *b, size_t n)
{
	return a.size() <= n && (a.empty() || memcmp(a.data(), b, a.size() * sizeof(DiskActionRecord)) == 0);
}

struct Table {
	DiskActionTable t = {};
	~Table() { QUORDiskParseEnumFree(&t); }
};

void CheckAction(const std::string &name, int len)
{
	std::unique_ptr<char[]> buf(new char[len ? len : 1]);
	memset(buf.get(), 'X', len ? len : 1);
	int code = -7;
	int r = QUORDiskParseAction(name.c_str(), &code, buf.get(), len);
	int want = DISK_ACTION_NONE;
	for (int i = 0; i < DISK_ACTION_NONE; ++i)
		if (strcasecmp(name.c_str(), kNames[i]) == 0)
			want = i;
	if (len <= 0) {
		FUZZ_CHECK(r == -1);
		return;
	}
	if (want == DISK_ACTION_NONE) {
		FUZZ_CHECK(r == -1 && code == DISK_ACTION_NONE);
		for (int i = 0; i < len; ++i)
			FUZZ_CHECK(buf[i] == 'X');
		return;
	}
	FUZZ_CHECK(r == 0 && code == want);
	FUZZ_CHECK(strnlen(buf.get(), len) < static_cast<size_t>(len));
	FUZZ_CHECK(std::string(buf.get()) == std::string(kNames[want]).substr(0, len - 1));
}

// 1 or 0 where every range is plain "a-b" (or "a-$" last); -1 unknown.
int WantBuild(unsigned build, const std::string &ranges)
{
	std::vector<std::string> parts;
	size_t begin = 0;
	for (size_t comma; (comma = ranges.find(',', begin)) != std::string::npos; begin = comma + 1)
		parts.push_back(ranges.substr(begin, comma - begin));
	parts.push_back(ranges.substr(begin));
	int result = 0;
	for (size_t i = 0; i < parts.size(); ++i) {
		const std::string &p = parts[i];
		if (p.empty())
			continue;
		size_t dash = p.find('-');
		if (dash == 0 || dash == std::string::npos || dash > 9 ||
		    strspn(p.c_str(), "0123456789") != dash)
			return -1;
		unsigned low = static_cast<unsigned>(std::stoul(p.substr(0, dash)));
		std::string rest = p.substr(dash + 1);
		if (rest == "$") {
			if (i + 1 == parts.size() && build >= low)
				result = 1;
			continue;
		}
		if (rest.empty() || rest.size() > 9 || strspn(rest.c_str(), "0123456789") != rest.size())
			return -1;
		unsigned high = static_cast<unsigned>(std::stoul(rest));
		if (low <= build && build <= high)
			result = 1;
	}
	return result;
}

// The model in the format: "%s" once, "%%" as "%", nothing else; "" refused.
bool Expand(const std::string &format, const std::string &model, std::string *out)
{
	int strings = 0;
	out->clear();
	for (size_t i = 0; i < format.size(); ++i) {
		if (format[i] != '%') {
			*out += format[i];
			continue;
		}
		if (i + 1 < format.size() && format[i + 1] == '%')
			*out += '%';
		else if (i + 1 < format.size() && format[i + 1] == 's' && ++strings)
			*out += model;
		else
			return false;
		++i;
	}
	return strings == 1;
}

void CheckModelName(const std::string &format, const std::string &lower, int len)
{
	std::unique_ptr<char[]> buf(new char[len]);
	int r = QUORDiskDbModelReplaceName(format.c_str(), buf.get(), len);
	std::string want;
	if (!Expand(format, lower, &want)) {
		FUZZ_CHECK(r == -1);
		return;
	}
	FUZZ_CHECK(r == 0);
	FUZZ_CHECK(strnlen(buf.get(), len) < static_cast<size_t>(len));
	FUZZ_CHECK(std::string(buf.get()) == want.substr(0, len - 1));
}

// Whether the text parses as a document that has a document type: one may
// declare entities, so a rules file with one is refused.
bool HasDocumentType(const std::string &text)
{
	xmlDoc *doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
				    XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
	const bool has = doc && (doc->intSubset || doc->extSubset);
	xmlFreeDoc(doc);
	return has;
}

std::string CText(const std::string &s)
{
	return s.substr(0, strnlen(s.c_str(), s.size()));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	// A broken rules file would flood the run log with the parser's errors.
	xmlSetGenericErrorFunc(nullptr, Quiet);
	Plant();
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t flags = in.U8();
	const unsigned build = in.U32();
	const int len = in.U8() % 40;
	const std::string action = CText(in.Text(32));
	const std::string ranges = CText(in.Text(40));
	const std::string format = CText(in.Text(32));
	std::string model = in.Text(16);
	// Plain names only: the lower case of anything else is not the model's to say.
	for (char &c : model)
		if (!isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-')
			c = 'x';
	if (model.empty())
		model = "QS420";
	std::string lower = model;
	for (char &c : lower)
		c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
	// The default file, then after a NUL the model's file.
	std::string rest = in.Rest();
	const bool markerInInput = rest.find(kMarker) != std::string::npos;
	size_t nul = rest.find('\0');
	const std::string first = rest.substr(0, nul);
	const std::string second = nul == std::string::npos ? "" : rest.substr(nul + 1);

	const std::string dir = fuzz::PrivateDir() + "/";
	const std::string defaultFile = dir + SZ_DISK_ACTION_DEFAULT_FILE;
	const std::string customFile = dir + lower + "_diskaction_custom.xml";
	fuzz::WriteFile(defaultFile, first);
	fuzz::WriteFile(customFile, second);
	fuzz::MakeParents("/etc.defaults/quorinfo.conf");
	fuzz::WriteFile("/etc.defaults/quorinfo.conf", "upnpmodelname=" + model + "\n");

	CheckAction(action, len);
	const int wantBuild = WantBuild(build, ranges);
	const int gotBuild = QUORDiskActionBuildMatch(build, ranges.c_str());
	FUZZ_CHECK(gotBuild == 0 || gotBuild == 1);
	if (wantBuild >= 0)
		FUZZ_CHECK(gotBuild == wantBuild);
	CheckModelName(format, lower, len + 1);

	// Each file alone, then the model's file behind the default one.
	const char *xpath = (flags & 2) ? SZ_DISK_ACTION_XPATH_CUSTOM : SZ_DISK_ACTION_XPATH_DEFAULT;
	const int optional = flags & 1;
	Table one;
	int r = QUORDiskParseEnum(defaultFile.c_str(), &one.t, xpath, optional);
	FUZZ_CHECK(r == 0 || r == -1);
	if (optional)
		FUZZ_CHECK(r == 0);
	if (r != 0)
		FUZZ_CHECK(one.t.array == nullptr);
	CheckTable(one.t, markerInInput);
	if (r == 0 && one.t.count > 0)
		FUZZ_CHECK(!HasDocumentType(first));
	const std::vector<DiskActionRecord> before = Records(one.t);
	r = QUORDiskParseEnum(customFile.c_str(), &one.t, SZ_DISK_ACTION_XPATH_CUSTOM, 1);
	FUZZ_CHECK(r == 0);
	CheckTable(one.t, markerInInput);
	FUZZ_CHECK(one.t.count >= static_cast<int>(before.size()));
	FUZZ_CHECK(Same(before, one.t.array, one.t.count));

	if (flags & 4) {
		// The directory's table is the default rules, then the model's.
		Table alone, custom, loaded;
		const int rd = QUORDiskParseEnum(defaultFile.c_str(), &alone.t, SZ_DISK_ACTION_XPATH_DEFAULT, 0);
		FUZZ_CHECK(QUORDiskParseEnum(customFile.c_str(), &custom.t, SZ_DISK_ACTION_XPATH_CUSTOM, 1) == 0);
		r = QUORDiskActionTableLoad(dir.c_str(), &loaded.t);
		FUZZ_CHECK(r == rd);
		if (r != 0) {
			FUZZ_CHECK(loaded.t.array == nullptr);
		} else {
			CheckTable(loaded.t, markerInInput);
			std::vector<DiskActionRecord> want = Records(alone.t);
			const std::vector<DiskActionRecord> more = Records(custom.t);
			want.insert(want.end(), more.begin(), more.end());
			FUZZ_CHECK(loaded.t.count == static_cast<int>(want.size()));
			FUZZ_CHECK(Same(want, loaded.t.array, loaded.t.count));
		}
	}
	FUZZ_CHECK(!PlantedOpened());
	unlink(customFile.c_str());
	return 0;
}
