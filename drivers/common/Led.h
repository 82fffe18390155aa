// Abstract status LED with its eight colours.
#pragma once

enum Colors : int {
    Black = 0,
    Red = 1,
    Green = 2,
    Blue = 3,
    Cyan = 4,
    Magenta = 5,
    Yellow = 6,
    White = 7,
};

class Led {
  public:
    virtual ~Led() = default;
    virtual bool initialize() = 0;
    virtual void setColor(Colors color) = 0;
};
