// Where R, G and B clip: for a chrominance pair, the range of luminance in
// which none of them leaves 0..255 when a decoder converts YCbCr, and what
// the luminance of the clamped R, G and B then adds to the luminance.
#pragma once

#include <cstddef>
#include <cstdint>

namespace lumo::picmark {

// What Cr and Cb add to R, G and B (G takes both), before the clamp.
struct ColourTables {
    int crR[256], cbB[256], crG[256], cbG[256];
};
extern const ColourTables kColour;

// For the pair: the luminance range low..high (R, G and B each add the
// same at any luminance; the least they add is never above zero, the most
// never below) and the offset, packed as low | high << 8 | offset << 16
// (the offset a signed byte).
std::uint32_t UnclippedOf(int cb, int cr);

// A row of `width` pixels from its Cb and Cr samples: the pairs
// (Cb << 8 | Cr) and the three parts of UnclippedOf of each.
void UnclippedRow(const unsigned char* cb, const unsigned char* cr, std::size_t width, std::uint16_t* chroma,
                  unsigned char* low, unsigned char* high, unsigned char* offset);

// Whether UnclippedRow computes sixteen pixels at a time (AVX2).
bool UnclippedUsesAvx2();

}  // namespace lumo::picmark
