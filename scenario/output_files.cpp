#include "scenario/output_files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>

namespace scenario {

namespace {

std::string cannot_write(const output_request& request, int error_number) {
    return "cannot write " + request.what + " file '" + request.path +
           "': " + std::strerror(error_number);
}

struct opened {
    int fd;
    bool created;
};

// Never truncates: a refusal later on must leave an existing file as it was. O_NONBLOCK so
// that a FIFO without a reader is refused rather than waited on.
std::variant<opened, int> open_for_writing(const std::string& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
        return opened{fd, true};
    }
    if (errno != EEXIST) {
        return errno;
    }
    const int existing = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (existing < 0) {
        return errno;
    }
    const int flags = ::fcntl(existing, F_GETFL);
    if (flags < 0 || ::fcntl(existing, F_SETFL, flags & ~O_NONBLOCK) < 0) {
        const int error_number = errno;
        ::close(existing);
        return error_number;
    }
    return opened{existing, false};
}

bool same_regular_file(const struct stat& a, const struct stat& b) {
    return S_ISREG(a.st_mode) && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

output_file::output_file(std::FILE* stream, std::string path, std::string what, bool created)
    : stream_{stream}, path_{std::move(path)}, what_{std::move(what)}, created_{created} {}

output_file::output_file(output_file&& other) noexcept
    : stream_{other.stream_},
      path_{std::move(other.path_)},
      what_{std::move(other.what_)},
      created_{other.created_} {
    other.stream_ = nullptr;
}

output_file::~output_file() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
    }
}

bool output_file::close(std::string& error) {
    if (stream_ == nullptr) {
        return true;
    }
    const bool failed = std::fflush(stream_) != 0 || std::ferror(stream_) != 0;
    const int error_number = errno;
    const bool close_failed = std::fclose(stream_) != 0;
    stream_ = nullptr;
    if (failed || close_failed) {
        error = cannot_write({path_, what_}, failed ? error_number : errno);
        return false;
    }
    return true;
}

void output_file::discard() {
    if (stream_ != nullptr) {
        std::fclose(stream_);
        stream_ = nullptr;
    }
    if (created_) {
        ::unlink(path_.c_str());
    }
}

std::variant<std::vector<output_file>, refusal> open_outputs(
    const std::vector<output_request>& requests, const std::vector<std::string>& inputs) {
    std::vector<output_file> files;
    std::vector<struct stat> identities;
    auto refuse = [&files](std::string reason) {
        for (auto file = files.rbegin(); file != files.rend(); ++file) {
            file->discard();
        }
        return refusal{std::move(reason)};
    };
    for (const output_request& request : requests) {
        const auto result = open_for_writing(request.path);
        if (const int* error_number = std::get_if<int>(&result)) {
            return refuse(cannot_write(request, *error_number));
        }
        const opened file = std::get<opened>(result);
        std::FILE* stream = ::fdopen(file.fd, "wb");
        if (stream == nullptr) {
            const int error_number = errno;
            ::close(file.fd);
            if (file.created) {
                ::unlink(request.path.c_str());
            }
            return refuse(cannot_write(request, error_number));
        }
        files.emplace_back(stream, request.path, request.what, file.created);
        struct stat identity {};
        if (::fstat(file.fd, &identity) != 0) {
            return refuse(cannot_write(request, errno));
        }
        for (std::size_t k = 0; k < identities.size(); ++k) {
            if (same_regular_file(identity, identities[k])) {
                return refuse("the " + request.what + " file '" + request.path + "' and the " +
                              requests[k].what + " file '" + requests[k].path +
                              "' are the same file");
            }
        }
        for (const std::string& input : inputs) {
            struct stat input_identity {};
            if (::stat(input.c_str(), &input_identity) == 0 &&
                same_regular_file(identity, input_identity)) {
                return refuse("the " + request.what + " file '" + request.path +
                              "' is an input of the run ('" + input + "')");
            }
        }
        identities.push_back(identity);
    }
    for (std::size_t k = 0; k < files.size(); ++k) {
        if (S_ISREG(identities[k].st_mode) && identities[k].st_size != 0 &&
            ::ftruncate(::fileno(files[k].stream()), 0) != 0) {
            return refuse(cannot_write(requests[k], errno));
        }
    }
    return files;
}

}  // namespace scenario
