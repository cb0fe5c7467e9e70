// Board controller blocks: the power-on schedule moved to UTC for any offset, and the control-code text block.
#include <cstring>
#include <memory>

#include "external/board_internal.h"
#include "fuzz_support.h"
#include "qlibc/error.h"

namespace {

constexpr long kDay = 24 * 3600;

// The driver's day table: index shift (0 day before, 1 same, 2 day after) + bit.
constexpr uint8_t kDays[] = {0x40, 0x01, 0x02, 0x04, 0x08, 0x10, 0x20, 0x40, 0x01};

int Bits(uint8_t v)
{
	return __builtin_popcount(v & 0x7F);
}

void CheckSchedule(const AutoPowerOnSchedule &in, long offset)
{
	bool valid = in.count >= 0 && in.count <= QUOR_AUTO_POWER_ON_MAX;
	for (int i = 0; valid && i < in.count; ++i)
		valid = in.entries[i].hour <= 23 && in.entries[i].minute <= 59;
	FUZZ_CHECK(quorhw::board::IsValidEnabledSchedule(&in) == valid);

	AutoPowerOnSchedule out;
	memset(&out, 0xA5, sizeof(out));
	quorhw::board::ScheduleBlock(&in, offset, &out);
	if (!in.enabled) {
		FUZZ_CHECK(memcmp(&in, &out, sizeof(in)) == 0);
		return;
	}
	FUZZ_CHECK(out.count == in.count && out.enabled == in.enabled);
	int used = in.count < 0 ? 0 : in.count > QUOR_AUTO_POWER_ON_MAX ? QUOR_AUTO_POWER_ON_MAX : in.count;
	for (int i = used; i < QUOR_AUTO_POWER_ON_MAX; ++i)
		FUZZ_CHECK(out.entries[i].minute == 0 && out.entries[i].hour == 0 && out.entries[i].weekdays == 0);
	if (!valid)
		return;
	const long offH = offset / 3600, offM = offset % 3600 / 60;
	for (int i = 0; i < used; ++i) {
		const AutoPowerOnEntry &e = in.entries[i], &u = out.entries[i];
		FUZZ_CHECK(u.hour <= 23 && u.minute <= 59 && Bits(u.weekdays) == Bits(e.weekdays) && !(u.weekdays & 0x80));
		// The same moment of the week, offset minutes later.
		long want = ((e.hour * 60 + e.minute + offH * 60 + offM) % 1440 + 1440) % 1440;
		FUZZ_CHECK(u.hour * 60 + u.minute == want);
		if (offset <= -kDay || offset >= kDay)
			continue;
		// Within a day the driver's own formulas hold step by step.
		long m = e.minute + offM;
		long carry = m < 0 ? -1 : m > 59 ? 1 : 0;
		long h = e.hour + carry + offH + 24;
		long d = h / 24;
		FUZZ_CHECK(d >= 0 && d <= 2);
		uint8_t days = 0;
		for (int b = 0; b < 7; ++b)
			if (e.weekdays & (1u << b))
				days |= kDays[d + b];
		FUZZ_CHECK(u.minute == (m + 60) % 60 && u.hour == h % 24 && u.weekdays == days);
	}
}

void CheckControl(int code, int len, const std::string &text)
{
	// Exactly the text and its NUL on the heap: a read past them is caught.
	std::unique_ptr<char[]> buf(new char[text.size() + 1]);
	memcpy(buf.get(), text.data(), text.size());
	buf[text.size()] = '\0';
	ExternalControlCmd cmd;
	memset(&cmd, 0xA5, sizeof(cmd));
	quorhw::board::FillControlCmd(&cmd, code, len, buf.get());
	FUZZ_CHECK(cmd.code == code && cmd.len == len);
	size_t n = len > 0 ? strnlen(buf.get(), len < 127 ? len : 127) : 0;
	FUZZ_CHECK(memcmp(cmd.text, buf.get(), n) == 0);
	for (size_t i = n; i < sizeof(cmd.text); ++i)
		FUZZ_CHECK(cmd.text[i] == 0);

	// The gates before any device: a bad type, a length without text, a negative length.
	int type = len & 0xFF;
	bool typeOk = (type >= 1 && type <= 8) || (type >= 101 && type <= 104);
	if (!typeOk)
		FUZZ_CHECK(QUORExternalHwExternalControl(code, len, buf.get(), type) == -1);
	else if (len != 0)
		FUZZ_CHECK(QUORExternalHwExternalControl(code, len, nullptr, type) == -1);
	if (typeOk && len < 0)
		FUZZ_CHECK(QUORExternalHwExternalControl(code, len, buf.get(), type) == 0);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	fuzz::Bytes in(data, size);
	uint8_t mode = in.U8();
	long offset = static_cast<int32_t>(in.U32());
	// Mostly the offsets of real zones; sometimes any at all.
	if (!(mode & 0x80))
		offset %= kDay;
	AutoPowerOnSchedule s;
	memset(&s, 0, sizeof(s));
	s.count = static_cast<int32_t>(in.U32());
	s.enabled = mode & 1 ? static_cast<int32_t>(mode) : 0;
	int entries = in.U8() % (QUOR_AUTO_POWER_ON_MAX + 1);
	for (int i = 0; i < entries; ++i)
		s.entries[i] = {in.U8(), in.U8(), in.U8()};
	CheckSchedule(s, offset);
	if (s.enabled && !quorhw::board::IsValidEnabledSchedule(&s)) {
		// Refused before the device is opened, the caller's block untouched.
		AutoPowerOnSchedule copy = s;
		QLIBCErrorSet(0, "", 0);
		FUZZ_CHECK(QUORExternalAutoPowerOnHwSet(&s) == -1);
		FUZZ_CHECK(QLIBCErrorGet() == QLIBC_ERR_BAD_PARAMETERS);
		FUZZ_CHECK(memcmp(&s, &copy, sizeof(s)) == 0);
	}

	int code = static_cast<int>(in.U32());
	int len = static_cast<int>(in.U32());
	CheckControl(code, len, in.Rest());
	return 0;
}
