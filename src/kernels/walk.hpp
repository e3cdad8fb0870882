// The rows of a resampling pass: which pixels of a destination row can read
// the source, and the fixed-point positions they sample. The reference and
// the vector kernels share this one definition (compiled once, in
// resample.cpp, without the vector targets' flags), so both see the same
// positions to the last bit.
#pragma once

#include "plexa/resample.hpp"

namespace plexa::kernels::detail {

class Walk {
public:
    // One row: pixels [from, to) may read the source (to <= from: none), the
    // first of them samples (fu, fv), 32 fractional bits, measured from the
    // first pixel centre.
    struct Row {
        std::int64_t from, to;
        std::int64_t fu, fv;
        double u0, v0;
    };

    Walk(const ConstView& src, const View& dst, const Affine& map) noexcept;

    [[nodiscard]] Row row(std::int64_t y) const noexcept;

    // Positions step by (du, dv) from pixel to pixel; otherwise each is
    // computed afresh by at().
    [[nodiscard]] bool stepping() const noexcept { return stepping_; }
    [[nodiscard]] std::int64_t du() const noexcept { return du_; }
    [[nodiscard]] std::int64_t dv() const noexcept { return dv_; }
    void at(const Row& row, std::int64_t x, std::int64_t& fu, std::int64_t& fv) const noexcept;

private:
    [[nodiscard]] std::int64_t fixed(double v) const noexcept;

    const Affine& map_;
    std::int64_t width_;
    double u_lo_, v_lo_, u_hi_, v_hi_;
    bool stepping_;
    double reach_;
    std::int64_t du_ = 0;
    std::int64_t dv_ = 0;
};

}  // namespace plexa::kernels::detail
