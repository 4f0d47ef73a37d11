#pragma once
// The files a run writes, opened all together or not at all, before the run starts: a
// refused run leaves no file behind and every file that was there as it was.
#include <cstdio>
#include <string>
#include <variant>
#include <vector>

#include "scenario/refusal.hpp"

namespace scenario {

struct output_request {
    std::string path;
    std::string what;  // "trace", "waveform", ...: names the file in a refusal
};

class output_file {
  public:
    output_file(std::FILE* stream, std::string path, std::string what, bool created);
    output_file(output_file&& other) noexcept;
    output_file& operator=(output_file&&) = delete;
    output_file(const output_file&) = delete;
    output_file& operator=(const output_file&) = delete;
    ~output_file();

    std::FILE* stream() const { return stream_; }
    const std::string& path() const { return path_; }
    // Flushes and closes; false, with a one-line reason, if any write failed.
    bool close(std::string& error);
    // Closes and removes the file if this run created it (an output that failed).
    void discard();

  private:
    std::FILE* stream_;
    std::string path_;
    std::string what_;
    bool created_;
};

// Opens each path for writing. Each is opened for real before any is emptied: one that is
// missing is created, one that exists is opened as it is. On the first that cannot be
// opened (or one that names the same file as another output or as one of the inputs), the
// files created so far are removed and the reason returned. Once all are open, those that
// existed are emptied.
std::variant<std::vector<output_file>, refusal> open_outputs(
    const std::vector<output_request>& requests, const std::vector<std::string>& inputs = {});

}  // namespace scenario
