#pragma once
// Tasks and tags for the upload tests.
#include <QImage>
#include <QString>

#include <cstdint>
#include <memory>
#include <vector>

#include "creator/core/tasks/xClip.h"
#include "creator/core/tasks/xTaskItem.h"

namespace lumo::test {

// A task with a 40-character film hash of `hashChar` and a film name.
std::shared_ptr<xTaskItem> HashedTask(int taskId, QChar hashChar = QLatin1Char('A'));
// A tag of `task` starting at `startSeconds`, 10 s long, with ten centred records.
std::shared_ptr<xClip> AddTag(const std::shared_ptr<xTaskItem>& task, int startSeconds, const QString& title);
// A 640x480 picture with a pattern that carries a watermark.
QImage Frame(uint32_t seed);

// Writes a config.ini at `ini` naming the tests' tag server on 127.0.0.1 at
// `port` and has the upload engine read it.
void UseTagServer(const QString& ini, int port);

// Little-endian readers of logged bytes.
uint16_t Le16(const std::vector<uint8_t>& v, size_t at);
uint32_t Le32(const std::vector<uint8_t>& v, size_t at);
int64_t Le64(const std::vector<uint8_t>& v, size_t at);
// UTF-16LE bytes of a text.
std::vector<uint8_t> Utf16(const QString& text);

}  // namespace lumo::test
