/*
 * Builds a drive-bundle model configuration from the disk's attribute database entry.
 * QUORDriveAttributeDbGet supplies the entry, the GetInt, GetMask and GetObject helpers read its
 * fields, and PushAttr adds one SMART attribute description at a time. The half-built
 * configuration is held in a UniqueConf, so every failed step frees it. The caller only ever
 * receives a complete configuration, released into *conf, which must start out null.
 */
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <json-c/json.h>

#include "drive_bundle_internal.h"
#include "qlibc/error.h"
#include "qlibc/log.h"
#include "quorhw/drive_bundle.h"

namespace {

using quorhw::drive_bundle::UniqueJson;

// Releases a half-built configuration unless it is handed out.
struct ConfFree {
	void operator()(DriveBundleModelConf *conf) const { QUORDriveBundleModelConfFree(&conf); }
};
using UniqueConf = std::unique_ptr<DriveBundleModelConf, ConfFree>;

// key's value as a 32-bit integer; a value of another type or out of range
// counts as absent.
bool GetInt(json_object *obj, const char *key, int32_t *out)
{
	json_object *value = nullptr;
	if (!json_object_object_get_ex(obj, key, &value) || !json_object_is_type(value, json_type_int))
		return false;
	// errno is cleared first so that only a failure from this read is seen.
	errno = 0;
	int64_t v = json_object_get_int64(value);
	// A value of 3000000000, for example, fails here instead of wrapping into a negative int32.
	if (errno != 0 || v < INT32_MIN || v > INT32_MAX)
		return false;
	*out = static_cast<int32_t>(v);
	return true;
}

// key's hexadecimal text as a mask; anything but a whole hexadecimal number
// counts as absent.
bool GetMask(json_object *obj, const char *key, uint64_t *out)
{
	json_object *value = nullptr;
	if (!json_object_object_get_ex(obj, key, &value) || !json_object_is_type(value, json_type_string))
		return false;
	const char *text = json_object_get_string(value);
	// strtoull would take leading blanks and a sign (" -1" is every bit set).
	if (!isxdigit(static_cast<unsigned char>(text[0])))
		return false;
	char *end = nullptr;
	errno = 0;
	unsigned long long v = strtoull(text, &end, 16);
	// "ff" gives 0xff, and "0xff" also parses because base 16 accepts the prefix. "ffz" leaves end
	// on the z and fails.
	if (errno != 0 || *end != '\0')
		return false;
	*out = v;
	return true;
}

bool GetObject(json_object *obj, const char *key, json_object **out)
{
	// *out is inspected only after the lookup succeeded.
	return json_object_object_get_ex(obj, key, out) && json_object_is_type(*out, json_type_object);
}

// Reads one SMART attribute description and pushes it at the head of attrs.
bool PushAttr(json_object *attrs, const char *key, int kind, DriveBundleModelConf *conf)
{
	json_object *desc = nullptr;
	if (!GetObject(attrs, key, &desc)) {
		QLOG(LOG_ERR, "Failed to get %s from db", key);
		return false;
	}
	auto *attr = static_cast<DriveBundleSmartAttr *>(calloc(1, sizeof(DriveBundleSmartAttr)));
	if (!attr) {
		QLOG(LOG_ERR, "Failed to calloc %zu", sizeof(DriveBundleSmartAttr));
		return false;
	}
	attr->kind = kind;
	// Only the first missing field is reported. The attribute is freed before it joins the list,
	// so conf is unchanged on failure.
	const char *missing = nullptr;
	if (!GetInt(desc, SZK_DRIVE_BUNDLE_ATTR_ID, &attr->id))
		missing = SZK_DRIVE_BUNDLE_ATTR_ID;
	else if (!GetMask(desc, SZK_DRIVE_BUNDLE_ATTR_MASK, &attr->mask))
		missing = SZK_DRIVE_BUNDLE_ATTR_MASK;
	else if (!GetInt(desc, SZK_DRIVE_BUNDLE_ATTR_SHIFT, &attr->shift))
		missing = SZK_DRIVE_BUNDLE_ATTR_SHIFT;
	if (missing) {
		QLOG(LOG_ERR, "Failed to get %s", missing);
		free(attr);
		return false;
	}
	attr->next = conf->attrs;
	conf->attrs = attr;
	return true;
}

} // namespace

