// Cluster configuration: ha.conf of any bytes through the record load and save,
// the single-key reads (file, cache, named accessors) and the interface list.
#include <cstring>
#include <memory>
#include <algorithm>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "fuzz_support.h"
#include "ha_conf_internal.h"
#include "ha_conf_record_internal.h"
#include "quorha/ha_bind.h"
#include "quorha/ha_conf.h"

namespace {

const std::string kHostFile = "/tmp/.ha.hostname.original";

// Every field of the record holds its terminating zero.
void CheckTerminated(const HAConf &conf)
{
	for (HAConfType type = 0; type <= HA_CONF_MAC1; ++type) {
		int count = type >= HA_CONF_HA_IF ? HA_CONF_INDEX_COUNT : 1;
		for (int i = 0; i < count; ++i)
			FUZZ_CHECK(memchr(HAConfFieldOf(&conf, type, i), '\0', kHAConfFields[type].size));
	}
}

// HAConfGet into exactly len heap bytes: the result, with the text in *out.
int Get(HAConfType type, int index, int len, std::string *out)
{
	std::unique_ptr<char[]> buf(new char[len > 0 ? len : 1]);
	int r = HAConfGet(type, index, len > 0 ? buf.get() : nullptr, len);
	FUZZ_CHECK(r == 0 || r == -1);
	out->clear();
	if (r == 0) {
		if (type == HA_CONF_HA_SN_CUSTOM && len == 31)
			out->assign(buf.get(), 31); // raw bytes, terminated or not
		else {
			FUZZ_CHECK(memchr(buf.get(), '\0', len));
			out->assign(buf.get());
		}
	}
	return r;
}

// What HAConfGet of a real type answers from ha.conf itself, cut to len bytes,
// without its cache store.
int FromFile(HAConfType type, int index, int len, std::string *out)
{
	char key[HA_CONF_KEY_MAX] = {};
	std::unique_ptr<char[]> value(new char[HA_CONF_VALUE_MAX]);
	out->clear();
	if (!HAConfKeyNameGet(type, static_cast<unsigned>(index), key) ||
	    HAConfFileKeyRead(HA_CONF_PATH, key, value.get()) != 1)
		return -1;
	out->assign(value.get(), strnlen(value.get(), len - 1));
	return 0;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
	fuzz::MakeParents(HA_CONF_PATH);
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	// 1: own host name file; 2: save and load again; 4 and 8: interface list
	// (the writing steps are slow, so they run for a share of the inputs).
	const uint8_t flags = in.U8();
	const HAConfType type = in.U8() % 52; // 49..51 invalid
	const int index = static_cast<int>(in.U8() % 15) - 1;
	const int len = in.U8() % 72;
	const int what = static_cast<int>(in.U8() % 6) - 1;
	const std::string ifname = in.Text(16);
	const std::string host = in.Text(16);
	const std::string text = in.Rest();

	unlink(HA_CONF_CACHE_PATH);
	fuzz::WriteFile(HA_CONF_PATH, text);
	if (flags & 1)
		fuzz::WriteFile(kHostFile, host);
	else
		unlink(kHostFile.c_str());

	// Absent keys leave their fields as they were (zero here).
	HAConf conf;
	memset(&conf, 0, sizeof(conf));
	int loaded = HAConfLoad(&conf);
	FUZZ_CHECK(loaded == 0 || loaded == -1);
	CheckTerminated(conf);
	if (loaded == -1) {
		static const HAConf zero = {};
		FUZZ_CHECK(memcmp(&conf, &zero, sizeof(conf)) == 0);
	}

	{
		char key[HA_CONF_KEY_MAX] = {};
		if (HAConfKeyNameGet(type, static_cast<unsigned>(index), key)) {
			FUZZ_CHECK(memchr(key, '\0', sizeof(key)));
			std::unique_ptr<char[]> value(new char[HA_CONF_VALUE_MAX]);
			if (HAConfFileKeyRead(HA_CONF_PATH, key, value.get()) == 1)
				FUZZ_CHECK(memchr(value.get(), '\0', HA_CONF_VALUE_MAX));
		}
	}

	// A value read from the file and stored in the cache reads back the same,
	// and a shorter buffer gets the same text cut.
	std::string first, again, cut;
	int r1 = Get(type, index, HA_CONF_VALUE_MAX, &first);
	int r2 = Get(type, index, HA_CONF_VALUE_MAX, &again);
	// A virtual type's side comes from host0, which may read otherwise once cached.
	if (type <= HA_CONF_MAC1) {
		FUZZ_CHECK(r1 == r2);
		FUZZ_CHECK(first == again);
	}
	int r3 = Get(type, index, len, &cut);
	if (len <= 0)
		FUZZ_CHECK(r3 == -1);
	else if (r3 == 0 && r2 == 0) {
		if (type == HA_CONF_HA_SN_CUSTOM && len == 31) {
			std::string raw = again.substr(0, 31);
			raw.resize(31, '\0');
			FUZZ_CHECK(cut == raw);
		} else {
			FUZZ_CHECK(cut == again.substr(0, len - 1));
		}
	}
	if (type > HA_CONF_REMOTE_MAC)
		FUZZ_CHECK(r1 == -1 && r3 == -1);

	if (len > 0) {
		std::unique_ptr<char[]> buf(new char[len]);
		unlink(HA_CONF_CACHE_PATH);
		if (HAConfHostGet(buf.get(), len) == 0) {
			FUZZ_CHECK(memchr(buf.get(), '\0', len));
			std::string v;
			FUZZ_CHECK(FromFile(HA_CONF_HA_HOSTNAME, 0, HA_CONF_VALUE_MAX, &v) == 0);
			FUZZ_CHECK(buf.get() == v.substr(0, len - 1));
		}
		int r = HAConfIfValueGet(what, ifname.c_str(), buf.get(), len);
		FUZZ_CHECK(r == 0 || r == -1);
		if (r == 0)
			FUZZ_CHECK(memchr(buf.get(), '\0', len));
		if (what < 0 || what > 3)
			FUZZ_CHECK(r == -1);
	}

	// The list: enabled plain then bonded interface of each index, at most 12.
	if ((flags & 12) == 12) {
		std::unique_ptr<HAInterface[]> list(new HAInterface[HA_INTERFACE_COUNT]);
		memset(list.get(), 'x', sizeof(HAInterface) * HA_INTERFACE_COUNT);
		unlink(HA_CONF_CACHE_PATH); // each key read once, all from the file
		int n = HAInterfaceListGet(list.get(), HA_INTERFACE_COUNT);
		FUZZ_CHECK(n >= 0 && n <= HA_INTERFACE_COUNT);
		std::vector<HAInterface> model;
		for (int i = 0; i < HA_CONF_INDEX_COUNT; ++i) {
			for (HAConfType first : {HA_CONF_HA_IF, HA_CONF_HA_BOND_IF}) {
				std::string enabled;
				if (FromFile(first + 3, i, HA_CONF_VALUE_MAX, &enabled) != 0 || enabled != "true")
					continue;
				HAInterface e = {};
				std::string v;
				if (FromFile(first, i, sizeof(e.name), &v) == 0)
					memcpy(e.name, v.data(), v.size());
				if (FromFile(first + 1, i, sizeof(e.ip), &v) == 0)
					memcpy(e.ip, v.data(), v.size());
				if (FromFile(first + 2, i, sizeof(e.netmask), &v) == 0)
					memcpy(e.netmask, v.data(), v.size());
				model.push_back(e);
			}
		}
		FUZZ_CHECK(static_cast<size_t>(n) == std::min<size_t>(model.size(), HA_INTERFACE_COUNT));
		for (int i = 0; i < n; ++i)
			FUZZ_CHECK(memcmp(&list[i], &model[i], sizeof(HAInterface)) == 0);
	}
	// None of the readers changes the file.
	FUZZ_CHECK(fuzz::ReadFile(HA_CONF_PATH) == text);

	// Saved and loaded again, the record is the same; saving it once more
	// changes nothing in the file.
	if (flags & 2) {
		int saved = HAConfSave(&conf);
		std::string after = fuzz::ReadFile(HA_CONF_PATH);
		if (saved != 0) {
			FUZZ_CHECK(saved == -1 && after == text);
		} else {
			HAConf again;
			memset(&again, 0, sizeof(again));
			FUZZ_CHECK(HAConfLoad(&again) == 0);
			FUZZ_CHECK(memcmp(&conf, &again, sizeof(conf)) == 0);
			FUZZ_CHECK(HAConfSave(&again) == 0);
			FUZZ_CHECK(fuzz::ReadFile(HA_CONF_PATH) == after);
		}
	}
	return 0;
}
