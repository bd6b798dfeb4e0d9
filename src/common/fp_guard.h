// Saves the caller's floating-point environment (exception masks and
// flags), masks every floating-point exception for the scope and restores
// the saved environment on every way out of the scope.
#pragma once
#include <cfenv>

namespace qv {

class floating_point_guard {
public:
    floating_point_guard() noexcept { std::feholdexcept(&saved_); }
    ~floating_point_guard() { std::fesetenv(&saved_); }
    floating_point_guard(const floating_point_guard&) = delete;
    floating_point_guard& operator=(const floating_point_guard&) = delete;

private:
    std::fenv_t saved_;
};

}  // namespace qv
