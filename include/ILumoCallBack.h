#pragma once
// The progress and error callback that the mux filter and the transcoding
// core call on their own threads.
#include <cstdint>

// Messages of ILumoCallBack::OnMessage.
constexpr int32_t LUMO_MSG_PROGRESS = 1281;   // value 0..10,000
constexpr int32_t LUMO_MSG_DISK_FULL = 1285;  // the output medium is full
// Any other message is an error of the task; the mux sends the failing
// HRESULT of a write as the message.
constexpr int32_t LUMO_PROGRESS_DONE = 10'000;

struct ILumoCallBack {
    virtual int32_t OnMessage(int32_t message, int32_t taskId, int32_t value) = 0;

protected:
    ~ILumoCallBack() = default;  // never deleted through this interface
};
