#pragma once
// A program run as a person runs it from a shell, in a scratch folder of its own: its exit
// status, standard output and standard error.
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

struct command_outcome {
    int status = -1;  // the exit status, or -1 for a signal
    std::string out;
    std::string err;
};

// A folder of its own for each object (the process id and a count in its name), removed with
// it. Runs and fresh names may come from several threads at once: each takes its own number.
class scratch {
  public:
    explicit scratch(const std::string& name)
        : path_{std::filesystem::temp_directory_path() /
                ("sevrin-" + name + "-" + std::to_string(::getpid()) + "-" +
                 std::to_string(folders()++))} {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    std::string file(const std::string& name, const std::string& content = "") const {
        const std::filesystem::path p = path_ / name;
        std::ofstream{p, std::ios::binary} << content;
        return p.string();
    }
    // A path in the folder that no other call returns: stem, a number, then extension.
    std::string fresh(const std::string& stem, const std::string& extension = "") const {
        return (path_ / (stem + std::to_string(names_++) + extension)).string();
    }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in{p, std::ios::binary};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // program and arguments as a shell reads them; what it wrote on its two streams is read
    // back and its files removed.
    command_outcome run(const std::string& program, const std::string& arguments) const {
        const std::string out = fresh("stdout");
        const std::string err = fresh("stderr");
        const std::string command = program + " " + arguments + " >" + out + " 2>" + err;
        const int raw = std::system(command.c_str());
        command_outcome outcome{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
        std::error_code ignored;
        std::filesystem::remove(out, ignored);
        std::filesystem::remove(err, ignored);
        return outcome;
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    static std::atomic<int>& folders() {
        static std::atomic<int> made{0};
        return made;
    }

    std::filesystem::path path_;
    mutable std::atomic<int> names_{0};
};

}  // namespace test_support
