// What a log writer says when its lines stop reaching the disk and when they reach it again:
// one line when the first line is lost, naming the file, the reason and the log's own time
// from which lines are missing, and one line when writing works again. Between the two every
// lost line passes in silence, so a full disk costs the console two lines, not one a pass.
#pragma once

#include <string>

class LostLines {
  public:
    // Where the two lines go: the whole line, without its newline.
    using Say = void (*)(const std::string& line);

    explicit LostLines(Say say) : say(say) {}

    // A line of time `timeS` could not be written, for `error`.
    void failed(const std::string& path, int error, double timeS);
    // A line of time `timeS` was written.
    void wrote(const std::string& path, double timeS);
    bool losing() const { return losingLines; }

  private:
    Say say;
    bool losingLines = false;
    int loss = -1;
};
