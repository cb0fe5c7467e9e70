// Shared by the compatibility-database operations: the bounded database load,
// the model lookup and the version order.
#ifndef QUORHW_DISK_COMPAT_INTERNAL_H
#define QUORHW_DISK_COMPAT_INTERNAL_H

#include <memory>

#include <json-c/json.h>

#include "quorhw/disk_compat.h"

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
// case-insensitive expression matches somewhere in it (PatternAffordable
// keys only). Only object values count. Borrowed from info, or null.
json_object *CompatibilityModelFind(json_object *info, const char *model);

// Whether a database key or a rule's text may be tried as a regular
// expression: compiling it and matching it against a disk's text (under 64
// characters) cannot take long. Refused: back-references, a loop around a
// loop (such as "(a+)*" or "(a*){2,9}"), counts whose product along one
// nesting passes 256, and a compiled size (counts in sequence add) past 512.
// A refused text matches only as itself (a database key) or not at all (a
// rule).
bool PatternAffordable(const char *pattern);

// A system version "build.nano" (".nano" optional) as two integers; false when
// the text is not one.
bool CompatibilityVersionParse(const char *text, int *build, int *nano);

// The verdict (0-3) of the database at dbPath for a disk of this model and
// firmware at system version build.nano: everything the compatibility check
// does once the disk has been read. Logs its own failures.
DiskCompatibilityResult CompatibilityVerdictGet(const char *dbPath, const char *model, const char *firmware, int build,
						int nano);

} // namespace quorhw::disk

#endif
