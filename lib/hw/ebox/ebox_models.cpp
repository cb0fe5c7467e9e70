/*
 * Holds the fixed model table and the name each model reports, in two arrays kept index for index.
 * It looks models up either by bare Unique value or by full prefixed name, and it checks
 * membership in nullptr-ended lists.
 */
#include <cstring>

#include "ebox_internal.h"

namespace quorhw::ebox {

namespace {

// Each entry holds the Unique value, family, fan count and disks per chip. kNames below must list
// the same models in the same order, because ModelName indexes it by table position.
constexpr Model kModels[QUOR_EBOX_MODEL_COUNT] = {
	{"XU01", Family::k3xxx, 1, 4}, {"XU02", Family::k3xxx, 1, 4}, {"XU03", Family::k9705, 3, 4},
	{"XU04", Family::k3xxx, 3, 4}, {"XU05", Family::k9705, 3, 4}, {"XU06", Family::k3xxx, 4, 3},
	{"XU07", Family::k3xxx, 4, 3}, {"XU08", Family::k9705, 4, 3}, {"XU09", Family::k9705, 4, 3},
	{"XU10", Family::k9705, 3, 3}, {"XU11", Family::k9705, 3, 3}, {"XU12", Family::k3xxx, 1, 5},
	{"XU13", Family::k3xxx, 1, 5}, {"XU14", Family::k3xxx, 2, 5}, {"XU15", Family::k9705, 2, 5},
	{"XU16", Family::k3xxx, 1, 2}, {"XU17", Family::k3xxx, 4, 3}, {"XU18", Family::k9705, 2, 3},
	{"XU19", Family::k9705, 2, 3}, {"XU20", Family::k9705, 2, 3},
};

// The answers of UniqueGet, constant strings.
constexpr const char *kNames[QUOR_EBOX_MODEL_COUNT] = {
	QUOR_EBOX_MODEL_PREFIX "XU01", QUOR_EBOX_MODEL_PREFIX "XU02", QUOR_EBOX_MODEL_PREFIX "XU03",
	QUOR_EBOX_MODEL_PREFIX "XU04", QUOR_EBOX_MODEL_PREFIX "XU05", QUOR_EBOX_MODEL_PREFIX "XU06",
	QUOR_EBOX_MODEL_PREFIX "XU07", QUOR_EBOX_MODEL_PREFIX "XU08", QUOR_EBOX_MODEL_PREFIX "XU09",
	QUOR_EBOX_MODEL_PREFIX "XU10", QUOR_EBOX_MODEL_PREFIX "XU11", QUOR_EBOX_MODEL_PREFIX "XU12",
	QUOR_EBOX_MODEL_PREFIX "XU13", QUOR_EBOX_MODEL_PREFIX "XU14", QUOR_EBOX_MODEL_PREFIX "XU15",
	QUOR_EBOX_MODEL_PREFIX "XU16", QUOR_EBOX_MODEL_PREFIX "XU17", QUOR_EBOX_MODEL_PREFIX "XU18",
	QUOR_EBOX_MODEL_PREFIX "XU19", QUOR_EBOX_MODEL_PREFIX "XU20",
};

} // namespace

const Model *ModelFind(const char *unique)
{
	if (!unique)
		return nullptr;
	for (const auto &m : kModels)
		if (strcmp(m.unique, unique) == 0)
			return &m;
	return nullptr;
}

// Matches the full prefixed name, so a bare Unique value finds nothing here.
const Model *ModelFindByName(const char *name)
{
	if (!name)
		return nullptr;
	for (int i = 0; i < QUOR_EBOX_MODEL_COUNT; ++i)
		if (strcmp(kNames[i], name) == 0)
			return &kModels[i];
	return nullptr;
}

const char *ModelName(const char *unique, Family family)
{
	const Model *m = ModelFind(unique);
	// A family mismatch counts as unknown. For example, XU05 with k3xxx gives
	// QUOR_EBOX_MODEL_UNKNOWN, and with k9705 it gives the prefixed XU05 name.
	if (!m || m->family != family)
		return QUOR_EBOX_MODEL_UNKNOWN;
	return kNames[m - kModels];
}

bool ModelIn(const char *unique, const char *const *models)
{
	// Stops at the nullptr entry; a null unique matches nothing.
	for (; unique && *models; ++models)
		if (strcmp(unique, *models) == 0)
			return true;
	return false;
}

} // namespace quorhw::ebox
