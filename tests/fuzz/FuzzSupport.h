// What the fuzz targets share: a check that aborts (libFuzzer keeps the input that did it) and
// one virtual board for the whole run, installed once, keeping no access record.
#pragma once

#include <cstdlib>

#include "sim/board/VirtualBoard.h"

namespace fuzzing {

inline void require(bool holds) {
    if (!holds) {
        std::abort();
    }
}

inline sim::VirtualBoard& board() {
    static sim::VirtualBoard* b = [] {
        auto* made = new sim::VirtualBoard;
        made->record().setEnabled(false);
        made->install();
        return made;
    }();
    return *b;
}

}  // namespace fuzzing
