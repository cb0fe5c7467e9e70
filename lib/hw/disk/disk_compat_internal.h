// Shared by the compatibility-database operations: the bounded database load,
// the model lookup and the version order.
#ifndef QUORHW_DISK_COMPAT_INTERNAL_H
#define QUORHW_DISK_COMPAT_INTERNAL_H

#include <memory>

#include <json-c/json.h>

namespace quorhw::disk {

struct JsonPutter {
	void operator()(json_object *obj) const { json_object_put(obj); }
};
using UniqueJson = std::unique_ptr<json_object, JsonPutter>;

// The database's root object, or null (unreadable, larger than
// QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE, not JSON, or not an object). Only the
// size refusal is logged here; the caller logs its own failure.
UniqueJson CompatibilityDbLoad(const char *path);

// The member of the "disk_compatbility_info" object for model: the key equal
// to it, else the first key (document order) that as an extended,
// case-insensitive expression matches somewhere in it. Only object values
// count. Borrowed from info, or null.
json_object *CompatibilityModelFind(json_object *info, const char *model);

// A system version "build.nano" (".nano" optional) as two integers; false when
// the text is not one.
bool CompatibilityVersionParse(const char *text, int *build, int *nano);

} // namespace quorhw::disk

#endif
