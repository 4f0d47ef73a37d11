#include "harness.hpp"

#include "semihosting.hpp"

namespace harness {

namespace {

struct tally {
    std::uint32_t passed = 0;
    std::uint32_t failed = 0;
    bool abandoning = false;
};
constinit tally counts{};

// Exit statuses: failed checks, a run cut short.
inline constexpr std::uint32_t status_failed = 1;
inline constexpr std::uint32_t status_abandoned = 2;

[[noreturn]] void close_and_exit(std::uint32_t status) {
    line closing;
    closing << counts.passed << " passed, " << counts.failed << " failed";
    closing.print();
    semihosting::exit(status);
    // No host took the exit: nothing further can be reported.
    for (;;) {
        asm volatile("wfi");
    }
}

}  // namespace

line& line::operator<<(std::string_view text) {
    for (const char c : text) {
        if (length_ == capacity) {
            break;
        }
        chars_[length_++] = c;
    }
    return *this;
}

line& line::operator<<(std::uint64_t value) {
    char reversed[20];
    std::size_t digits = 0;
    do {
        reversed[digits++] = static_cast<char>('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (digits > 0 && length_ < capacity) {
        chars_[length_++] = reversed[--digits];
    }
    return *this;
}

line& line::operator<<(std::int64_t value) {
    if (value < 0) {
        *this << std::string_view{"-"};
        // Negated in unsigned arithmetic: the most negative value has no positive counterpart.
        return *this << (~static_cast<std::uint64_t>(value) + 1U);
    }
    return *this << static_cast<std::uint64_t>(value);
}

line& line::hex(std::uint32_t value) {
    static constexpr std::string_view digits = "0123456789abcdef";
    *this << std::string_view{"0x"};
    for (unsigned shift = 32; shift > 0; shift -= 4) {
        *this << digits.substr((value >> (shift - 4)) & 0xFU, 1);
    }
    return *this;
}

void line::print() {
    chars_[length_] = '\n';
    chars_[length_ + 1] = '\0';
    semihosting::write0(chars_);
    length_ = 0;
}

namespace detail {

bool count_and_begin(bool condition, line& out, const label& what, const char* file,
                     int line_number) {
    if (condition) {
        ++counts.passed;
        return false;
    }
    ++counts.failed;
    out << "FAIL " << file << ":" << std::int32_t{line_number} << ": " << what.text;
    if (what.has_item) {
        out << " " << what.item;
    }
    return true;
}

}  // namespace detail

bool check(bool condition, const label& what, const char* file, int line_number) {
    line out;
    if (detail::count_and_begin(condition, out, what, file, line_number)) {
        out.print();
    }
    return condition;
}

bool check_equal(std::uint64_t got, std::uint64_t expected, const label& what, const char* file,
                 int line_number) {
    return check(
        got == expected, what,
        [&](line& out) { out << "got " << got << ", expected " << expected; }, file, line_number);
}

bool check_equal(std::string_view got, std::string_view expected, const label& what,
                 const char* file, int line_number) {
    return check(
        got == expected, what,
        [&](line& out) { out << "got \"" << got << "\", expected \"" << expected << "\""; }, file,
        line_number);
}

void finish() {
    close_and_exit(counts.failed == 0 ? 0 : status_failed);
}

void abandon(line& report) {
    if (counts.abandoning) {
        // The report itself failed: leave without another word.
        semihosting::exit(status_abandoned);
        for (;;) {
            asm volatile("wfi");
        }
    }
    counts.abandoning = true;
    ++counts.failed;
    report.print();
    close_and_exit(status_abandoned);
}

}  // namespace harness
