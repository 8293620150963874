/*
 * Encodes and mends frames of a binary BCH code, one bit per byte, over a field whose tables and
 * generator polynomial are built once, on first use. BchParity divides the data by the generator
 * in a shift register. BchMend computes syndromes, finds the error locator by Berlekamp-Massey and
 * its roots by Chien search, and flips bits only after every check has passed.
 */
#include "BchCode.h"

#include <algorithm>

namespace lumo::picmark {
namespace {

constexpr int kFieldBits = 10;
constexpr int kFieldSize = 1 << kFieldBits;  // 1024
constexpr int kOrder = kFieldSize - 1;       // 1023
constexpr int kPrimitive = 0x409;            // x^10 + x^3 + 1

struct Field {
    // Twice the order long, so exp[log a + log b] (at most 2044) and Div's index (1 to 2045) need
    // no modulo.
    int exp[2 * kOrder];
    int log[kFieldSize];
    // Generator polynomial, highest degree first: gen[k] is the coefficient of x^(kBchParityBits - k).
    std::uint8_t gen[kBchParityBits + 1];

    Field() {
        int v = 1;
        for (int i = 0; i < kOrder; ++i) {
            exp[i] = exp[i + kOrder] = v;
            log[v] = i;
            v <<= 1;
            // Multiplies by alpha and reduces when bit 10 is set; as the polynomial is primitive,
            // v meets each nonzero element once, so log is filled for all of them.
            if (v & kFieldSize) v ^= kPrimitive;
        }
        log[0] = -1;

        // Product of the minimal polynomials of alpha^1, alpha^3, ..., alpha^(2t-1),
        // lowest degree first while it is built.
        std::vector<std::uint8_t> g = {1};
        std::vector<bool> used(kOrder, false);
        for (int i = 1; i < 2 * kBchCorrectable; i += 2) {
            if (used[i]) continue;
            std::vector<int> m = {1};  // field coefficients, lowest degree first
            // Walks the cyclotomic coset of i, marking it used so no conjugate is multiplied in
            // twice: for i = 1 it is 1, 2, 4, ..., 512, ten roots, so m has degree 10.
            for (int j = i; !used[j]; j = (2 * j) % kOrder) {
                used[j] = true;
                // m *= (x + alpha^j)
                std::vector<int> next(m.size() + 1, 0);
                for (std::size_t k = 0; k < m.size(); ++k) {
                    next[k + 1] ^= m[k];
                    next[k] ^= Mul(m[k], exp[j]);
                }
                m = next;
            }
            std::vector<std::uint8_t> product(g.size() + m.size() - 1, 0);
            for (std::size_t a = 0; a < g.size(); ++a)
                for (std::size_t b = 0; b < m.size(); ++b)
                    if (g[a] && m[b]) product[a + b] ^= 1;  // m has only 0 and 1 coefficients
            g = product;
        }
        for (int k = 0; k <= kBchParityBits; ++k) gen[k] = g[static_cast<std::size_t>(kBchParityBits - k)];
    }

