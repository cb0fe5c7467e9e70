#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <regex.h>
#include <sys/stat.h>
#include <unistd.h>

#include "../../util/raii.h"
#include "disk_compat_internal.h"
#include "qlibc/log.h"
#include "quorhw/disk.h"
#include "quorhw/disk_compat.h"

namespace quorhw::disk {

UniqueJson CompatibilityDbLoad(const char *path)
{
	qlibc::UniqueFd fd(open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK));
	struct stat st;
	if (!fd || fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode))
		return nullptr;
	// json-c holds the whole text and its tree in memory: bound what it may take.
	if (st.st_size > QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE) {
		QLOG(LOG_ERR, "Compatibility database %s is larger than %ld bytes", path,
		     static_cast<long>(QUOR_DISK_COMPATIBILITY_DB_MAX_SIZE));
		return nullptr;
	}
	UniqueJson root(json_object_from_fd(fd.get()));
	if (!root || !json_object_is_type(root.get(), json_type_object))
		return nullptr;
	return root;
}

json_object *CompatibilityModelFind(json_object *info, const char *model)
{
	json_object *found = nullptr;
	if (json_object_object_get_ex(info, model, &found) && json_object_is_type(found, json_type_object))
		return found;
	json_object_object_foreach(info, key, value)
	{
		if (json_object_is_type(value, json_type_object) && PatternAffordable(key) &&
		    QUORDiskRegexMatch(model, key, REG_EXTENDED | REG_ICASE, 0, 0))
			return value;
	}
	return nullptr;
}

namespace {

// What matching an extended expression costs, read from its text the way the
// C library's compiler builds it: a count copies its operand, so counts in
// sequence add and only nesting multiplies.
class PatternCost {
public:
	explicit PatternCost(const char *pattern) : p_(pattern) {}

	bool Affordable()
	{
		unsigned long size = 0;
		for (;;) {
			size = Add(size, Alternation(1).size);
			if (!*p_)
				break;
			++p_; // an unmatched ")" is a plain character
			size = Add(size, 1);
		}
		return !refused_ && size <= kMaxSize;
	}

private:
	// The compiled size a key may have; a disk model's key needs a few dozen.
	static constexpr unsigned long kMaxSize = 512;
	// Counts nested in counts multiply the states that one text position
	// can be in; the product along one nesting may not pass this.
	static constexpr unsigned long kMaxNestedCount = 256;
	static constexpr unsigned long kCap = 1ul << 30;

	struct Part {
		unsigned long size = 0;
		unsigned long nested = 1; // the largest product of counts inside
		bool repeats = false;	  // holds a repetition
		bool unbounded = false;	  // holds "*", "+" or "{m,}"
	};

	static unsigned long Add(unsigned long a, unsigned long b) { return a + b > kCap ? kCap : a + b; }
	static unsigned long Mul(unsigned long a, unsigned long b) { return b && a > kCap / b ? kCap : a * b; }

	static void Merge(Part &into, const Part &part)
	{
		into.size = Add(into.size, part.size);
		into.nested = part.nested > into.nested ? part.nested : into.nested;
		into.repeats |= part.repeats;
		into.unbounded |= part.unbounded;
	}

	// A bracket expression, from just after its "[".
	void Bracket()
	{
		if (*p_ == '^')
			++p_;
		if (*p_ == ']')
			++p_;
		while (*p_ && *p_ != ']') {
			if (p_[0] == '[' && (p_[1] == ':' || p_[1] == '.' || p_[1] == '=')) {
				const char close = p_[1];
				const char *end = p_ + 2;
				while (*end && !(end[0] == close && end[1] == ']'))
					++end;
				p_ = *end ? end + 2 : end;
				continue;
			}
			++p_;
		}
		if (*p_)
			++p_;
	}

