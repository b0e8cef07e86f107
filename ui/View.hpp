#pragma once

#include "ui/Node.hpp"

namespace zolvat::ui {

// A view: a value holding what it shows, whose body is rebuilt whenever it is drawn.
class View {
public:
    virtual ~View() = default;
    virtual Node body() const = 0;
};

}  // namespace zolvat::ui
