// A writer to one file at a time, opened and closed as the run does.

#pragma once

#include "writer.hpp"

#include <string>

struct file_out {
    casegen::output_file file;
    casegen::writer out;

    void open(const std::string& name)
    {
        file.open(name.c_str());
        out.start(file);
    }
    void close()
    {
        out.finish();
        file.close();
    }
};
