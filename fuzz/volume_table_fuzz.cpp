// Volume table: any text at the storage manager's table path, read through a
// scripted, location or keep-all filter, then turned into a volume list.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "quorsdk/volume.h"

namespace {

struct Row {
	std::string dev, mount;
	int status, task, location, container;
};

// The items fgets gives with a 1024-byte buffer: at most 1023 bytes or up to a
// newline, each cut at its first NUL.
std::vector<std::string> Lines(const std::string &text)
{
	std::vector<std::string> lines;
	size_t pos = 0;
	while (pos < text.size()) {
		size_t end = pos;
		while (end < text.size() && end - pos < 1023)
			if (text[end++] == '\n')
				break;
		std::string item = text.substr(pos, end - pos);
		lines.push_back(item.substr(0, strnlen(item.c_str(), item.size())));
		pos = end;
	}
	return lines;
}

std::vector<std::string> Fields(const std::string &line)
{
	std::vector<std::string> out;
	size_t pos = 0;
	while ((pos = line.find_first_not_of(" \t\n", pos)) != std::string::npos) {
		size_t end = line.find_first_of(" \t\n", pos);
		out.push_back(line.substr(pos, end == std::string::npos ? std::string::npos : end - pos));
		pos = end;
	}
	return out;
}

int Word(const std::string &w, std::initializer_list<const char *> words, int first, int other)
{
	int v = first;
	for (const char *x : words) {
		if (w == x)
			return v;
		v <<= 1;
	}
	return other;
}

// The rows the table's lines stand for, in file order.
std::vector<Row> ModelRows(const std::string &text)
{
	std::vector<Row> rows;
	for (const auto &line : Lines(text)) {
		auto f = Fields(line);
		if (f.size() != 6)
			continue;
		int location = Word(f[4], {"loc-internal", "loc-eunit", "loc-usb", "loc-esata"}, 1, 0);
		if (location == 0)
			continue;
		int status = f[2] == "crashed" ? 2 : f[2] == "not_support" ? 3 : 1;
		int task = f[3] == "building" ? 2 : 1;
		int container = Word(f[5], {"cnr-cross", "cnr-internal", "cnr-eunit"}, 1, 8);
		rows.push_back({f[0].substr(0, 127), f[1].substr(0, 127), status, task, location, container});
	}
	return rows;
}

struct Script {
	std::vector<int> verdicts;
	size_t calls = 0;
};

int Scripted(VolumeTableRow *row, void *arg)
{
	FUZZ_CHECK(row != nullptr);
	auto *s = static_cast<Script *>(arg);
	return s->calls < s->verdicts.size() ? s->verdicts[s->calls++] : (s->calls++, VOLUME_TABLE_FILTER_KEEP);
}

bool Same(const VolumeTableRow *r, const Row &m)
{
	return strnlen(r->dev_path, 128) < 128 && strnlen(r->mount_point, 128) < 128 && m.dev == r->dev_path &&
	       m.mount == r->mount_point && m.status == r->status && m.task == r->task &&
	       m.location == r->location && m.container == r->container;
}

// Checks the volume list made from rows (in chain order) against the rule:
// internal rows without a root are left out, an unparsable mount point fails
// the call, the records follow the reverse of the chain.
void CheckInfoList(VolumeTableRow *rows, int firstOnly, int flags, bool withHead)
{
	struct Want {
		VolumePathInfo path;
		const VolumeTableRow *row;
	};
	std::vector<Want> made;
	bool fails = false;
	for (const VolumeTableRow *r = rows; r; r = r->next) {
		VolumeRoot root;
		if ((r->location == 1 || r->location == 2) && QUORVolumePathRootGet(r->mount_point, &root) != 0)
			continue;
		VolumePathInfo p;
		if (QUORVolumePathParse(r->mount_point, &p) != 1) {
			fails = true;
			break;
		}
		made.push_back({p, r});
		if (firstOnly)
			break;
	}
	VolumeInfo *head = nullptr;
	if (withHead) {
		head = static_cast<VolumeInfo *>(calloc(1, sizeof(VolumeInfo)));
		head->vol_num = -7;
	}
	VolumeInfo *list = head;
	int rc = QUORVolumeInfoListGet(&list, rows, firstOnly, flags);
	FUZZ_CHECK(rc == (fails ? -1 : 0));
	// Appended after what the list held; a failure leaves it alone.
	if (withHead || fails)
		FUZZ_CHECK(list == head);
	VolumeInfo *v = list;
	if (withHead) {
		FUZZ_CHECK(v->vol_num == -7);
		v = v->next;
	}
	if (!fails) {
		for (size_t i = made.size(); i-- > 0; v = v->next) {
			FUZZ_CHECK(v != nullptr);
			const Want &w = made[i];
			FUZZ_CHECK(v->vol_num == w.path.vol_num && v->path_type == w.path.path_type);
			FUZZ_CHECK(v->container == w.row->container);
			FUZZ_CHECK(strnlen(v->dev_path, 32) < 32 && strnlen(v->mount_path, 32) < 32);
			FUZZ_CHECK(std::string(w.row->dev_path).substr(0, 31) == v->dev_path);
			FUZZ_CHECK(std::string(w.row->mount_point).substr(0, 31) == v->mount_path);
			FUZZ_CHECK(v->mounted == 0 || v->mounted == 1);
			if (!v->mounted)
				FUZZ_CHECK(v->fs_type == -1 && v->avail_bytes == 0 && v->total_bytes == 0 && v->writable == 0);
			else
				FUZZ_CHECK(v->avail_bytes <= v->total_bytes);
		}
	}
	FUZZ_CHECK(v == nullptr);

	// Sorting keeps every record and orders them by number.
	std::vector<const VolumeInfo *> nodes;
	for (v = list; v; v = v->next)
		nodes.push_back(v);
	list = QUORVolumeMountVolInfoSort(list);
	std::vector<const VolumeInfo *> sorted;
	for (v = list; v && sorted.size() <= nodes.size(); v = v->next) {
		FUZZ_CHECK(sorted.empty() || sorted.back()->vol_num <= v->vol_num);
		sorted.push_back(v);
	}
	FUZZ_CHECK(v == nullptr);
	std::sort(nodes.begin(), nodes.end());
	std::sort(sorted.begin(), sorted.end());
	FUZZ_CHECK(nodes == sorted);
	QUORVolumeMountVolInfoFree(list);
}

// The records (number, mount point) a list build makes from the rows of the
// given locations, in list order; false when the build fails.
bool ModelList(const std::vector<Row> &rows, int mask, bool firstOnly, std::vector<std::pair<int, std::string>> *out)
{
	std::vector<std::pair<int, std::string>> made;
	for (size_t i = rows.size(); i-- > 0;) {
		const Row &r = rows[i];
		if (!(r.location & mask))
			continue;
		VolumeRoot root;
		if ((r.location & 3) && QUORVolumePathRootGet(r.mount.c_str(), &root) != 0)
			continue;
		VolumePathInfo p;
		if (QUORVolumePathParse(r.mount.c_str(), &p) != 1)
			return false;
		made.emplace_back(p.vol_num, r.mount.substr(0, 31));
		if (firstOnly)
			break;
	}
	out->assign(made.rbegin(), made.rend());
	return true;
}

// All volumes of a mask: the internal ones sorted, then the external ones in table order.
void CheckAllEnum(const std::vector<Row> &rows, int mask, bool firstOnly)
{
	std::vector<std::pair<int, std::string>> internal, external;
	if ((mask == 0 || (mask & 3)) && !ModelList(rows, 3, firstOnly, &internal))
		internal.clear();
	if ((mask & 0xC) && !ModelList(rows, mask & 0xC, firstOnly, &external))
		external.clear();
	std::vector<std::pair<int, std::string>> got;
	VolumeInfo *list = QUORVolumeMountVolAllEnum(firstOnly, mask, 0);
	for (const VolumeInfo *v = list; v && got.size() <= internal.size() + external.size(); v = v->next)
		got.emplace_back(v->vol_num, v->mount_path);
	QUORVolumeMountVolInfoFree(list);
	FUZZ_CHECK(got.size() == internal.size() + external.size());
	std::vector<std::pair<int, std::string>> head(got.begin(), got.begin() + internal.size());
	for (size_t i = 1; i < head.size(); ++i)
		FUZZ_CHECK(head[i - 1].first <= head[i].first);
	std::sort(head.begin(), head.end());
	std::sort(internal.begin(), internal.end());
	FUZZ_CHECK(head == internal);
	FUZZ_CHECK(std::equal(external.begin(), external.end(), got.begin() + internal.size()));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	uint8_t mode = in.U8();
	uint8_t arg = in.U8();
	Script script;
	int32_t mask = arg & 0x1f;
	int kind = mode & 3; // 0 keep all, 1 location filter, 2 and 3 scripted verdicts
	if (kind >= 2) {
		static const int kVerdicts[] = {0, 1, 2, 3, 7};
		for (int i = arg % 8; i > 0; --i)
			script.verdicts.push_back(kVerdicts[in.U8() % 5]);
	}
	std::string text = in.Rest();
	fuzz::MakeParents(QUOR_VOLUME_TABLE_PATH);
	fuzz::WriteFile(QUOR_VOLUME_TABLE_PATH, text);

	// What the rule says the reader keeps, and what it answers.
	std::vector<Row> rows = ModelRows(text);
	std::vector<Row> kept;
	int want = 0;
	size_t calls = 0;
	for (const Row &r : rows) {
		int v = VOLUME_TABLE_FILTER_KEEP;
		if (kind == 1)
			v = (r.location & mask) ? VOLUME_TABLE_FILTER_KEEP : VOLUME_TABLE_FILTER_DROP;
		else if (kind >= 2 && calls < script.verdicts.size())
			v = script.verdicts[calls];
		++calls;
		if (v == VOLUME_TABLE_FILTER_DROP)
			continue;
		if (v == VOLUME_TABLE_FILTER_ABORT) {
			want = -1;
			break;
		}
		kept.insert(kept.begin(), r);
		if (v == VOLUME_TABLE_FILTER_STOP)
			break;
	}

	VolumeTableFilter filter = {Scripted, &script};
	if (kind == 1)
		filter = {QUORVolumeTableLocationFilter, &mask};
	VolumeTableRow *const untouched = reinterpret_cast<VolumeTableRow *>(0x10);
	VolumeTableRow *list = want < 0 ? untouched : nullptr;
	int rc = QUORVolumeTableEnum(&list, &filter);
	FUZZ_CHECK(rc == want);
	if (kind != 1)
		FUZZ_CHECK(script.calls == calls);
	if (rc < 0) {
		FUZZ_CHECK(list == untouched);
		return 0;
	}
	size_t i = 0;
	for (const VolumeTableRow *r = list; r; r = r->next, ++i)
		FUZZ_CHECK(i < kept.size() && Same(r, kept[i]));
	FUZZ_CHECK(i == kept.size());

	CheckInfoList(list, mode & 4, (mode >> 3) & 3, mode & 0x20);
	QUORVolumeTableFree(list);
	if (mode & 0x40)
		CheckAllEnum(rows, arg & 0xf, mode & 4);
	return 0;
}
