// Helpers shared by the drive-bundle operations.
#ifndef QUORHW_DRIVE_BUNDLE_INTERNAL_H
#define QUORHW_DRIVE_BUNDLE_INTERNAL_H

#include <json-c/json.h>
#include <memory>

namespace quorhw::drive_bundle {

struct JsonPut {
	void operator()(json_object *obj) const { json_object_put(obj); }
};
// One reference to a JSON object, put on scope exit.
using UniqueJson = std::unique_ptr<json_object, JsonPut>;

} // namespace quorhw::drive_bundle

#endif
