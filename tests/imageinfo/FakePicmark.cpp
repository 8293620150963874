// A stand-in for picmark: records every call in the file named by
// FAKE_PICMARK_LOG and answers as FAKE_PICMARK_ENCODE_RESULT,
// FAKE_PICMARK_DECODE_RESULT and FAKE_PICMARK_PAYLOAD say. The log of an
// Encode ends with whether its source holds an Exif segment. A successful
// Encode writes the source with a comment segment "fake-mark" after SOI.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

namespace {

int EnvInt(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? std::atoi(v) : 0;
}

void Log(const std::string& line) {
    const char* path = std::getenv("FAKE_PICMARK_LOG");
    if (!path || !*path) return;
    std::ofstream out(path, std::ios::app);
    out << line << "\n";
}

bool Exists(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return bool(in);
}

// Whether the file holds an Exif APP1 segment (the seed stamped before marking).
bool HasExif(const char* path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return bytes.find(std::string("Exif\0\0", 6)) != std::string::npos;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int Encode(const char* source, const char* output,
                                                             const char* scratch, const char* payload,
                                                             int payloadLength, float strength) {
    char strengthText[32];
    std::snprintf(strengthText, sizeof strengthText, "%.1f", double(strength));
    Log(std::string("Encode\t") + source + "\t" + output + "\t" + scratch + "\t" +
        std::string(payload, size_t(payloadLength)) + "\t" + std::to_string(payloadLength) + "\t" + strengthText +
        "\t" + (Exists(output) ? "exists" : "new") + "\t" + (HasExif(source) ? "exif" : "plain"));
    const int result = EnvInt("FAKE_PICMARK_ENCODE_RESULT");
    if (result != 0) return result;
    std::ifstream in(source, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const char mark[] = {char(0xFF), char(0xFE), 0, 11, 'f', 'a', 'k', 'e', '-', 'm', 'a', 'r', 'k'};
    if (bytes.size() >= 2) bytes.insert(bytes.begin() + 2, mark, mark + sizeof mark);
    std::ofstream out(output, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), std::streamsize(bytes.size()));
    return out ? 0 : -7;
}

#ifndef FAKE_PICMARK_NO_DECODE
extern "C" __attribute__((visibility("default"))) int Decode(const char* path, char* out, int outSize) {
    bool zero = true;
    for (int i = 0; i < outSize; ++i) zero = zero && out[i] == 0;
    Log(std::string("Decode\t") + path + "\t" + std::to_string(outSize) + "\t" + (zero ? "zeroed" : "dirty"));
    const int result = EnvInt("FAKE_PICMARK_DECODE_RESULT");
    if (result != 0) return result;
    const char* payload = std::getenv("FAKE_PICMARK_PAYLOAD");
    if (payload) std::memcpy(out, payload, std::min<size_t>(std::strlen(payload), size_t(outSize)));
    return 0;
}
#endif
