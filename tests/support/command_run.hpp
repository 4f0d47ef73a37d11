#pragma once
// A program run as a person runs it from a shell, in a scratch folder of its own: its exit
// status, standard output and standard error.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace test_support {

struct command_outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class scratch {
  public:
    explicit scratch(const std::string& name)
        : path_{std::filesystem::temp_directory_path() /
                ("sevrin-" + name + "-" + std::to_string(::getpid()))} {
        std::filesystem::remove_all(path_);
        std::filesystem::create_directories(path_);
    }
    ~scratch() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;

    std::string file(const std::string& name, const std::string& content) const {
        const std::filesystem::path p = path_ / name;
        std::ofstream{p, std::ios::binary} << content;
        return p.string();
    }
    static std::string slurp(const std::filesystem::path& p) {
        std::ifstream in{p, std::ios::binary};
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    command_outcome run(const std::string& program, const std::string& arguments) const {
        const std::filesystem::path out = path_ / "stdout";
        const std::filesystem::path err = path_ / "stderr";
        const std::string command =
            program + " " + arguments + " >" + out.string() + " 2>" + err.string();
        const int raw = std::system(command.c_str());
        return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, slurp(out), slurp(err)};
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

}  // namespace test_support
