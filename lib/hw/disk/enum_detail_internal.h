// The cache file's record: encoded and decoded field by field, little-endian,
// so that its layout never depends on the compiler's padding.
#ifndef QUORHW_ENUM_DETAIL_INTERNAL_H
#define QUORHW_ENUM_DETAIL_INTERNAL_H

#include <cstdint>
#include <cstring>

#include "quorhw/disk_info.h"

namespace quorhw::disk {

using EnumDetailBytes = unsigned char[QUOR_ENUM_DETAIL_RECORD_SIZE];

// Writes v least significant byte first, so 0x11223344 becomes 44 33 22 11 at p[0..3] whatever the
// host's byte order.
inline void PutLe32(unsigned char *p, uint32_t v)
{
	for (int i = 0; i < 4; ++i)
		p[i] = static_cast<unsigned char>(v >> (8 * i));
}

inline void PutLe64(unsigned char *p, uint64_t v)
{
	for (int i = 0; i < 8; ++i)
		p[i] = static_cast<unsigned char>(v >> (8 * i));
}

// Rebuilds the value from p[3] down to p[0], shifting it left a byte each step, so bytes 44 33 22
// 11 give back 0x11223344.
inline uint32_t GetLe32(const unsigned char *p)
{
	uint32_t v = 0;
	for (int i = 3; i >= 0; --i)
		v = v << 8 | p[i];
	return v;
}

inline uint64_t GetLe64(const unsigned char *p)
{
	uint64_t v = 0;
	for (int i = 7; i >= 0; --i)
		v = v << 8 | p[i];
	return v;
}

// A text field NUL-padded to its width; the last byte is always NUL.
inline void PutText(unsigned char *p, const char *text, size_t width)
{
	memset(p, 0, width);
	// At most width - 1 bytes are copied, so a text of width characters or more is cut short.
	memcpy(p, text, strnlen(text, width - 1));
}

inline void GetText(char *text, const unsigned char *p, size_t width)
{
	// Copies width - 1 bytes without looking for a NUL and then forces termination. A field that
	// lacks a NUL therefore still yields a bounded string, and the result matches what PutText
	// stored.
	memcpy(text, p, width - 1);
	text[width - 1] = '\0';
}

inline void EnumDetailEncode(const DiskInfo &info, EnumDetailBytes out)
{
	// Zeroing first leaves every byte between and after the fields as 0, so two records with equal
	// fields are byte-for-byte equal.
	memset(out, 0, QUOR_ENUM_DETAIL_RECORD_SIZE);
	// Signed fields are stored as their two's-complement bit pattern, so -1 becomes ff ff ff ff.
	// The matching cast in EnumDetailDecode turns it back into -1.
	PutLe32(out + QUOR_ENUM_DETAIL_OFF_INDEX, static_cast<uint32_t>(info.path_info.index));
	PutLe32(out + QUOR_ENUM_DETAIL_OFF_SLOT, static_cast<uint32_t>(info.path_info.slot));
	PutLe32(out + QUOR_ENUM_DETAIL_OFF_CONTAINER, static_cast<uint32_t>(info.path_info.container));
	PutLe32(out + QUOR_ENUM_DETAIL_OFF_UNIT, static_cast<uint32_t>(info.path_info.unit));
	PutLe32(out + QUOR_ENUM_DETAIL_OFF_PARTITION, static_cast<uint32_t>(info.path_info.partition));
	// The widths come from the DiskInfo arrays, so a name, path or model that fills its whole
	// array loses its last character in the record.
	PutText(out + QUOR_ENUM_DETAIL_OFF_NAME, info.name, sizeof(info.name));
	PutText(out + QUOR_ENUM_DETAIL_OFF_PATH, info.path, sizeof(info.path));
	PutText(out + QUOR_ENUM_DETAIL_OFF_MODEL, info.model, sizeof(info.model));
	// The size is the only 8-byte field in the record.
	PutLe64(out + QUOR_ENUM_DETAIL_OFF_SIZE, info.size);
	PutLe32(out + QUOR_ENUM_DETAIL_OFF_TEMPERATURE, static_cast<uint32_t>(info.temperature));
	PutLe32(out + QUOR_ENUM_DETAIL_OFF_LOGICAL_BLOCK_SIZE, static_cast<uint32_t>(info.logical_block_size));
}

// Every stored field; secure_erasing is left for the reader to work out.
inline void EnumDetailDecode(const EnumDetailBytes in, DiskInfo *info)
{
	// Each field is read at the same offset EnumDetailEncode wrote it to, so index, slot,
	// container, unit and partition round-trip unchanged.
	info->path_info.index = static_cast<int32_t>(GetLe32(in + QUOR_ENUM_DETAIL_OFF_INDEX));
	info->path_info.slot = static_cast<int32_t>(GetLe32(in + QUOR_ENUM_DETAIL_OFF_SLOT));
	info->path_info.container = static_cast<int32_t>(GetLe32(in + QUOR_ENUM_DETAIL_OFF_CONTAINER));
	info->path_info.unit = static_cast<int32_t>(GetLe32(in + QUOR_ENUM_DETAIL_OFF_UNIT));
	info->path_info.partition = static_cast<int32_t>(GetLe32(in + QUOR_ENUM_DETAIL_OFF_PARTITION));
	GetText(info->name, in + QUOR_ENUM_DETAIL_OFF_NAME, sizeof(info->name));
	GetText(info->path, in + QUOR_ENUM_DETAIL_OFF_PATH, sizeof(info->path));
	GetText(info->model, in + QUOR_ENUM_DETAIL_OFF_MODEL, sizeof(info->model));
	info->size = GetLe64(in + QUOR_ENUM_DETAIL_OFF_SIZE);
	info->temperature = static_cast<int32_t>(GetLe32(in + QUOR_ENUM_DETAIL_OFF_TEMPERATURE));
	info->logical_block_size = static_cast<int32_t>(GetLe32(in + QUOR_ENUM_DETAIL_OFF_LOGICAL_BLOCK_SIZE));
}

} // namespace quorhw::disk

#endif
