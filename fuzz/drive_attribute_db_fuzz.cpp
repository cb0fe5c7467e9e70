// Drive-attribute database: an installed file of any bytes read for one disk
// model, first from the installed file (which leaves the /tmp copy) and then
// from the copy. Both reads answer alike, entry and model configuration, and
// the copy holds the installed file's bytes.
#include <cctype>
#include <cstring>
#include <string>
#include <unistd.h>

#include <json-c/json.h>

#include "fuzz_support.h"
#include "qlibc/error.h"
#include "quorhw/disk_attr.h"
#include "quorhw/drive_bundle.h"

namespace {

constexpr const char *kDisk = "/dev/sda";

struct Answer {
	json_object *entry = nullptr;
	int error = 0;
	~Answer() { json_object_put(entry); }
};

void Ask(Answer *a)
{
	QLIBCErrorSet(QLIBC_ERR_NONE, "", 0);
	a->entry = QUORDriveAttributeDbGet(kDisk);
	a->error = QLIBCErrorGet();
	if (a->entry)
		FUZZ_CHECK(json_object_is_type(a->entry, json_type_object));
}

int Conf()
{
	DriveBundleModelConf *conf = nullptr;
	int r = QUORDriveBundleModelConfGet(kDisk, &conf);
	FUZZ_CHECK(r >= -1 && r <= 2);
	FUZZ_CHECK((r == 0) == (conf != nullptr));
	QUORDriveBundleModelConfFree(&conf);
	return r;
}

// The model as the storage service caches it: a plain name without blanks at
// either end.
std::string Model(const std::string &raw)
{
	std::string model;
	for (char c : raw)
		model += (isalnum(static_cast<unsigned char>(c)) || (c && strchr(" -._", c))) ? c : 'x';
	size_t begin = model.find_first_not_of(' ');
	if (begin == std::string::npos)
		return "QV-SA400 960G";
	return model.substr(begin, model.find_last_not_of(' ') + 1 - begin);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	const std::string model = Model(in.Text(48));
	const std::string db = in.Rest();
	const std::string cache = std::string(SZD_DISK_ATTR_CACHE) + "sda/" + SZK_DISK_ATTR_MODEL;
	fuzz::MakeParents(cache);
	fuzz::WriteFile(cache, model + "\n");
	fuzz::MakeParents(SZF_DRIVE_ATTRIBUTE_DB);
	fuzz::WriteFile(SZF_DRIVE_ATTRIBUTE_DB, db);

	unlink(SZF_DRIVE_ATTRIBUTE_DB_TMP);
	Answer installed;
	Ask(&installed);
	bool copied = false;
	const std::string copy = fuzz::ReadFile(SZF_DRIVE_ATTRIBUTE_DB_TMP, &copied);
	// A file that does not load is never copied; one that does is copied as it is.
	if (!installed.entry && installed.error != QLIBC_ERR_KEY_NOT_FOUND) {
		FUZZ_CHECK(installed.error == QLIBC_ERR_OPEN);
		FUZZ_CHECK(!copied);
		return 0;
	}
	FUZZ_CHECK(copied && copy == db);
	Answer fromCopy;
	Ask(&fromCopy);
	FUZZ_CHECK(fromCopy.error == installed.error);
	FUZZ_CHECK(json_object_equal(fromCopy.entry, installed.entry));

	// The model configuration, from the copy and from the installed file.
	const int confFromCopy = Conf();
	unlink(SZF_DRIVE_ATTRIBUTE_DB_TMP);
	FUZZ_CHECK(Conf() == confFromCopy);
	return 0;
}
