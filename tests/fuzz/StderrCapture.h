// Collects what the code under test writes to the C standard error stream, so that a target
// can require the exact messages (or none). glibc's stderr is a plain variable that may be
// set; the sanitizers and libFuzzer write their reports elsewhere, so nothing of theirs is
// swallowed.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

class StderrCapture {
  public:
    StderrCapture() : saved(stderr), stream(open_memstream(&buffer, &length)) {
        if (stream == nullptr) {
            std::abort();
        }
        stderr = stream;
    }
    ~StderrCapture() {
        stop();
        std::free(buffer);
    }
    StderrCapture(const StderrCapture&) = delete;
    StderrCapture& operator=(const StderrCapture&) = delete;

    // Everything written so far; ends the capture.
    std::string text() {
        stop();
        return std::string(buffer, length);
    }

  private:
    void stop() {
        if (stream != nullptr) {
            stderr = saved;
            std::fclose(stream);
            stream = nullptr;
        }
    }

    FILE* saved;
    char* buffer = nullptr;
    size_t length = 0;
    FILE* stream;
};
