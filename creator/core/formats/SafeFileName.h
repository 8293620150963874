#pragma once
// Turns free text (a tag title) into one file-name component.
#include <QString>

// The text with every character a file name cannot hold (separators, control
// characters, \ / : * ? " < > |) replaced by "_", leading dots and spaces and
// trailing dots and spaces removed, and cut at a character boundary so that
// its UTF-8 form takes at most `maxBytes` bytes. `fallback` when nothing is
// left. The result never names "." or ".." and never holds a separator.
QString safeFileName(const QString& text, int maxBytes, const QString& fallback);
