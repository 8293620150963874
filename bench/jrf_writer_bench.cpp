// A synthetic film (video packets of the chosen size, small audio packets)
// through the JRF writer into a file, against the same packets written with
// one plain write each.
//   jrf_writer_bench [folder] [packet KiB] [MiB] [rounds]
#include "bench/BenchSupport.h"

namespace {

using namespace lumo::bench;

// Every packet, header and payload, already in one buffer: one write each.
double PlainPass(const Args& a) {
    const std::string path = PassFile(a, "plain");
    const int fd = CreateFile(path);
    if (fd < 0) return -1;
    const uint32_t h = lumo::jrf::kPacketHeaderSize;
    const std::vector<uint8_t> video = Payload(0, h + a.packetSize), audio = Payload(1, h + kAudioSize);
    const Film film = FilmOf(a);
    const auto t0 = std::chrono::steady_clock::now();
    bool ok = true;
    for (int64_t vi = 0, ai = 0; ok && (vi < film.videoPackets || ai < film.audioPackets);) {
        const bool takeVideo = ai == film.audioPackets || (vi < film.videoPackets && VideoTime(vi) <= AudioTime(ai));
        const std::vector<uint8_t>& record = takeVideo ? video : audio;
        ok = ::write(fd, record.data(), record.size()) == ssize_t(record.size());
        (takeVideo ? vi : ai) += 1;
    }
    return FinishFile(fd, path, t0, ok);
}

}  // namespace

int main(int argc, char** argv) {
    return Main(argc, argv, "JRF writer", {{"plain", PlainPass}, {"writer", WriterPass}});
}