	// "{m}", "{m,}", "{m,n}" or "{,n}" at p_; false (p_ unmoved) for a plain "{".
	bool Interval(unsigned long *low, unsigned long *high, bool *bounded)
	{
		const char *q = p_ + 1;
		auto number = [&q](unsigned long *value) {
			const char *digits = q;
			*value = 0;
			for (; *q >= '0' && *q <= '9'; ++q)
				*value = Add(Mul(*value, 10), static_cast<unsigned long>(*q - '0'));
			return q != digits;
		};
		const bool hasLow = number(low);
		*bounded = true;
		if (*q == ',') {
			++q;
			*bounded = number(high);
		} else if (hasLow) {
			*high = *low;
		} else {
			return false;
		}
		if (*q != '}')
			return false;
		p_ = q + 1;
		return true;
	}

	// The repetition operators after one operand.
	void Repeat(Part &piece)
	{
		for (;;) {
			unsigned long low = 0, high = 1;
			bool bounded = true;
			if (*p_ == '*' || *p_ == '+') {
				low = *p_ == '+' ? 1 : 0;
				bounded = false;
				++p_;
			} else if (*p_ == '?') {
				++p_;
			} else if (*p_ != '{' || !Interval(&low, &high, &bounded)) {
				return;
			}
			// A loop around a loop: the ways to split the text between them grow
			// without bound.
			const bool loops = !bounded || high > 1;
			if (loops && piece.repeats && (!bounded || piece.unbounded))
				refused_ = true;
			const unsigned long copies = bounded ? (high ? high : 1) : Add(low, 1);
			piece.size = Add(Mul(piece.size, copies), bounded && high > 1 ? 0 : 1);
			piece.nested = Mul(piece.nested, copies);
			if (piece.nested > kMaxNestedCount)
				refused_ = true;
			piece.repeats = true;
			piece.unbounded |= !bounded;
		}
	}

	Part Branch(int depth)
	{
		Part total;
		while (*p_ && *p_ != '|' && !(*p_ == ')' && depth > 1)) {
			Part piece;
			piece.size = 1;
			if (*p_ == '(') {
				++p_;
				piece = Alternation(depth + 1);
				piece.size = Add(piece.size, 2);
				if (*p_ == ')')
					++p_;
			} else if (*p_ == '[') {
				++p_;
				Bracket();
			} else if (*p_ == '\\') {
				// A back-reference makes the match exponential in the text.
				if (p_[1] >= '1' && p_[1] <= '9')
					refused_ = true;
				p_ += p_[1] ? 2 : 1;
			} else {
				++p_;
			}
			Repeat(piece);
			Merge(total, piece);
		}
		return total;
	}

	Part Alternation(int depth)
	{
		Part total = Branch(depth);
		while (*p_ == '|') {
			++p_;
			Merge(total, Branch(depth));
			total.size = Add(total.size, 1);
		}
		return total;
	}

	const char *p_;
	bool refused_ = false;
};

} // namespace

bool PatternAffordable(const char *pattern)
{
	// A model key is a disk model's text, not a program.
	constexpr size_t kMaxLength = 255;
	if (strlen(pattern) > kMaxLength)
		return false;
	return PatternCost(pattern).Affordable();
}

bool CompatibilityVersionParse(const char *text, int *build, int *nano)
{
	const char *p = text;
	while (*p == ' ' || (*p >= '\t' && *p <= '\r'))
		++p;
	char *end = nullptr;
	errno = 0;
	long b = strtol(p, &end, 10);
	if (end == p || errno != 0 || b < INT_MIN || b > INT_MAX)
		return false;
	long n = 0;
	if (*end == '.') {
		p = end + 1;
		if (*p >= '0' && *p <= '9') {
			errno = 0;
			n = strtol(p, &end, 10);
			if (errno != 0 || n > INT_MAX)
				return false;
		} else {
			end = const_cast<char *>(p);
		}
	}
	while (*end == ' ' || (*end >= '\t' && *end <= '\r'))
		++end;
	if (*end != '\0')
		return false;
	*build = static_cast<int>(b);
	*nano = static_cast<int>(n);
	return true;
}

} // namespace quorhw::disk