extern "C" int QUORDriveBundleModelConfGet(const char *szDiskPath, DriveBundleModelConf **conf)
{
	// *conf must be null so that an existing configuration is never overwritten.
	if (!szDiskPath || !conf || *conf) {
		QLOG(LOG_ERR, "Invalid input arguments");
		return -1;
	}
	// The error slot is cleared so that a KEY_NOT_FOUND read below was set during this lookup.
	QLIBC_ERR_RECORD(QLIBC_ERR_NONE);
	UniqueJson entry(QUORDriveAttributeDbGet(szDiskPath));
	if (!entry) {
		// A model absent from the database is a distinct result, not an error.
		if (QLIBCErrorGet() == QLIBC_ERR_KEY_NOT_FOUND)
			return QUOR_DRIVE_BUNDLE_CONF_NO_MODEL;
		QLOG(LOG_ERR, "Failed to load attribute DB of disk %s", szDiskPath);
		return -1;
	}
	int32_t isBundle = 0;
	// A missing flag, a non-integer flag and a zero flag all mean the model is not a bundle.
	if (!GetInt(entry.get(), SZK_DRIVE_BUNDLE_IS_BUNDLE, &isBundle) || isBundle == 0)
		return QUOR_DRIVE_BUNDLE_CONF_NOT_BUNDLE;

	// calloc leaves attrs null and every field zero, which is why an absent threshold ends up as
	// 0.
	UniqueConf built(static_cast<DriveBundleModelConf *>(calloc(1, sizeof(DriveBundleModelConf))));
	if (!built) {
		QLOG(LOG_ERR, "calloc failed to alloc %zu", sizeof(DriveBundleModelConf));
		return -1;
	}
	// Returning here, and at each later failure, frees built through UniqueConf.
	if (!GetInt(entry.get(), SZK_DRIVE_BUNDLE_RESERVE, &built->reserve)) {
		QLOG(LOG_ERR, "Failed to get %s in %s", SZK_DRIVE_BUNDLE_RESERVE, SZ_DRIVE_ATTRIBUTE_DB_NAME);
		return -1;
	}
	// Optional: no threshold is 0.
	GetInt(entry.get(), SZK_DRIVE_BUNDLE_BAD_BLOCK_THR, &built->bad_block_threshold);
	json_object *attrs = nullptr;
	if (!GetObject(entry.get(), SZK_DRIVE_BUNDLE_SMART_ATTRS, &attrs)) {
		QLOG(LOG_ERR, "Failed to get %s in %s", SZK_DRIVE_BUNDLE_SMART_ATTRS, SZ_DRIVE_ATTRIBUTE_DB_NAME);
		return -1;
	}
	// Pushed at the head: the list reads later_bad_block_count, power_on_hour,
	// avg_erase_count.
	if (!PushAttr(attrs, SZK_DRIVE_BUNDLE_AVG_ERASE_COUNT, DRIVE_BUNDLE_SMART_ATTR_AVG_ERASE_COUNT, built.get()) ||
	    !PushAttr(attrs, SZK_DRIVE_BUNDLE_POWER_ON_HOUR, DRIVE_BUNDLE_SMART_ATTR_POWER_ON_HOUR, built.get()) ||
	    !PushAttr(attrs, SZK_DRIVE_BUNDLE_LATER_BAD_BLOCK, DRIVE_BUNDLE_SMART_ATTR_LATER_BAD_BLOCK_COUNT,
		      built.get()))
		return -1;
	*conf = built.release();
	return QUOR_DRIVE_BUNDLE_CONF_BUNDLE;
}
