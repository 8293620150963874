/*
 * Makes and inspects test clips with the ffmpeg and ffprobe command-line tools. It provides a clip
 * directory, a per-process scratch folder removed at exit, clip generation cached under a hash of
 * the recipe, parsing of ffprobe's compact output into packets, per-stream time bases and a start
 * time, and cut or corrupted copies of a clip. Commands run through the shell with paths in single
 * quotes.
 */
#include "Clips.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sstream>

namespace lumo::test {

namespace {

std::string Quote(const std::filesystem::path& p) { return "'" + p.string() + "'"; }

// Splits on '|' and keeps items that contain '='. The leading section name has none and is
// dropped, and a value may itself contain '='. For example, "packet|stream_index=0|pts=512" gives
// {stream_index: "0", pts: "512"}.
std::map<std::string, std::string> Fields(const std::string& line) {
    std::map<std::string, std::string> out;
    std::stringstream in(line);
    std::string item;
    while (std::getline(in, item, '|')) {
        const size_t eq = item.find('=');
        if (eq != std::string::npos) out[item.substr(0, eq)] = item.substr(eq + 1);
    }
    return out;
}

int64_t Number(const std::string& text) {
    // An empty value or "N/A" becomes INT64_MIN, which marks the value as missing.
    if (text.empty() || text == "N/A") return INT64_MIN;
    return std::stoll(text);
}

std::string ReadAll(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out << bytes;
}

}  // namespace

// Uses LUMO_TEST_TMP when it is set and non-empty, otherwise the system temp directory; the folder
// is created on every call if it is absent.
std::filesystem::path ClipDir() {
    const char* base = std::getenv("LUMO_TEST_TMP");
    std::filesystem::path dir = base && *base ? base : std::filesystem::temp_directory_path().string();
    dir /= "avsource-clips";
    std::filesystem::create_directories(dir);
    return dir;
}

// The static folder is created on the first call and removed with all its contents at program
// exit; removal errors are ignored.
std::filesystem::path ScratchPath(const std::string& name) {
    // Removed when the test program ends.
    struct Folder {
        std::filesystem::path path = ClipDir() / ("scratch-" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ignored;
            std::filesystem::remove_all(path, ignored);
        }
    };
    static Folder folder;
    return folder.path / name;
}

int Run(const std::string& command) { return std::system(command.c_str()); }

// Only standard output is collected, and a failed popen gives an empty string.
std::string Capture(const std::string& command) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n = 0;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    pclose(pipe);
    return out;
}

// On failure the path is empty and ffmpeg's error log stays next to the temporary file; the log is
// removed only on success. The clip is built under a pid-named temporary name and renamed into
// place.
std::filesystem::path MakeClip(const std::string& name, const std::string& args) {
    // The arguments' hash in the name: a changed recipe makes a new clip.
    char tag[24];
    std::snprintf(tag, sizeof tag, "%016zx", std::hash<std::string>{}(args));
    const std::filesystem::path file = ClipDir() / (tag + std::string("-") + name);
    if (std::filesystem::exists(file)) return file;
    const std::filesystem::path temp = ClipDir() / ("tmp-" + std::to_string(getpid()) + "-" + file.filename().string());
    const std::string command =
        "ffmpeg -nostdin -hide_banner -loglevel error -y " + args + " " + Quote(temp) + " 2>" + Quote(temp) + ".log";
    if (Run(command) != 0 || !std::filesystem::exists(temp)) return {};
    std::filesystem::remove(temp.string() + ".log");
    std::filesystem::rename(temp, file);
    return file;
}

// Each line is handled by its prefix. Time bases are stored by stream index, and the vector grows
// to fit, so "stream|index=1|time_base=1/44100" sets timeBases[1] to {1, 44100}. A packet is a key
// frame when its flags start with 'K', and a missing number is INT64_MIN.
Probe ProbeFile(const std::filesystem::path& file) {
    Probe probe;
    const std::string text = Capture(
        "ffprobe -v error -show_entries "
        "packet=stream_index,pts,dts,size,flags:stream=index,time_base:format=start_time "
        "-of compact " +
        Quote(file));
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        auto f = Fields(line);
        if (line.rfind("packet|", 0) == 0) {
            ProbedPacket p;
            p.stream = int(Number(f["stream_index"]));
            p.pts = Number(f["pts"]);
            p.dts = Number(f["dts"]);
            p.size = Number(f["size"]);
            p.key = !f["flags"].empty() && f["flags"][0] == 'K';
            probe.packets.push_back(p);
        } else if (line.rfind("stream|", 0) == 0) {
            const int index = int(Number(f["index"]));
            const std::string tb = f["time_base"];
            const size_t slash = tb.find('/');
            if (index >= 0 && slash != std::string::npos) {
                if (probe.timeBases.size() <= size_t(index)) probe.timeBases.resize(size_t(index) + 1);
                probe.timeBases[size_t(index)] =
                    AVRational{std::stoi(tb.substr(0, slash)), std::stoi(tb.substr(slash + 1))};
            }
        } else if (line.rfind("format|", 0) == 0) {
            const std::string s = f["start_time"];
            if (!s.empty() && s != "N/A") probe.startTime = std::stod(s);
        }
    }
    return probe;
}

// Keeps the leading fraction of the bytes: 0.5 of a 1000-byte clip gives 500 bytes.
std::filesystem::path CutCopy(const std::filesystem::path& from, const std::string& name, double fraction) {
    const std::filesystem::path to = ScratchPath(name);
    const std::string bytes = ReadAll(from);
    WriteAll(to, bytes.substr(0, size_t(double(bytes.size()) * fraction)));
    return to;
}

// Overwrites count bytes starting at the fractional offset, stopping at the end of the file, with
// values that depend on each byte's position. For example, fraction 0.5 and count 16 on 1000 bytes
// change bytes 500 through 515.
std::filesystem::path DamagedCopy(const std::filesystem::path& from, const std::string& name, double fraction,
                                  size_t count) {
    const std::filesystem::path to = ScratchPath(name);
    std::string bytes = ReadAll(from);
    const size_t at = size_t(double(bytes.size()) * fraction);
    for (size_t i = at; i < at + count && i < bytes.size(); ++i) bytes[i] = char(0xA5 ^ int(i));
    WriteAll(to, bytes);
    return to;
}

}  // namespace lumo::test
