// A synthetic film (video packets of the chosen size, small audio packets)
// through the JRF writer into a file, against the same bytes copied by
// `dd bs=256K conv=fsync` from a file the page cache holds: the write limit
// for the writer's output in large writes with the same durability.
//   jrf_writer_bench [folder] [packet KiB] [MiB] [rounds]
#include "bench/BenchSupport.h"

namespace {

using namespace lumo::bench;

// The writer's output, made once before the rounds, and read warm by dd.
std::string FilmFile(const Args& a) { return a.folder + "/film.jrf"; }

double DdPass(const Args& a) {
    // Read anew (untimed): the pages may have gone under memory pressure.
    if (!ReadThrough(FilmFile(a))) return -1;
    const std::string out = PassFile(a, "dd");
    const double s = TimedProgram({"dd", "if=" + FilmFile(a), "of=" + out, "bs=256K", "conv=fsync", "status=none"});
    std::remove(out.c_str());
    return s;
}

bool MakeFilm(const Args& a) { return WriteFilm(a, FilmFile(a), true) >= 0; }

}  // namespace

int main(int argc, char** argv) {
    return Main(argc, argv, "JRF writer", {{"dd", DdPass}, {"writer", WriterPass}}, MakeFilm);
}
