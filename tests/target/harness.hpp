#pragma once
// The test image's checks: each one counted, each failure one line on the console, and a
// closing "N passed, N failed" line before the exit status (0 only when nothing failed).
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace harness {

// What a check is about, optionally with the item of a table or loop it looked at
// ("volts of count" 137).
struct label {
    label(const char* text_) : text{text_} {}  // implicit: a plain description
    label(const char* text_, std::uint64_t item_) : text{text_}, item{item_}, has_item{true} {}
    const char* text;
    std::uint64_t item = 0;
    bool has_item = false;
};

// A line of console text built on the stack; what does not fit is cut off.
class line {
  public:
    line& operator<<(std::string_view text);
    line& operator<<(std::uint64_t value);
    line& operator<<(std::int64_t value);
    line& operator<<(std::uint32_t value) { return *this << std::uint64_t{value}; }
    line& operator<<(std::int32_t value) { return *this << std::int64_t{value}; }
    // 0x and eight hexadecimal digits, for register values.
    line& hex(std::uint32_t value);
    // Ends the line and writes it out.
    void print();

  private:
    static constexpr std::size_t capacity = 200;
    char chars_[capacity + 2]{};  // room for the newline and the terminating NUL
    std::size_t length_ = 0;
};

// Each check names its place in the source by file and line: built-ins whose strings lie in
// flash, so that the report still reads right when the start-up code failed to copy .data.
bool check(bool condition, const label& what, const char* file = __builtin_FILE(),
           int line_number = __builtin_LINE());
bool check_equal(std::uint64_t got, std::uint64_t expected, const label& what,
                 const char* file = __builtin_FILE(), int line_number = __builtin_LINE());
bool check_equal(std::string_view got, std::string_view expected, const label& what,
                 const char* file = __builtin_FILE(), int line_number = __builtin_LINE());

namespace detail {
// Counts the check; on a failure begins its line in out and returns true.
bool count_and_begin(bool condition, line& out, const label& what, const char* file,
                     int line_number);
}  // namespace detail

// As check, with add_detail(line&) putting what was seen on the failure's line.
template <typename Detail>
bool check(bool condition, const label& what, Detail&& add_detail,
           const char* file = __builtin_FILE(), int line_number = __builtin_LINE()) {
    line out;
    if (detail::count_and_begin(condition, out, what, file, line_number)) {
        out << ": ";
        add_detail(out);
        out.print();
    }
    return condition;
}

// The closing line and the exit: status 0 only when every check passed.
[[noreturn]] void finish();

// A run that cannot go on (a fatal error, a fault): prints report, then the closing line with
// the run counted as failed, then exits non-zero. Safe from any context, also re-entered.
[[noreturn]] void abandon(line& report);

}  // namespace harness
