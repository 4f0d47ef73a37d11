#pragma once
// An ostream over a C stream, for the writers of files that open_outputs opened.
#include <cstdio>
#include <ostream>
#include <streambuf>

namespace scenario {

class stdio_streambuf : public std::streambuf {
  public:
    explicit stdio_streambuf(std::FILE* file) : file_{file} {}

  protected:
    int_type overflow(int_type c) override {
        if (traits_type::eq_int_type(c, traits_type::eof())) {
            return traits_type::not_eof(c);
        }
        return std::fputc(c, file_) == EOF ? traits_type::eof() : c;
    }
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        return static_cast<std::streamsize>(
            std::fwrite(text, 1, static_cast<std::size_t>(count), file_));
    }
    int sync() override { return std::fflush(file_) == 0 ? 0 : -1; }

  private:
    std::FILE* file_;
};

class stdio_ostream : public std::ostream {
  public:
    explicit stdio_ostream(std::FILE* file) : std::ostream{nullptr}, buffer_{file} {
        rdbuf(&buffer_);
    }

  private:
    stdio_streambuf buffer_;
};

}  // namespace scenario
