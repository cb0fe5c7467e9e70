// Disk enumeration cache /tmp/enumlist_det: the reader of its records on any
// bytes, and records saved by the writer and read back.
#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <sys/stat.h>
#include <vector>

#include "disk/disk_internal.h"
#include "fuzz_support.h"
#include "quorhw/disk_info.h"

namespace {

constexpr size_t kRec = QUOR_ENUM_DETAIL_RECORD_SIZE;
// Modes of the file: the first two are trusted, the others writable by another
// group (the file is given one) or by others.
const mode_t kModes[] = {0644, 0444, 0664, 0646};

uint32_t Le32(const std::string &b, size_t off)
{
	uint32_t v = 0;
	for (int i = 3; i >= 0; --i)
		v = v << 8 | static_cast<uint8_t>(b[off + i]);
	return v;
}

// A text field as the reader must hand it out: up to its first NUL, at most width - 1 bytes.
std::string Field(const char *p, size_t width)
{
	return std::string(p, strnlen(p, width - 1));
}

// The record at off as a DiskInfo, decoded independently of the library.
DiskInfo Model(const std::string &b, size_t off)
{
	DiskInfo d = {};
	d.path_info.index = static_cast<int32_t>(Le32(b, off + 0));
	d.path_info.slot = static_cast<int32_t>(Le32(b, off + 4));
	d.path_info.container = static_cast<int32_t>(Le32(b, off + 8));
	d.path_info.unit = static_cast<int32_t>(Le32(b, off + 12));
	d.path_info.partition = static_cast<int32_t>(Le32(b, off + 16));
	memcpy(d.name, b.data() + off + 20, sizeof(d.name) - 1);
	memcpy(d.path, b.data() + off + 36, sizeof(d.path) - 1);
	memcpy(d.model, b.data() + off + 164, sizeof(d.model) - 1);
	d.size = static_cast<uint64_t>(Le32(b, off + 300)) << 32 | Le32(b, off + 296);
	d.temperature = static_cast<int32_t>(Le32(b, off + 304));
	d.logical_block_size = static_cast<int32_t>(Le32(b, off + 308));
	return d;
}

// A record handed out: its texts end inside their arrays and equal the model's.
void CheckSame(const DiskInfo &got, const DiskInfo &want)
{
	FUZZ_CHECK(strnlen(got.name, sizeof(got.name)) < sizeof(got.name));
	FUZZ_CHECK(strnlen(got.path, sizeof(got.path)) < sizeof(got.path));
	FUZZ_CHECK(strnlen(got.model, sizeof(got.model)) < sizeof(got.model));
	FUZZ_CHECK(Field(got.name, sizeof(got.name)) == Field(want.name, sizeof(want.name)));
	FUZZ_CHECK(Field(got.path, sizeof(got.path)) == Field(want.path, sizeof(want.path)));
	FUZZ_CHECK(Field(got.model, sizeof(got.model)) == Field(want.model, sizeof(want.model)));
	FUZZ_CHECK(memcmp(&got.path_info, &want.path_info, sizeof(got.path_info)) == 0);
	FUZZ_CHECK(got.size == want.size && got.temperature == want.temperature);
	FUZZ_CHECK(got.logical_block_size == want.logical_block_size);
	// No erase register in the sandbox: no disk is being erased.
	FUZZ_CHECK(got.secure_erasing == 0);
}

// Reads the cache and checks it against the records the mask selects from bytes
// (a refused file: none at all).
void ReadAndCheck(const std::string &bytes, bool trusted, const uint32_t *mask)
{
	std::vector<DiskInfo> want;
	for (size_t off = 0; trusted && off + kRec <= bytes.size(); off += kRec) {
		DiskInfo d = Model(bytes, off);
		if (!mask || (static_cast<uint32_t>(d.path_info.container) & *mask))
			want.push_back(d);
	}
	DiskInfoList *sentinel = reinterpret_cast<DiskInfoList *>(8);
	DiskInfoList *list = sentinel;
	const char *why = nullptr;
	int n = quorhw::disk::EnumCacheRead(mask, &list, &why);
	FUZZ_CHECK(n == static_cast<int>(want.size()));
	// The reader only reads.
	FUZZ_CHECK(fuzz::ReadFile(SZF_ENUM_DETAIL_LIST) == bytes);
	if (n == 0) {
		// Nothing handed out: the caller enumerates live and logs why it had to.
		FUZZ_CHECK(list == sentinel && why && *why);
		return;
	}
	size_t i = 0;
	for (const DiskInfoList *l = list; l; l = l->next, ++i) {
		FUZZ_CHECK(i < want.size() && l->info);
		CheckSame(*l->info, want[i]);
	}
	FUZZ_CHECK(i == want.size());
	QUORDiskInfoListFree(list);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const uint8_t how = in.U8();
	const uint32_t maskValue = in.U32();
	const uint32_t *mask = (how & 1) ? &maskValue : nullptr;

	if (how & 2) {
		// Save then read: records of any field values, texts possibly unterminated.
		std::vector<DiskInfo> infos;
		DiskInfoList *head = nullptr;
		DiskInfoList **tail = &head;
		const size_t count = in.U8() % 6;
		std::string bytes;
		for (size_t k = 0; k < count; ++k) {
			DiskInfo *d = static_cast<DiskInfo *>(calloc(1, sizeof(DiskInfo)));
			d->path_info.index = static_cast<int32_t>(in.U32());
			d->path_info.slot = static_cast<int32_t>(in.U32());
			d->path_info.container = static_cast<int32_t>(in.U8());
			d->path_info.unit = static_cast<int32_t>(in.U32());
			d->path_info.partition = static_cast<int32_t>(in.U32());
			for (auto [p, w] : {std::pair<char *, size_t>{d->name, sizeof(d->name)},
					    {d->path, sizeof(d->path)}, {d->model, sizeof(d->model)}}) {
				std::string t = in.Text(w);
				memcpy(p, t.data(), t.size());
			}
			d->size = static_cast<uint64_t>(in.U32()) << 32 | in.U32();
			d->temperature = static_cast<int32_t>(in.U32());
			d->logical_block_size = static_cast<int32_t>(in.U32());
			d->secure_erasing = in.U8() & 1;
			auto *node = static_cast<DiskInfoList *>(calloc(1, sizeof(DiskInfoList)));
			node->info = d;
			*tail = node;
			tail = &node->next;
		}
		FUZZ_CHECK(quorhw::disk::EnumCacheWrite(head));
		std::string saved = fuzz::ReadFile(SZF_ENUM_DETAIL_LIST);
		FUZZ_CHECK(saved.size() == count * kRec);
		size_t k = 0;
		for (const DiskInfoList *l = head; l; l = l->next, ++k) {
			const DiskInfo &d = *l->info;
			DiskInfo m = Model(saved, k * kRec);
			FUZZ_CHECK(Field(m.name, sizeof(m.name)) == Field(d.name, sizeof(d.name)));
			FUZZ_CHECK(Field(m.path, sizeof(m.path)) == Field(d.path, sizeof(d.path)));
			FUZZ_CHECK(Field(m.model, sizeof(m.model)) == Field(d.model, sizeof(d.model)));
			// Padding and the bytes after each text are zero.
			FUZZ_CHECK(Le32(saved, k * kRec + 292) == 0);
			FUZZ_CHECK(strlen(saved.data() + k * kRec + 20) == strlen(m.name));
			FUZZ_CHECK(saved.compare(k * kRec + 20 + strlen(m.name), 16 - strlen(m.name),
						 std::string(16 - strlen(m.name), '\0')) == 0);
			FUZZ_CHECK(memcmp(&m.path_info, &d.path_info, sizeof(m.path_info)) == 0);
			FUZZ_CHECK(m.size == d.size && m.temperature == d.temperature);
			FUZZ_CHECK(m.logical_block_size == d.logical_block_size);
		}
		QUORDiskInfoListFree(head);
		ReadAndCheck(saved, true, mask);
		return 0;
	}

	const mode_t mode = kModes[(how >> 2) & 3];
	const std::string bytes = in.Rest();
	fuzz::WriteFile(SZF_ENUM_DETAIL_LIST, bytes);
	FUZZ_CHECK(chmod(SZF_ENUM_DETAIL_LIST, mode) == 0);
	FUZZ_CHECK(chown(SZF_ENUM_DETAIL_LIST, 0, (mode & S_IWGRP) ? 1 : 0) == 0);
	ReadAndCheck(bytes, !(mode & (S_IWGRP | S_IWOTH)), mask);
	return 0;
}
