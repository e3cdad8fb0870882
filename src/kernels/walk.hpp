// The rows of a resampling pass: which pixels of a destination row can read
// the source, and the fixed-point positions they sample. The reference and
// the vector kernels share this one definition (compiled once, in
// resample.cpp, without the vector targets' flags), so both see the same
// positions to the last bit.
#pragma once

#include "plexa/resample.hpp"

namespace plexa::kernels::detail {

// floor(n / e) of a numerator that moves by a fixed step each row, kept as
// quotient and remainder (0 <= r < e): a row costs an add and a compare,
// not a division.
struct Bound {
    std::int64_t q = 0, r = 0;
    std::int64_t e = 1;
    std::int64_t sq = 0, sr = 0;  // the step, split the same way

    void start(std::int64_t n, std::int64_t step, std::int64_t den) noexcept;
    void next() noexcept
    {
        // Without a branch: which way the carry goes is anyone's guess.
        q += sq;
        r += sr;
        const std::int64_t carry = (e - 1 - r) >> 63;  // -1 when r >= e
        q -= carry;
        r -= e & carry;
    }
};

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

    // The rows from the first down, one a call.
    [[nodiscard]] Row next() noexcept;

    // The positions of the map in fixed point, stepped in integers from row
    // to row and pixel to pixel (a finite map of moderate size); otherwise
    // each row and, unless stepping(), each pixel is computed afresh.
    [[nodiscard]] bool exact() const noexcept { return exact_; }
    // Positions step by (du, dv) from pixel to pixel; otherwise each is
    // computed afresh by at().
    [[nodiscard]] bool stepping() const noexcept { return stepping_; }
    [[nodiscard]] std::int64_t du() const noexcept { return du_; }
    [[nodiscard]] std::int64_t dv() const noexcept { return dv_; }
    void at(const Row& row, std::int64_t x, std::int64_t& fu, std::int64_t& fv) const noexcept;

private:
    // One axis of the exact walk: the position of the row's first pixel and
    // the bounds of the pixels whose position lies within the source's band.
    struct Axis {
        std::int64_t at = 0, step_y = 0, step_x = 0;
        std::int64_t lo = 0, hi = 0;  // the band, open at both ends
        Bound first, end;             // dx != 0: from = first.q + 1, to = end.q + 1
        void start(std::int64_t a, std::int64_t dx, std::int64_t dy, std::int64_t l, std::int64_t h) noexcept;
        void range(std::int64_t& from, std::int64_t& to) const noexcept;
        void next() noexcept;
    };

    [[nodiscard]] std::int64_t fixed(double v) const noexcept;
    [[nodiscard]] Row row(std::int64_t y) const noexcept;

    const Affine& map_;
    std::int64_t width_;
    double u_lo_, v_lo_, u_hi_, v_hi_;
    bool stepping_;
    bool exact_ = false;
    double reach_;
    std::int64_t du_ = 0;
    std::int64_t dv_ = 0;
    std::int64_t y_ = 0;
    Axis u_, v_;
};

}  // namespace plexa::kernels::detail
