#pragma once
// Decoding of EXIF text values of unknown encoding: UTF-8, UTF-16LE, or a
// Chinese double-byte code page (GBK 936, Big5 950), guessed by fixed rules.
#include <cstddef>
#include <cstdint>
#include <string>

namespace lumo::imageinfo {

// Code page results of GuessCodePage.
constexpr int kCodePageUtf8 = 65001;
constexpr int kCodePageUtf16 = -1;
constexpr int kCodePageAnsi = 0;
constexpr int kCodePageGbk = 936;
constexpr int kCodePageBig5 = 950;

// The largest value the reader decodes, in bytes, and the output size in units.
constexpr int kMetadataTextBytes = 1024;

// The whole pipeline: guess, numeric references, convert, trim.
std::u16string DecodeMetadataText(int length, const uint8_t* bytes);

// Guesses the code page of bytes[0..*length). Cuts the text at four spaces in
// a row (past the first byte): the bytes from there to bytes[capacity) become
// zero and *length the cut position. `capacity` >= *length.
int GuessCodePage(uint8_t* bytes, int* length, size_t capacity);
// The checks read up to two bytes past `length`; callers pad with zeros.
bool LooksLikeUtf8(const uint8_t* bytes, int length);
bool LooksLikeUtf16(int length, const uint8_t* bytes);
// 1 when the bytes can only be GBK, else 0 with the scores filled.
int ClassifyDoubleByte(const uint8_t* bytes, int length, int* gbkScore, int* big5Score, int* pairCount);
int ChooseDoubleByteCodePage(int pairCount, int big5Score, int gbkScore);

}  // namespace lumo::imageinfo
