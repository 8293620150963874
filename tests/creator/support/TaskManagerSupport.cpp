/*
 * Sets up the core library and a scripted task manager over it for the creator tests, and makes
 * the media they feed it. Core registers the engine-state type, enters the program folder, starts
 * the core and only then builds the manager. Its destructor drops the manager before destroying
 * the core the manager was built over. Mp4Clip renders a clip, Mp4Named links that clip under a
 * chosen name, WriteLongTagFile writes a tag file and EncodedPicture produces small image bytes.
 */
#include "tests/creator/support/TaskManagerSupport.h"

#include <unistd.h>

#include <QBuffer>
#include <QImage>
#include <QMetaType>

#include "platform/Module.h"
#include "tests/common/Clips.h"
#include "tests/common/JRFTagFile.h"
#include "transcodecore/LumoTranscodeCore.h"

namespace lumo::test {

Core::Core() {
    qRegisterMetaType<E_ENGINE_STATES>("E_ENGINE_STATES");
    // A failed chdir or core start is recorded as a test failure, but construction goes on.
    EXPECT_EQ(chdir(lumo::ProgramFolder().c_str()), 0);  // the catalogue lies there
    EXPECT_TRUE(InitLumoTaskManager(&core));
    manager = std::make_unique<TestTaskManager>(core);
}

Core::~Core() {
    // The manager was made over core, so it goes first; its own destructor shuts its worker down.
    manager.reset();
    DestroyLumoTaskManager(core);
}

QString Q(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

std::filesystem::path Mp4Clip(int frames) {
    return MakeClip("bridge_" + std::to_string(frames) + ".mp4",
                    "-f lavfi -i testsrc=size=160x120:rate=25 -frames:v " + std::to_string(frames) +
                        " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -g 25 -movflags +faststart");
}

std::filesystem::path Mp4Named(const std::string& name) {
    const std::filesystem::path link = ScratchPath(name);
    std::error_code ignored;
    std::filesystem::create_directories(link.parent_path(), ignored);
    std::filesystem::remove(link, ignored);
    // create_symlink fails when the name already exists, hence the remove above. 1500 frames at 25
    // fps make the 60 s clip.
    std::filesystem::create_symlink(Mp4Clip(1500), link);
    return link;
}

void WriteLongTagFile(const std::filesystem::path& file, const std::vector<JRF_VideoTag>& tags) {
    std::error_code ignored;
    std::filesystem::create_directories(file.parent_path(), ignored);
    // 61 * 25 = 1525 matches 61 seconds at 25 a second.
    WriteTagFile(file, tags, 61 * 25);
}

std::vector<uint8_t> EncodedPicture(const char* format, QRgb colour) {
    // For GIF the colour argument is not used.
    if (QByteArray(format) == "GIF") {  // Qt reads GIF but does not write it: one red pixel
        static const uint8_t kGif[] = {'G', 'I', 'F', '8', '9', 'a', 1, 0, 1, 0, 0x80, 0, 0, 0xFF, 0, 0, 0,  0,
                                       0,   ',', 0,   0,   0,   0,   1, 0, 1, 0, 0,    2, 2, 'D',  1, 0, ';'};
        return std::vector<uint8_t>(std::begin(kGif), std::end(kGif));
    }
    QImage image(8, 6, QImage::Format_RGB32);
    image.fill(colour);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // When Qt cannot write the format, nothing reaches the buffer and the vector comes back empty.
    image.save(&buffer, format);
    return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

}  // namespace lumo::test
