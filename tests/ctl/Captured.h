#pragma once
// A command's output, captured in memory: the stream to give ToolContext::out or err.
#include <cstdio>
#include <cstdlib>
#include <string>

struct Captured {
    char* text = nullptr;
    std::size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    Captured() = default;
    Captured(const Captured&) = delete;
    Captured& operator=(const Captured&) = delete;
    ~Captured() {
        if (file)
            std::fclose(file);
        std::free(text);
    }
    std::string str() {
        std::fflush(file);
        return std::string(text, size);
    }
};
