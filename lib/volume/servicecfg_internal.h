// Shared by the service-configuration operations of this library.
#ifndef QUORSDK_SERVICECFG_INTERNAL_H
#define QUORSDK_SERVICECFG_INTERNAL_H

#include <json-c/json.h>
#include <memory>

#include "quorsdk/servicecfg.h"

namespace quorsdk {

inline constexpr const char *kServiceCfgBaseDir = "/usr/quor/etc/quorservice.d";
inline constexpr const char *kServiceCfgErrorDir = "/usr/quor/etc/quorservice.d/error";

// Size of the path buffers of the reads and writes.
inline constexpr int kServiceCfgPathSize = 4095;

struct JsonPutter {
	void operator()(json_object *obj) const { json_object_put(obj); }
};
using UniqueJson = std::unique_ptr<json_object, JsonPutter>;

} // namespace quorsdk

#endif
