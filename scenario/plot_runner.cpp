#include "scenario/plot_runner.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>
#include <vector>

namespace scenario {

namespace fs = std::filesystem;

namespace {

constexpr const char* script_name = "sevrin_plot.py";

// Debian's interpreter, for which python3-matplotlib is installed: the first python3 on the
// PATH may be another installation without it.
constexpr const char* debian_python = "/usr/bin/python3";

std::string last_line_of(const fs::path& file) {
    std::ifstream in{file};
    std::string line;
    std::string last;
    while (std::getline(in, line)) {
        if (line.find_first_not_of(" \t") != std::string::npos) {
            last = line;
        }
    }
    return last.empty() ? "no message" : last;
}

}  // namespace

run_plot::run_plot(fs::path python, fs::path script, fs::path folder)
    : python_{std::move(python)}, script_{std::move(script)}, folder_{std::move(folder)} {}

run_plot::run_plot(run_plot&& other) noexcept
    : python_{std::move(other.python_)},
      script_{std::move(other.script_)},
      folder_{std::move(other.folder_)} {
    other.folder_.clear();
}

run_plot::~run_plot() {
    if (!folder_.empty()) {
        std::error_code ignored;
        fs::remove_all(folder_, ignored);
    }
}

std::variant<run_plot, refusal> run_plot::prepare() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    const fs::path script = program.parent_path() / script_name;
    if (error || ::access(script.c_str(), R_OK) != 0) {
        return refusal{"cannot plot: no " + std::string{script_name} + " beside the program"};
    }
    if (::access(debian_python, X_OK) != 0) {
        return refusal{std::string{"cannot plot: "} + debian_python +
                       " is missing (scripts/install-deps installs it)"};
    }
    std::string folder = (fs::temp_directory_path(error) / "sevrin-plot-XXXXXX").string();
    if (error || ::mkdtemp(folder.data()) == nullptr) {
        return refusal{"cannot plot: no scratch folder in the temporary directory"};
    }
    return run_plot{debian_python, script, folder};
}

bool run_plot::draw(std::FILE* out, std::string& error) const {
    const fs::path picture = folder_ / "plot.png";
    const fs::path log = folder_ / "plot.log";
    const std::string arguments[] = {
        python_.string(), script_.string(),    "--trace",  trace_path().string(),
        "--vcd",          vcd_path().string(), "--output", picture.string()};
    std::vector<char*> argv;
    for (const std::string& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t child = 0;
    const int spawned =
        ::posix_spawn(&child, python_.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        error = "cannot plot: python3 did not start";
        return false;
    }

    const auto give_up_at =
        std::chrono::steady_clock::now() + std::chrono::seconds{plot_time_limit_s};
    int status = 0;
    for (;;) {
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            break;
        }
        if (ended < 0 && errno != EINTR) {
            error = "cannot plot: lost the plotting script";
            return false;
        }
        if (std::chrono::steady_clock::now() > give_up_at) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            error = "cannot plot: the plotting script took longer than " +
                    std::to_string(plot_time_limit_s) + " s";
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds{10});
    }
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        error = "cannot plot: " + last_line_of(log);
        return false;
    }

    std::ifstream in{picture, std::ios::binary};
    std::array<char, std::size_t{64} * 1024> chunk{};
    while (in.read(chunk.data(), static_cast<std::streamsize>(chunk.size())) || in.gcount() > 0) {
        const auto count = static_cast<std::size_t>(in.gcount());
        if (std::fwrite(chunk.data(), 1, count, out) != count) {
            error = "cannot write the plot";
            return false;
        }
    }
    if (in.bad()) {
        error = "cannot plot: the script's picture cannot be read";
        return false;
    }
    return true;
}

}  // namespace scenario
