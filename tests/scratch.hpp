// A fresh temporary directory for one test, removed with everything in it
// at the end, and small helpers to look at the files there.

#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>

#include <stdlib.h>

class scratch {
public:
    scratch()
    {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "casegen-test-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    scratch(const scratch&) = delete;
    scratch& operator=(const scratch&) = delete;
    ~scratch()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

    std::string read(const std::string& name) const
    {
        std::ifstream in(path_ / name, std::ios::binary);
        std::ostringstream s;
        s << in.rdbuf();
        return s.str();
    }

    void write(const std::string& name, const std::string& bytes) const
    {
        std::ofstream(path_ / name, std::ios::binary) << bytes;
    }

    // Every regular file's bytes; directories, links and the rest (a FIFO,
    // which a read would wait on) as a marker.
    std::map<std::string, std::string> contents() const
    {
        std::map<std::string, std::string> all;
        for (const auto& e : std::filesystem::directory_iterator(path_)) {
            auto name = e.path().filename().string();
            if (e.is_symlink())
                all[name] = "<link>";
            else if (e.is_directory())
                all[name] = "<directory>";
            else if (!e.is_regular_file())
                all[name] = "<special>";
            else
                all[name] = read(name);
        }
        return all;
    }

private:
    std::filesystem::path path_;
};
