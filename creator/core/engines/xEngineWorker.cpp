/*
 * Runs the owner's turn function on one worker thread. post records a command under lock_ and
 * wakes the thread, which takes and clears all pending state in one locked step and then runs the
 * turn with the lock released. shutdown asks for one last turn and joins.
 */
#include "creator/core/engines/xEngineWorker.h"

#include "platform/Com.h"
#include "platform/Processors.h"

xEngineWorker::~xEngineWorker() { shutdown(); }

void xEngineWorker::start(Turn turn) {
    turn_ = std::move(turn);
    thread_ = std::thread([this] { run(); });
}

void xEngineWorker::post(int command) {
    {
        std::lock_guard<std::mutex> guard(lock_);
        if (command == kCommandTaskEnded) taskEnded_ = true;
        else command_ = command;
        pending_ = true;
    }
    wake_.notify_all();
}

void xEngineWorker::shutdown() {
    if (!thread_.joinable()) return;
    {
        std::lock_guard<std::mutex> guard(lock_);
        quit_ = true;
        pending_ = true;
    }
    wake_.notify_all();
    thread_.join();
}

void xEngineWorker::run() {
    // Conversions and hashes start here: their threads, the codecs' own
    // too, inherit a priority below the window's.
    lumo::LowerThisThread();
    CoInitialize(nullptr);
    for (;;) {
        int command = kCommandNone;
        bool ended = false;
        bool quit = false;
        {
            std::unique_lock<std::mutex> guard(lock_);
            wake_.wait(guard, [this] { return pending_ || quit_; });
            command = command_;
            command_ = kCommandNone;
            ended = taskEnded_;
            taskEnded_ = false;
            pending_ = false;
            quit = quit_;
        }
        // A turn may post again; that sets pending_, so the loop runs another turn instead of
        // waiting.
        turn_(command, ended);
        // Quit is checked after the turn, so the final turn still receives any command posted
        // before shutdown.
        if (quit) break;
    }
    CoUninitialize();
}