    int Mul(int a, int b) const { return a && b ? exp[log[a] + log[b]] : 0; }
    int Div(int a, int b) const { return a ? exp[log[a] - log[b] + kOrder] : 0; }
};

const Field& TheField() {
    static const Field field;
    return field;
}

}  // namespace

std::vector<std::uint8_t> BchParity(const std::vector<std::uint8_t>& data) {
    const Field& f = TheField();
    std::uint8_t rem[kBchParityBits] = {};
    for (std::uint8_t bit : data) {
        // rem[0] is the highest remainder coefficient; the result is data(x) * x^kBchParityBits
        // modulo the generator, so data followed by it divides evenly. Only bit 0 of each byte
        // counts.
        const std::uint8_t feedback = (bit & 1u) ^ rem[0];
        for (int i = 0; i + 1 < kBchParityBits; ++i) rem[i] = rem[i + 1] ^ (feedback & f.gen[i + 1]);
        rem[kBchParityBits - 1] = feedback & f.gen[kBchParityBits];
    }
    return std::vector<std::uint8_t>(rem, rem + kBchParityBits);
}

int BchMend(std::vector<std::uint8_t>& frame) {
    const Field& f = TheField();
    const int n = static_cast<int>(frame.size());
    // A frame needs at least one data bit and must fit in the 1023-bit code.
    if (n <= kBchParityBits || n > kBchMaxBits) return -1;

    // Syndromes S_1..S_2t of the received polynomial; frame[i] has degree n-1-i.
    int s[2 * kBchCorrectable + 1] = {};
    bool clean = true;
    for (int j = 1; j <= 2 * kBchCorrectable; ++j) {
        if (j % 2 == 0) {
            // For a binary code S_2j is S_j squared, and S_j is already computed.
            s[j] = f.Mul(s[j / 2], s[j / 2]);
        } else {
            // Horner's rule: v = v * alpha^j + r_i.
            int v = 0;
            for (int i = 0; i < n; ++i) {
                if (v) v = f.exp[f.log[v] + j];
                v ^= frame[static_cast<std::size_t>(i)] & 1u;
            }
            s[j] = v;
        }
        clean = clean && s[j] == 0;
    }
    if (clean) return 0;

    // Berlekamp-Massey: the error locator c(x).
    int c[2 * kBchCorrectable + 2] = {1};
    int b[2 * kBchCorrectable + 2] = {1};
    // length is the locator degree, shift the steps since b was saved, last the discrepancy saved
    // with it.
    int length = 0, shift = 1, last = 1;
    for (int k = 0; k < 2 * kBchCorrectable; ++k) {
        int d = s[k + 1];
        for (int i = 1; i <= length; ++i) d ^= f.Mul(c[i], s[k + 1 - i]);
        if (d == 0) {
            ++shift;
            continue;
        }
        int t[2 * kBchCorrectable + 2];
        std::copy(c, c + 2 * kBchCorrectable + 2, t);
        const int scale = f.Div(d, last);
        for (int i = 0; i + shift < 2 * kBchCorrectable + 2; ++i) c[i + shift] ^= f.Mul(scale, b[i]);
        if (2 * length <= k) {
            length = k + 1 - length;
            std::copy(t, t + 2 * kBchCorrectable + 2, b);
            last = d;
            shift = 1;
        } else {
            ++shift;
        }
    }
    // A locator of degree above kBchCorrectable means more errors than the code mends.
    if (length > kBchCorrectable) return -1;

    // Chien search over the positions the shortened code has: term i is
    // c_i * alpha^(-p i), stepped from one p to the next.
    int positions[kBchCorrectable];
    int found = 0;
    int term[2 * kBchCorrectable + 2];
    // term[i] holds log(c_i) - p * i modulo 1023, or -1 for a zero coefficient.
    for (int i = 0; i <= length; ++i) term[i] = c[i] ? f.log[c[i]] : -1;
    for (int p = 0; p < n; ++p) {
        int v = 0;
        for (int i = 0; i <= length; ++i) {
            if (term[i] < 0) continue;
            v ^= f.exp[term[i]];
            term[i] = (term[i] + kOrder - i) % kOrder;
        }
        // A root alpha^(-p) marks the bit of degree p, frame index n - 1 - p: with n = 100, p = 0
        // is frame[99].
        if (v == 0) {
            if (found == length) return -1;
            positions[found++] = n - 1 - p;
        }
    }
    // Fewer roots inside the frame than the degree means errors the shortened code cannot place.
    if (found != length) return -1;
    // Bits flip only here, after every failing return, so -1 leaves the frame untouched.
    for (int k = 0; k < found; ++k) frame[static_cast<std::size_t>(positions[k])] ^= 1u;
    return found;
}

}  // namespace lumo::picmark
